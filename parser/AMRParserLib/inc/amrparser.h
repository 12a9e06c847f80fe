// AMR and AMR-WB in the single-channel storage format of RFC 4867.
#pragma once

#include <array>

#include "speechengine.h"

namespace sarn {

/// All in which the two bands differ.
struct AmrBand {
  const char* name;  // for the log
  FileSourceFileFormat format;
  CodecByte codec;
  uint32_t sampleRate;
  uint32_t magicSize;
  std::array<uint8_t, 16> frameSizes;  // by frame type, with the header byte; 0 for an invalid type
};

inline constexpr AmrBand kAmrNarrowBand{
    "AMR", FILE_SOURCE_AMR_NB, kCodecAMR, 8000, 6, {13, 14, 16, 18, 20, 21, 27, 32, 6, 7, 6, 6, 0, 0, 0, 1}};
inline constexpr AmrBand kAmrWideBand{
    "AMRWB", FILE_SOURCE_AMR_WB, kCodecAMRWB, 16000, 9, {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 0, 0, 0, 0, 1, 1}};

class amrParser final : public SpeechEngine {
 public:
  amrParser(ClipReader& clip, const AmrBand& band) : SpeechEngine(clip), m_band(band) {}

  FrameVerdict parse_frame_header(ByteSpan header, uint32_t& frameLength, uint32_t& frameTime) override;
  PARSER_ERRORTYPE StartParsing(AudioTrack& track) override;
  PARSER_ERRORTYPE GetCurrentSample(MutableByteSpan out, uint32_t& size) override;
  uint64_t GetClipDuration() override;
  Result<uint64_t> Seek(uint64_t time) override;
  bool SetAudioOutputMode(FileSourceConfigItemEnum item) override;

  const AmrBand& band() const { return m_band; }

 private:
  Result<AudioFrame> nextFrame() override;

  const AmrBand& m_band;
};

}  // namespace sarn
