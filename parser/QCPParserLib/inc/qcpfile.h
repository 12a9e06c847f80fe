/*
 * Binds the QCP engine to the shared framed-file base class, which reaches it through engine(),
 * and adapts mode queries, decoder information and sample timing.
 */
#pragma once

#include "framedaudiofile.h"
#include "qcpparser.h"

namespace sarn {

class QCPFile final : public FramedAudioFile {
 public:
  explicit QCPFile(const OpenRequest& request);

  bool randomAccessDenied() override { return !_success || m_parser.RandomAccessDenied(); }
  /// Confirms byte-stream mode too.
  FileSourceStatus GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) override;
  PARSER_ERRORTYPE getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) override;

 private:
  AudioEngine& engine() const override { return m_parser; }
  PARSER_ERRORTYPE readSample(MutableByteSpan out, uint32_t& size) override;

  // Mutable because the const engine() hands out a non-const reference to it.
  mutable qcpParser m_parser{m_clip};
};

}  // namespace sarn
