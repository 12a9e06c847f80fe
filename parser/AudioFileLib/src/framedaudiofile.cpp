/*
 * Passes output modes and seeks on to the engine, converting between the milliseconds of callers
 * and the movie timescale of the engine.
 */
#include "framedaudiofile.h"

#include "log.h"

namespace sarn {

FileSourceStatus FramedAudioFile::SetAudioOutputMode(FileSourceConfigItemEnum item) {
  return engine().SetAudioOutputMode(item) ? FILE_SOURCE_SUCCESS : FILE_SOURCE_FAIL;
}

FileSourceStatus FramedAudioFile::GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) {
  return engine().modes().confirm(isSet, item);
}

Result<uint64_t> FramedAudioFile::seekTo(uint64_t timeMs, uint64_t /*currentTimeMs*/) {
  // At a timescale of 1000000, 1500 ms becomes 1500000; if the engine lands at 1489000, the caller
  // gets 1489. The sample record keeps the unconverted time, and a failed seek leaves it alone.
  const Result<uint64_t> reached = engine().Seek(rescale(timeMs, getMovieTimescale(), kMillisecondsPerSecond));
  SARN_TRY(reached);
  m_sample.sampleTime = *reached;
  m_afterSeek = true;
  return rescale(*reached, kMillisecondsPerSecond, getMovieTimescale());
}

uint64_t FramedAudioFile::resetPlayback(uint64_t timeMs, uint32_t trackId, bool toSync, bool* failed,
                                        uint64_t currentTimeMs, FS_SEEK_MODE mode) {
  const uint64_t reachedMs = SingleTrackFile::resetPlayback(timeMs, trackId, toSync, failed, currentTimeMs, mode);
  if (_fileErrorCode == PARSER_ErrorSeekFail) SARN_LOG(kLogError, "Reposition failed for track id = %u", trackId);
  return reachedMs;
}

}  // namespace sarn
