/*
 * Declares the speech engine for QCP clips: StartParsing fills the header, and framing, duration
 * and seeking then follow that header's rate flag.
 */
#pragma once

#include "qcpheader.h"
#include "speechengine.h"

namespace sarn {

class qcpParser final : public SpeechEngine {
 public:
  explicit qcpParser(ClipReader& clip) : SpeechEngine(clip) {}

  FrameVerdict parse_frame_header(ByteSpan header, uint32_t& frameLength, uint32_t& frameTime) override;
  PARSER_ERRORTYPE StartParsing(AudioTrack& track) override;
  PARSER_ERRORTYPE GetCurrentSample(MutableByteSpan out, uint32_t& size) override;
  uint64_t GetClipDuration() override;
  Result<uint64_t> Seek(uint64_t time) override;
  bool SetAudioOutputMode(FileSourceConfigItemEnum item) override;

  bool RandomAccessDenied() const;
  const QcpHeader& GetQCPHeader() const { return m_header; }

 private:
  Result<AudioFrame> nextFrame() override;
  uint64_t GetApproxDuration();

  QcpHeader m_header;
  // 0 stands for not yet estimated, so an estimate that comes to 0 is made again.
  uint64_t m_approxDuration = 0;
};

}  // namespace sarn
