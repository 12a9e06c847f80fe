// The walk over the chunks of "movi". No sample is ever taken from an index.
#include <algorithm>

#include "aviparser.h"
#include "log.h"

namespace sarn::avi {
namespace {

// A subtitle begins "[HH:MM:SS.mmm-HH:MM:SS.mmm]".
constexpr uint64_t kSubtitleEndAt = 13;
constexpr uint64_t kSubtitleTimesSize = 27;

uint64_t getTimeStampFromSubtitle(ByteSpan text) {
  const auto number = [&](size_t offset, size_t digits) {
    uint64_t value = 0;
    for (const uint8_t digit : slice(text, offset, digits)) {
      if (digit < '0' || digit > '9') break;
      value = value * 10 + static_cast<uint64_t>(digit - '0');
    }
    return value;
  };
  return ((number(1, 2) * 60 + number(4, 2)) * 60 + number(7, 2)) * kMillisecondsPerSecond + number(10, 3);
}

// A dropped frame leaves a chunk of next to nothing, which only keeps the later times right.
bool isPlaceholder(const Chunk& chunk, cType type) {
  constexpr uint64_t kLeastFrameSize = 4;
  if (chunk.size >= (type == AVI_CHUNK_VIDEO ? kLeastFrameSize : 1)) return false;
  if (type == AVI_CHUNK_VIDEO) SARN_LOG(kLogMedium, "Video->GetNextSampleInfo encountered <4 bytes size sample");
  if (type == AVI_CHUNK_AUDIO) SARN_LOG(kLogMedium, "Audio->GetNextSampleInfo encountered zero size sample");
  return true;
}

PARSER_ERRORTYPE interrupted(PARSER_ERRORTYPE error) {
  SARN_LOG(kLogHigh, "setParserState AVI_PARSER_%s",
           error == PARSER_ErrorDataUnderRun ? "DATA_UNDERRUN" : "READ_FAILED");
  return error;
}

PARSER_ERRORTYPE endOfTrack(uint32_t trackId) {
  SARN_LOG(kLogHigh, "GetNextSampleInfo setting bEndTrack TRUE for trackid %d", trackId);
  return PARSER_ErrorEndOfFile;
}

bool isPrintable(uint32_t fourCC) {
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t character = fourCC >> shift & 0xFF;
    if (character < ' ' || character > '~') return false;
  }
  return true;
}

}  // namespace

// A subtitle may come before the first chunk of audio or video.
Cursor aviParser::start() const {
  return {.offset = m_played == AVI_CHUNK_SUBTITLE ? m_layout.moviOffset : m_layout.firstMediaChunkOffset};
}

Result<avi_sample_info_t> aviParser::GetSampleInfo(Cursor& cursor, uint32_t trackId) {
  const bool endsAtIndex = m_layout.idx1 && !m_layout.hasExtendedRiff;
  while (hasMovi() && !(endsAtIndex && cursor.offset >= m_layout.idx1Offset)) {
    const auto chunk = readChunkHeader(m_clip, kRiffChunks, cursor.offset);
    if (isTransient(chunk.error())) return interrupted(chunk.error());
    if (!chunk) break;

    const cType type = chunkTypeOf(chunk->id);
    const uint32_t owner = ascii_2_short_int(chunk->id);
    if (type != AVI_CHUNK_OTHER && owner > streams().size()) {
      SARN_LOG(kLogError, "getNextSampleInfo *trackIdFound %d > total number of tracks %llu ", owner, streams().size());
      cursor.offset += kFourCCSize;
      continue;
    }
    // What follows a "dd" chunk is encrypted.
    if (type == AVI_CHUNK_DRM) break;
    const Result<uint64_t> next = type == AVI_CHUNK_OTHER ? offsetBehindOtherChunk(*chunk) : chunk->end();
    SARN_TRY(next);
    // An id of other than characters, or a size that passes the clip's end, is damage; but an index that passes it
    // was cut short, by a download that broke off, and all that is left of the clip are entries that look like chunks.
    // Zeros and a size never filled in end the data where a recording broke off, and are damage anywhere else: a
    // bad sector or a lost range of a download leaves them, and the data goes on behind.
    if (*next > m_clip.size() && chunk->id == fourCC("idx1")) break;
    if (!isPrintable(chunk->id) || *next > m_clip.size() || chunk->size == UINT32_MAX) {
      const auto resumed = resynchronise(cursor, trackId, chunk->offset);
      if (isTransient(resumed.error())) return interrupted(resumed.error());
      if (!resumed || !*resumed) break;
      continue;
    }
    if (type == AVI_CHUNK_OTHER) {
      cursor.offset = *next;
      continue;
    }
    if (owner != trackId || isPlaceholder(*chunk, type)) {
      pass(cursor, *chunk, owner);
      continue;
    }
    // The audio goes on past the length that its header gives, which some writers leave a chunk short.
    if (type == AVI_CHUNK_SUBTITLE) return describeSubtitle(*chunk);
    return describe(*chunk, trackId, cursor.progress[trackId]);
  }
  return endOfTrack(trackId);
}

