#pragma once

#include "outputmodes.h"
#include "pace.h"
#include "singletrackfile.h"

namespace sarn {

/// What AC-3 and DTS share: a stream whose times, in milliseconds, follow from its offsets. Only in single-frame mode,
/// from which there is no way back, do samples carry them.
class ConstantRateFile : public SingleTrackFile {
 public:
  FileSourceStatus SetAudioOutputMode(FileSourceConfigItemEnum item) override;
  FileSourceStatus GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) override;
  PARSER_ERRORTYPE peekCurSample(uint32_t trackId, file_sample_info_type* info) override;
  PARSER_ERRORTYPE describeCurrentSample(uint32_t trackId, file_sample_info_type& info, uint32_t& timescale,
                                         uint64_t& time) override;
  uint32_t getTrackWholeIDList(uint32_t* ids) override;
  uint32_t getTrackAudioSamplingFreq(uint32_t trackId) override;
  int32_t GetNumAudioChannels(uint32_t trackId) override;
  int32_t getTrackMaxBufferSizeDB(uint32_t trackId) override;

 protected:
  ConstantRateFile(const OpenRequest& request, FileSourceFileFormat format, const char* logName)
      : SingleTrackFile(request, format, kMillisecondsPerSecond), m_logName(logName) {}

  /// Records the sample of `size` bytes that was read from between two offsets, and moves past it.
  void finishSample(uint64_t start, uint64_t end, uint32_t size);
  /// The time at an offset of the stream.
  uint64_t timeAt(uint64_t offset) const { return m_pace.timeAt(saturatingSub(offset, m_audioStart)); }

  AudioOutputModes m_modes;
  Pace m_pace;
  uint64_t m_audioStart = 0;  // where time 0 lies: behind the tags that a stream may begin with
  uint64_t m_firstFrameOffset = 0;
  uint64_t m_currentOffset = 0;

 private:
  const char* m_logName;
};

}  // namespace sarn
