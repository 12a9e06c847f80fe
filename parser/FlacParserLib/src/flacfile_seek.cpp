// Seeks in a native FLAC clip. Every frame tells its time, so a search needs no table.
#include "flacfile.h"
#include "log.h"

namespace sarn {
namespace {

// Every road lands on the first frame at or after the 500 ms mark nearest to the target. Each probe may cost a stream,
// or a larger clip, a new request, so there the probes stop once a frame not far before the mark is found.
constexpr uint64_t kLeastEstimatedSize = uint64_t{64} << 20;
constexpr uint64_t kMarkMs = 500;
constexpr uint64_t kNearEnoughMs = 2000;
constexpr uint64_t kProbeLead = 16384;

}  // namespace

Result<uint64_t> flacfile::seekTo(uint64_t timeMs, uint64_t currentTimeMs) {
  SARN_LOG(kLogHigh, "resetPlayback id %u, repos_time %llu, currentPosTimeStamp %llu", kFlacTrackId, timeMs,
           currentTimeMs);
  Result<Place> place = Place{.offset = m_firstFrameOffset};
  if (timeMs != 0) place = seekToMark(timeMs);
  SARN_TRY(place);
  SARN_LOG(kLogHigh, "SEEK TO TS %llu nReposTime %llu offset %llu ", place->time, timeMs, place->offset);
  SARN_LOG(kLogHigh, "Seek Succeed, new TS %llu", place->time);
  m_nCurrOffset = place->offset;
  m_sample.sampleTime = place->time;
  m_sample.framesInSample = 1;
  m_sample.timeValid = 1;
  return place->time;
}

// The first frame at or after the mark nearest to the time, or the last frame for a time before the end. Data that has
// not arrived is probed as if it lay past the mark, and the walk from the last frame before it waits for it.
Result<flacfile::Place> flacfile::seekToMark(uint64_t timeMs) {
  const uint64_t mark = roundDown(saturatingAdd(timeMs, kMarkMs / 2), kMarkMs);
  const bool fewProbes = m_clip.isStreaming() || m_clip.size() >= kLeastEstimatedSize;
  SeekBracket bracket = wholeClip(mark);
  while (!(fewProbes && bracket.low().time + kNearEnoughMs >= mark)) {
    const auto offset = bracket.nextProbe();
    if (!offset) break;
    const PARSER_ERRORTYPE error = probe(bracket, *offset).error();
    if (error != PARSER_ErrorEndOfFile && error != PARSER_ErrorDataUnderRun) SARN_TRY(error);
  }

  Place last = bracket.low();
  for (uint64_t offset = last.offset;;) {
    const auto frame = m_frames.frameAt(offset);
    if (frame.error() == PARSER_ErrorEndOfFile && timeMs < m_track.duration && timeMs <= last.time + kNearEnoughMs) {
      return last;
    }
    SARN_TRY(frame);
    last = {frame->offset, frame->timeMs};
    if (last.time >= mark) break;
    offset = frame->end();
  }
  SARN_LOG(kLogMedium, "FLAC:Seek (Table) m_nCurrOffset %llu nSeekTableIndex %llu", last.offset, mark / kMarkMs);
  return last;
}

SeekBracket flacfile::wholeClip(uint64_t timeMs) const {
  const Place end =
      m_clip.hasKnownSize() ? Place{m_clip.size(), m_track.duration} : Place{m_clip.availability().offset};
  return {{.offset = m_firstFrameOffset}, end, timeMs, kProbeLead};
}

Result<flacfile::Place> flacfile::probe(SeekBracket& bracket, uint64_t offset) {
  const auto frame = m_frames.frameAfter(offset);
  if (!frame) {
    bracket.foundNothing();
    return frame.error();
  }
  const Place place{frame->offset, frame->timeMs};
  bracket.found(place);
  return place;
}

}  // namespace sarn
