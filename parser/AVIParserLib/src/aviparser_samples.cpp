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

// An unfinished size, or the zeros of room that was never written.
bool endsTheData(const Chunk& chunk) {
  return chunk.size == UINT32_MAX || (chunk.size == 0 && (chunk.id & 0xFFFF) == 0);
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

}  // namespace

// A subtitle may come before the first chunk of audio or video.
Cursor aviParser::start() const {
  return {.offset = m_played == AVI_CHUNK_SUBTITLE ? m_layout.moviOffset : m_layout.firstMediaChunkOffset};
}

Result<avi_sample_info_t> aviParser::GetSampleInfo(Cursor& cursor, uint32_t trackId) {
  const Stream& track = stream(trackId);
  const bool endsAtIndex = m_layout.idx1 && !m_layout.hasExtendedRiff;
  while (hasMovi() && !(endsAtIndex && cursor.offset >= m_layout.idx1Offset)) {
    const auto chunk = readChunkHeader(m_clip, kRiffChunks, cursor.offset);
    if (isTransient(chunk.error())) return interrupted(chunk.error());
    if (!chunk || endsTheData(*chunk)) break;

    const cType type = chunkTypeOf(chunk->id);
    if (type == AVI_CHUNK_OTHER) {
      const auto next = offsetBehindOtherChunk(*chunk);
      SARN_TRY(next);
      cursor.offset = *next;
      continue;
    }
    const uint32_t owner = ascii_2_short_int(chunk->id);
    if (owner > streams().size()) {
      SARN_LOG(kLogError, "getNextSampleInfo *trackIdFound %d > total number of tracks %llu ", owner, streams().size());
      cursor.offset += kFourCCSize;
      continue;
    }
    // What follows a "dd" chunk is encrypted.
    if (type == AVI_CHUNK_DRM || !m_clip.contains(chunk->dataOffset, chunk->size)) break;
    if (owner != trackId || isPlaceholder(*chunk, type)) {
      pass(cursor, *chunk, owner);
      continue;
    }
    const auto sample = describe(*chunk, trackId, cursor.progress[trackId]);
    if (sample && track.type == AVI_CHUNK_AUDIO && track.duration != 0 && sample->nTimeStamp >= track.duration) break;
    return sample;
  }
  return endOfTrack(trackId);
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

Result<avi_sample_info_t> aviParser::describe(const Chunk& chunk, uint32_t trackId, const Progress& before) {
  if (chunkTypeOf(chunk.id) == AVI_CHUNK_SUBTITLE) {
    const ClipBytes text = m_clip.view(chunk.dataOffset, std::min(chunk.size, kSubtitleTimesSize));
    SARN_TRY(text);
    const uint64_t begin = getTimeStampFromSubtitle(text.bytes);
    const uint64_t end = getTimeStampFromSubtitle(slice(text.bytes, kSubtitleEndAt));
    return avi_sample_info_t{chunk, begin, saturatingSub(end, begin)};
  }
  const Stream& track = stream(trackId);
  const avi_sample_info_t sample{chunk, track.timeAt(before), track.chunkDuration(before, chunk.size)};
  if (track.type == AVI_CHUNK_AUDIO) {
    SARN_LOG(kLogLow, "Audio->GetNextSampleInfo->%s:nTimeStamp %llu nDuration %llu", track.isVBR() ? "VBR" : "CBR",
             sample.nTimeStamp, sample.nDuration);
  }
  return sample;
}

}  // namespace sarn::avi
