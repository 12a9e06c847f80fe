/*
 * Sets up a mono track and reads it as timed frames or as untimed bytes.
 */
#include "speechengine.h"

namespace sarn {

void SpeechEngine::beginTrack(AudioTrack& track, CodecByte codec, uint32_t sampleRate, uint64_t start, uint64_t end) {
  constexpr uint32_t kLargestSample = 800;
  track = {.codec = codec, .sampleRate = sampleRate, .channels = 1, .maxBufferSize = kLargestSample};
  m_frames = {.start = start, .end = end, .headerSize = 1};
  m_readOffset = start;
}

PARSER_ERRORTYPE SpeechEngine::GetCurrentSample(MutableByteSpan out, uint32_t& size) {
  if (!m_modes.singleFrame) return deliverBytes(out, size);
  const Result<AudioFrame> frame = nextFrame();
  SARN_TRY(frame);
  // A frame may end exactly at m_frames.end but not beyond it. The clock advances only after
  // delivery, so a failed read does not shift later times.
  if (frame->end() > m_frames.end) return PARSER_ErrorEndOfFile;
  SARN_TRY(deliverFrames(*frame, 0, out, size));
  m_clock.advance(frame->duration);
  return PARSER_ErrorNone;
}

}  // namespace sarn
