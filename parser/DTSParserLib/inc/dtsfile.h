// DTS streams, plain or behind a RIFF header.
#pragma once

#include "constantratefile.h"
#include "dtsheaders.h"

namespace sarn {

/// Samples keep the file's byte order. They are cut anywhere, except that single-frame mode gives a core stream in
/// whole frames, as many as fit.
class cDTSFile final : public ConstantRateFile {
 public:
  explicit cDTSFile(const OpenRequest& request);
  ~cDTSFile() override;

  uint64_t GetFileSize() override { return m_end; }
  int32_t getTrackMaxBufferSizeDB(uint32_t trackId) override;
  uint32_t getTrackAverageBitrate(uint32_t trackId) override;
  PARSER_ERRORTYPE GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) override;

 private:
  PARSER_ERRORTYPE parseHeader() override;
  PARSER_ERRORTYPE readSample(MutableByteSpan out, uint32_t& size) override;
  Result<uint64_t> seekTo(uint64_t timeMs, uint64_t currentTimeMs) override;

  PARSER_ERRORTYPE readRiffHeader();
  PARSER_ERRORTYPE findFirstFrame();
  PARSER_ERRORTYPE measurePace();
  void adopt(const FileSourceDTSParams& params);

  PARSER_ERRORTYPE readBytes(MutableByteSpan out, uint32_t& size);
  PARSER_ERRORTYPE readCoreFrames(MutableByteSpan out, uint32_t& size);
  /// The bytes of the core frame at `offset` and of all that lies before the next, such as its extensions.
  Result<uint64_t> measureCoreFrame(uint64_t offset);

  FileSourceDTSParams m_params{};
  DtsSync m_sync;
  uint64_t m_dataStart = 0;     // behind the RIFF header or the leading tags
  uint64_t m_end = 0;           // of the audio
  uint64_t m_frameSpacing = 0;  // from one sync word to the next
  bool m_riff = false;
  bool m_endOfStream = false;
};

}  // namespace sarn
