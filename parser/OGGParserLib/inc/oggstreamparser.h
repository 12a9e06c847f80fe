// The logical streams of an Ogg clip: their headers, their packets and the search by time.
#pragma once

#include <optional>

#include "flacparser.h"
#include "oggpage.h"
#include "seekbracket.h"
#include "ztl.h"

namespace sarn {

enum class media_codec_type_ { kNone, kVorbis, kOpus, kFlac };

/// A stream that is served.
struct OggStreamInfo {
  uint64_t timeOf(uint64_t granule) const;

  media_codec_type_ codec = media_codec_type_::kNone;
  uint32_t serial = 0;
  uint32_t sampleRate = 0;
  uint8_t channels = 0;
  uint16_t bitsPerSample = 0;
  uint16_t preSkip = 0;
  uint32_t maxBitRate = 0;
  uint32_t nominalBitRate = 0;
  uint32_t minBitRate = 0;

  // FLAC keeps its headers in the FlacParser, and Opus has no setup header.
  TrackedBytes identification;
  TrackedBytes comment;
  TrackedBytes setup;

  // Where the headers end: audio may begin on their last page.
  uint64_t dataPageOffset = 0;
  uint32_t dataSegment = 0;
  /// The granule position at which the audio begins, and from which it is timed.
  uint64_t startGranule = 0;
};

struct OggPacket {
  uint32_t size = 0;
  uint64_t timeMs = 0;
};

/// The engine under OGGStream. It has one read position: pages of other streams than the one asked for are passed
/// over. Reads fail with the statuses of ClipReader, and then lose nothing.
class OGGStreamParser {
 public:
  static constexpr size_t kMostStreams = 6;

  explicit OGGStreamParser(ClipReader& clip);

  /// Starts afresh each time.
  PARSER_ERRORTYPE StartParsing();

  std::span<const OggStreamInfo> streams() const { return m_streams.span(); }
  const FlacParser& flac() const { return m_flac; }
  /// Of the first comment header that has any.
  const VorbisComments& comments() const { return m_comments; }
  uint64_t currentOffset() const { return m_position.page.end; }
  /// 0 when the clip's tail is out of reach.
  uint64_t GetClipDurationInMsec() const { return m_durationMs; }
  /// A download that was opened before its last pages had come is timed once they have.
  void readLastPagesOnceArrived();

  /// The next audio packet. With PARSER_ErrorInsufficientBufSize, `packet.size` is the size needed.
  PARSER_ERRORTYPE GetCurrentSample(const OggStreamInfo& stream, MutableByteSpan out, OggPacket& packet);
  /// Moves to the page that begins nearest to the time, and gives that page's time.
  Result<uint64_t> Seek(const OggStreamInfo& stream, uint64_t timeMs);

 private:
  struct Position {
    /// Before the page at `offset`, which follows one of that granule position.
    static Position before(uint64_t offset, uint64_t granule = 0);

    bool pageUsedUp() const { return segment >= page.segmentCount; }

    _ogg_page_t page;  // the next one begins at its end
    uint32_t segment = 0;
    uint64_t segmentOffset = 0;
    uint64_t previousGranule = 0;
    uint64_t currentGranule = 0;
    std::optional<uint64_t> packetTime;  // of the next packet, where a page boundary tells it
  };

  /// The segments of one packet that lie on one page.
  struct Piece {
    uint32_t endSegment = 0;
    uint32_t size = 0;
    bool endsPacket = false;
  };

  /// Where a packet begins.
  struct PacketStart {
    uint64_t pageOffset = 0;
    uint32_t segment = 0;
  };

  /// A place at which reading can resume.
  struct Landing {
    uint64_t offset = 0;
    uint64_t granule = 0;  // of the stream's page before
    uint64_t timeMs = 0;
  };
  class NearestLanding;

  // oggstreamparser_open.cpp
  Result<uint64_t> readFirstPages();
  PARSER_ERRORTYPE ParseBOSPage(const _ogg_page_t& page);
  PARSER_ERRORTYPE ParseFlacIdentificationHdr(ByteSpan body, OggStreamInfo& stream);
  PARSER_ERRORTYPE parseIdentification(const _ogg_page_t& page, OggStreamInfo& stream);
  PARSER_ERRORTYPE readHeaders(OggStreamInfo& stream, uint64_t offset);
  PARSER_ERRORTYPE readHeaderPackets(OggStreamInfo& stream, uint64_t offset);
  PARSER_ERRORTYPE findRepeatedHeaders(const OggStreamInfo& stream, _ogg_page_t& page);
  PARSER_ERRORTYPE takeHeader(OggStreamInfo& stream, ByteSpan packet);
  PARSER_ERRORTYPE ParseCommentHdr(OggStreamInfo& stream, ByteSpan packet);
  bool hasAllHeaders(const OggStreamInfo& stream) const;

  // oggstreamparser_durations.cpp
  class PacketClock;
  Result<uint64_t> findStartGranule(const OggStreamInfo& stream);
  std::optional<uint64_t> measurePage(const OggStreamInfo& stream, const _ogg_page_t& page);
  Result<uint64_t> findLastGranule(const OggStreamInfo& stream);
  void timeByLastPages();

  // oggstreamparser_packets.cpp
  PARSER_ERRORTYPE findPacketStart(const OggStreamInfo& stream);
  Result<bool> enterNextPage(const OggStreamInfo& stream);
  Result<bool> assemblePacket(const OggStreamInfo& stream, MutableByteSpan out, uint64_t& size);
  /// The rest of a packet whose `piece` does not end it; the position is not put back after an error.
  Result<bool> assembleAcrossPages(const OggStreamInfo& stream, Piece piece, MutableByteSpan out, uint64_t& size);
  /// Adds the piece to `size`, and copies it into `out` where it fits.
  PARSER_ERRORTYPE copyPiece(const Piece& piece, MutableByteSpan out, uint64_t& size);
  Piece nextPiece() const;
  void consume(const Piece& piece);
  uint64_t takePacketTime(const OggStreamInfo& stream, const PacketStart& start);

  // oggstreamparser_seek.cpp
  Result<Landing> findLanding(const OggStreamInfo& stream, uint64_t goalMs);
  Result<Landing> bisect(const OggStreamInfo& stream, uint64_t timeMs);
  Result<bool> findPageOf(const OggStreamInfo& stream, uint64_t offset, _ogg_page_t& page,
                          uint64_t limit = kUnknownSize);

  ClipReader& m_clip;
  ZArray<OggStreamInfo> m_streams;
  FlacParser m_flac;
  VorbisComments m_comments;
  uint64_t m_nDataPageOffset = 0;
  uint64_t m_durationMs = 0;
  bool m_lastPagesAwaited = false;
  Position m_position;
};

}  // namespace sarn
