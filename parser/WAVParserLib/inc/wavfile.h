/*
 * Declares the file object for WAV clips, which has wavformatParser locate the format and data and
 * map times to bytes, and plugs header parsing, reading and seeking into its base class through
 * private overrides.
 */
#pragma once

#include "singletrackfile.h"
#include "wavformatparser.h"

namespace sarn {

/// RIFF/WAVE: PCM, G.711 and GSM 6.10 as stored, and IMA ADPCM expanded to 16-bit PCM.
class WAVFile final : public SingleTrackFile {
 public:
  explicit WAVFile(const OpenRequest& request);

  // Denied without asking the engine when opening did not succeed.
  bool randomAccessDenied() override { return !_success || m_engine.RandomAccessDenied(); }
  FileSourceStatus SetConfiguration(FileSourceConfigItemEnum item) override;
  int32_t getTrackMaxBufferSizeDB(uint32_t trackId) override;
  PARSER_ERRORTYPE getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) override;

 private:
  PARSER_ERRORTYPE parseHeader() override;
  PARSER_ERRORTYPE readSample(MutableByteSpan out, uint32_t& size) override;
  Result<uint64_t> seekTo(uint64_t timeMs, uint64_t currentTimeMs) override;

  wavformatParser m_engine{m_clip};
  PcmConversion m_conversion;
};

}  // namespace sarn
