// From pages to packets, and their times.
#include "log.h"
#include "oggstreamparser.h"

namespace sarn {

OGGStreamParser::Position OGGStreamParser::Position::before(uint64_t offset, uint64_t granule) {
  return {.page = {.offset = offset, .end = offset}, .previousGranule = granule, .currentGranule = granule};
}

PARSER_ERRORTYPE OGGStreamParser::GetCurrentSample(const OggStreamInfo& stream, MutableByteSpan out,
                                                   OggPacket& packet) {
  uint64_t size = 0;
  PacketStart start;
  for (bool whole = false; !whole;) {
    const PARSER_ERRORTYPE error = findPacketStart(stream);
    if (error == PARSER_ErrorEndOfFile) SARN_LOG(kLogHigh, "GetCurrentSample encountered OGGSTREAM_EOF");
    SARN_TRY(error);
    start = {m_position.page.offset, m_position.segment};
    const auto assembled = assemblePacket(stream, out, size);
    packet.size = saturate<uint32_t>(size);
    SARN_TRY(assembled);
    whole = *assembled;
  }
  if (size != 0) packet.timeMs = takePacketTime(stream, start);
  return PARSER_ErrorNone;
}

// Segments that continue a packet whose start was lost, or lies before a seek's landing, are dropped.
PARSER_ERRORTYPE OGGStreamParser::findPacketStart(const OggStreamInfo& stream) {
  while (m_position.pageUsedUp() || m_position.page.serial != stream.serial) {
    SARN_TRY(enterNextPage(stream));
    if (m_position.page.continued && m_position.segment == 0) consume(nextPiece());
  }
  return PARSER_ErrorNone;
}

// Moves to the stream's next page, and tells whether it was reached without meeting damage.
Result<bool> OGGStreamParser::enterNextPage(const OggStreamInfo& stream) {
  _ogg_page_t page;
  bool undamaged = true;
  uint64_t offset = m_position.page.end;
  do {
    SARN_TRY(findOggPage(m_clip, offset, page));
    // Only the first link of a chain is played. Headers that begin the stream again before its audio are no link.
    if (page.beginsStream && stream.dataPageOffset != 0 && page.offset >= stream.dataPageOffset) {
      return PARSER_ErrorEndOfFile;
    }
    if (page.offset != offset) {
      SARN_LOG(kLogFatal, "ParseOGGPage:Locate OGG Page SYNC after corrupt Page!!!");
      undamaged = false;
    }
    offset = page.end;
  } while (page.serial != stream.serial || page.offset < stream.dataPageOffset || page.segmentCount == 0);

  Position& at = m_position;
  at.page = page;
  at.segment = 0;
  at.segmentOffset = page.bodyOffset();
  while (page.offset == stream.dataPageOffset && at.segment < stream.dataSegment && !at.pageUsedUp()) {
    consume(nextPiece());
  }
  if (at.currentGranule != _ogg_page_t::kNoGranule && at.currentGranule != page.granule) {
    at.previousGranule = at.currentGranule;
  }
  at.currentGranule = page.granule;
  if (!undamaged) {
    // Where the lost pages ended is unknown: the page's packets are timed back from its own position.
    at.packetTime.reset();
    const auto lasted = page.isTimed() ? measurePage(stream, page) : std::nullopt;
    if (lasted) at.previousGranule = saturatingSub(page.granule, *lasted);
  }
  if (!page.continued && page.lacing[0] != 0 && !at.packetTime && stream.sampleRate != 0) {
    at.packetTime = stream.timeOf(at.previousGranule);
  }
  return undamaged;
}

// False for a packet whose end is lost, which is dropped. After an error the position is still at the packet's start.
Result<bool> OGGStreamParser::assemblePacket(const OggStreamInfo& stream, MutableByteSpan out, uint64_t& size) {
  size = 0;
  const Piece first = nextPiece();
  SARN_TRY(copyPiece(first, out, size));
  if (first.endsPacket) {
    consume(first);
    return true;
  }
  // Only a packet that leaves its page keeps its start, which is large: most end where they begin.
  const Position start = m_position;
  const Result<bool> whole = assembleAcrossPages(stream, first, out, size);
  if (!whole) m_position = start;
  return whole;
}

Result<bool> OGGStreamParser::assembleAcrossPages(const OggStreamInfo& stream, Piece piece, MutableByteSpan out,
                                                  uint64_t& size) {
  for (;;) {
    consume(piece);
    if (piece.endsPacket) return true;

    if (!m_position.packetTime && stream.sampleRate != 0 && m_position.currentGranule != _ogg_page_t::kNoGranule) {
      m_position.packetTime = stream.timeOf(m_position.currentGranule);
    }
    const auto undamaged = enterNextPage(stream);
    SARN_TRY(undamaged);
    if (!*undamaged || !m_position.page.continued) {
      if (m_position.page.continued) consume(nextPiece());
      return false;
    }
    piece = nextPiece();
    SARN_TRY(copyPiece(piece, out, size));
  }
}

PARSER_ERRORTYPE OGGStreamParser::copyPiece(const Piece& piece, MutableByteSpan out, uint64_t& size) {
  size += piece.size;
  if (size <= out.size()) {
    const ClipBytes got = m_clip.read(m_position.segmentOffset, out.subspan(size - piece.size, piece.size));
    if (!got) {
      SARN_LOG(kLogFatal, "GetCurrentSample read %u bytes failed @ offset %llu", piece.size, m_position.segmentOffset);
      return got.error();
    }
  } else if (piece.endsPacket) {
    return PARSER_ErrorInsufficientBufSize;
  }
  return PARSER_ErrorNone;
}

OGGStreamParser::Piece OGGStreamParser::nextPiece() const {
  Piece piece{.endSegment = m_position.segment};
  while (piece.endSegment < m_position.page.segmentCount && !piece.endsPacket) {
    const uint8_t lacing = m_position.page.lacing[piece.endSegment++];
    piece.size += lacing;
    piece.endsPacket = lacing != _ogg_page_t::kFullSegment;
  }
  return piece;
}

void OGGStreamParser::consume(const Piece& piece) {
  m_position.segment = piece.endSegment;
  m_position.segmentOffset += piece.size;
}

// A packet takes the time at its first segment.
uint64_t OGGStreamParser::takePacketTime(const OggStreamInfo& stream, const PacketStart& start) {
  Position& at = m_position;
  if (const auto known = std::exchange(at.packetTime, std::nullopt)) return *known;
  // No audio of the stream lies before its start.
  const uint64_t previous = std::max(at.previousGranule, stream.startGranule);
  const uint32_t segment = start.pageOffset == at.page.offset ? start.segment : at.segment;
  return stream.timeOf(at.page.granuleAt(previous, segment));
}

}  // namespace sarn
