#pragma once

#include <array>

#include "aacheaders.h"
#include "taggedaudio.h"

namespace sarn {

/// ADTS is timed and can seek; its frames unlike the first are skipped. LOAS is cut into frames and timed by their
/// count, and ADIF is a run of bytes.
class aacParser final : public TaggedAudioEngine {
 public:
  explicit aacParser(ClipReader& clip) : TaggedAudioEngine(clip) {}

  FrameVerdict parse_frame_header(ByteSpan header, uint32_t& frameLength, uint32_t& frameTime) override;
  size_t parse_frame_headers(ByteSpan bytes, uint32_t headerSize, std::span<FrameStep> steps) override;
  void set_newfile_position(uint64_t offset) override;
  PARSER_ERRORTYPE StartParsing(AudioTrack& track) override;
  PARSER_ERRORTYPE GetCurrentSample(MutableByteSpan out, uint32_t& size) override;
  Result<uint64_t> Seek(uint64_t time) override;
  uint64_t GetClipDuration() override;
  bool SetAudioOutputMode(FileSourceConfigItemEnum item) override;
  bool timesEachSample() const override { return isFramed() && m_modes.singleFrame; }

  bool RandomAccessDenied() const;
  const AacStream& stream() const { return m_stream; }

 private:
  bool isAdts() const { return m_stream.format == AAC_FORMAT_ADTS; }
  bool isAdtsFrame(ByteSpan header, uint32_t& frameLength, uint32_t& frameTime) const;
  /// Apart, so that the ADTS headers of a walk need no registers saved.
  [[gnu::noinline]] FrameVerdict parseLoasHeader(ByteSpan header, uint32_t& frameLength, uint32_t& frameTime) const;
  /// Whether the frames can be timed by their count: ADTS can also seek.
  bool isFramed() const { return isAdts() || m_stream.format == AAC_FORMAT_LOAS; }
  uint32_t timeOfBlocks(uint32_t blocks) const;
  uint64_t adifDuration() const;
  Result<uint64_t> GetApproxDuration();

  PARSER_ERRORTYPE readAdtsFrames(MutableByteSpan out, uint32_t& size);
  PARSER_ERRORTYPE readLoasFrame(MutableByteSpan out, uint32_t& size);
  Result<uint64_t> nextLoasFrame(uint64_t from);
  Result<bool> isLoasFrameConfirmed(uint64_t offset, uint32_t length);
  PARSER_ERRORTYPE readBytes(MutableByteSpan out, uint32_t& size);

  AacStream m_stream;
  uint32_t m_frameTime = 0;                  // of the first frame
  std::array<uint32_t, 4> m_timeByBlocks{};  // an ADTS frame's duration by its count of blocks, from 1
  uint64_t m_duration = 0;                   // unless the seek table gives it
};

}  // namespace sarn
