#pragma once

#include "audioengine.h"

namespace sarn {

/// What AMR and QCP share: frames of 20 ms whose first byte tells their size, timed in milliseconds. In byte-stream
/// mode samples are cut without regard to frames.
class SpeechEngine : public AudioEngine {
 public:
  static constexpr uint32_t kFrameMs = 20;

  PARSER_ERRORTYPE GetCurrentSample(MutableByteSpan out, uint32_t& size) override;

 protected:
  using AudioEngine::AudioEngine;

  /// Describes the track, and stands at its first frame.
  void beginTrack(AudioTrack& track, CodecByte codec, uint32_t sampleRate, uint64_t start, uint64_t end);
  /// The frame that a read in single-frame mode is to deliver.
  virtual Result<AudioFrame> nextFrame() = 0;
};

}  // namespace sarn
