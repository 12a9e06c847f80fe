#include "framedaudiofile.h"

#include "log.h"

namespace sarn {

FileSourceStatus FramedAudioFile::SetAudioOutputMode(FileSourceConfigItemEnum item) {
  return engine().SetAudioOutputMode(item) ? FILE_SOURCE_SUCCESS : FILE_SOURCE_FAIL;
}

FileSourceStatus FramedAudioFile::GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) {
  return engine().modes().confirm(isSet, item);
}

PARSER_ERRORTYPE FramedAudioFile::readSample(MutableByteSpan out, uint32_t& size) {
  AudioEngine& source = engine();
  SARN_TRY(source.GetCurrentSample(out, size));

  const uint64_t now = source.GetCurrentTime();
  m_sample.timeValid = std::exchange(m_afterSeek, false) || source.hasHlsTimestamp();
  if (m_sample.timeValid != 0) m_sample.sampleTime = now;
  if (source.timesEachSample()) {
    // The spacing of the first two samples stands for all.
    if (m_sample.delta == 0) m_sample.delta = saturatingSub(now, m_sample.sampleTime);
    m_sample.sampleTime = now;
    m_sample.timeValid = 1;
  }
  return PARSER_ErrorNone;
}

Result<uint64_t> FramedAudioFile::seekTo(uint64_t timeMs, uint64_t /*currentTimeMs*/) {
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
