#pragma once

#include <utility>

#include "audioengine.h"

namespace sarn {

/// An audio file whose frames carry no time stamps. Its engine reads, seeks and keeps the clock; this class describes
/// the samples to the source layer.
class FramedAudioFile : public SingleTrackFile {
 public:
  uint64_t getMovieDuration() const override { return _success ? engine().GetClipDuration() : 0; }
  FileSourceStatus SetAudioOutputMode(FileSourceConfigItemEnum item) override;
  FileSourceStatus GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) override;
  uint64_t resetPlayback(uint64_t timeMs, uint32_t trackId, bool toSync, bool* failed, uint64_t currentTimeMs,
                         FS_SEEK_MODE mode) override;

 protected:
  using SingleTrackFile::SingleTrackFile;

  /// A mutable member of the final class: even the duration query may scan the clip.
  virtual AudioEngine& engine() const = 0;

  PARSER_ERRORTYPE parseHeader() override { return engine().StartParsing(m_track); }
  PARSER_ERRORTYPE readSample(MutableByteSpan out, uint32_t& size) override { return readFrom(engine(), out, size); }
  /// readSample() for a final class, which passes its engine as the engine's own type: every call on the sample's
  /// road is then direct.
  template <class Engine>
  PARSER_ERRORTYPE readFrom(Engine& source, MutableByteSpan out, uint32_t& size);
  Result<uint64_t> seekTo(uint64_t timeMs, uint64_t currentTimeMs) override;

 private:
  bool m_afterSeek = false;
};

template <class Engine>
PARSER_ERRORTYPE FramedAudioFile::readFrom(Engine& source, MutableByteSpan out, uint32_t& size) {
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

}  // namespace sarn