// Damage in "movi" costs the chunks up to the next one that the index lists, or without an index up to the next that
// looks like a chunk of a stream. Only the index can tell how many were lost, and so keep the times right.
Result<bool> aviParser::resynchronise(Cursor& cursor, uint32_t trackId, uint64_t damagedAt) {
  SARN_LOG(kLogError, "GetNextSampleInfo damaged chunk @ %llu", damagedAt);
  const bool indexed = m_layout.idx1 || superIndexOf(trackId) != nullptr;
  if (indexed && (m_indexes[trackId] || m_clip.availability().complete)) {
    const auto index = indexOf(trackId);
    SARN_TRY(index);
    const auto number = (*index)->countBefore(damagedAt + 1);
    SARN_TRY(number);
    if (*number == (*index)->size()) return false;
    const auto reached = cursorAt(trackId, **index, *number);
    SARN_TRY(reached);
    cursor = *reached;
    return true;
  }
  const auto next = findChunkOfAStream(damagedAt + 1);
  if (next.error() == PARSER_ErrorEndOfFile) return false;
  SARN_TRY(next);
  cursor.offset = *next;
  return true;
}

Result<uint64_t> aviParser::findChunkOfAStream(uint64_t offset) {
  const auto looksLikeChunk = [&](ByteSpan header, uint64_t at) {
    ByteReader in(header);
    const uint32_t id = in.be32();
    const uint64_t size = in.le32();
    return chunkTypeOf(id) != AVI_CHUNK_OTHER && ascii_2_short_int(id) < streams().size() &&
           m_clip.contains(at + kChunkHeaderSize, size);
  };
  const uint64_t end = m_layout.idx1 && !m_layout.hasExtendedRiff ? m_layout.idx1Offset : m_clip.size();
  while (offset < end) {
    const ClipBytes held = m_clip.viewAtLeast(offset, kChunkHeaderSize);
    if (held.error() == PARSER_ErrorEndOfFile) break;
    SARN_TRY(held);
    const ByteSpan window = slice(held.bytes, 0, end - offset);
    if (window.size() < kChunkHeaderSize) break;
    for (size_t at = 0; at + kChunkHeaderSize <= window.size(); ++at) {
      if (looksLikeChunk(window.subspan(at, kChunkHeaderSize), offset + at)) return offset + at;
    }
    offset += window.size() - kChunkHeaderSize + 1;
  }
  return PARSER_ErrorEndOfFile;
}

void aviParser::pass(Cursor& cursor, const Chunk& chunk, uint32_t trackId) const {
  cursor.offset = paddedEnd(chunk);
  if (trackId < kMaxReadableTracks && movesTheClock(chunkTypeOf(chunk.id), chunk.size)) {
    cursor.progress[trackId] = cursor.progress[trackId].after(chunk.size);
  }
}

// The lists that hold samples are entered, and all else is skipped.
Result<uint64_t> aviParser::offsetBehindOtherChunk(const Chunk& chunk) {
  if (chunk.id != fourCC("LIST") && chunk.id != fourCC("RIFF")) return paddedEnd(chunk);
  const auto type = readListType(m_clip, chunk);
  SARN_TRY(type);
  const bool holdsSamples = *type == fourCC("rec ") || *type == fourCC("AVIX") || *type == fourCC("movi");
  return holdsSamples ? chunk.dataOffset + kFourCCSize : paddedEnd(chunk);
}

Result<avi_sample_info_t> aviParser::describeSubtitle(const Chunk& chunk) {
  const ClipBytes text = m_clip.view(chunk.dataOffset, std::min(chunk.size, kSubtitleTimesSize));
  SARN_TRY(text);
  const uint64_t begin = getTimeStampFromSubtitle(text.bytes);
  const uint64_t end = getTimeStampFromSubtitle(slice(text.bytes, kSubtitleEndAt));
  return avi_sample_info_t{chunk, begin, saturatingSub(end, begin)};
}

avi_sample_info_t aviParser::describe(const Chunk& chunk, uint32_t trackId, const Progress& before) const {
  const Stream& track = stream(trackId);
  const avi_sample_info_t sample{chunk, track.timeAt(before), track.chunkDuration(before, chunk.size)};
  if (track.type == AVI_CHUNK_AUDIO) {
    SARN_LOG(kLogLow, "Audio->GetNextSampleInfo->%s:nTimeStamp %llu nDuration %llu", track.isVBR() ? "VBR" : "CBR",
             sample.nTimeStamp, sample.nDuration);
  }
  return sample;
}

}  // namespace sarn::avi
