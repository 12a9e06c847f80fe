#pragma once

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
  PARSER_ERRORTYPE readSample(MutableByteSpan out, uint32_t& size) override;
  Result<uint64_t> seekTo(uint64_t timeMs, uint64_t currentTimeMs) override;

 private:
  bool m_afterSeek = false;
};

}  // namespace sarn
