// One audio frame per sample, out of the samples of AVI and MPEG-2, which hold several frames or part of one.
#pragma once

#include <optional>

#include "audioheaders.h"
#include "filebase.h"
#include "sarnbuffer.h"

namespace sarn {

/// Frames are timed by their durations, from the track's first sample or from where a seek landed.
class AudioFrameCutter {
 public:
  /// Whether the track is to be cut. The answer is remembered until forgetConfiguration.
  bool IsFrameBoundaryEnabled(FileBase& instance, uint32_t trackId) {
    return m_configured && trackId == m_stream.trackId ? m_enabled : configure(instance, trackId);
  }
  void forgetConfiguration() { m_configured = false; }
  uint8_t codec() const { return m_stream.codec; }

  /// Room for a sample of up to `size` bytes, to be read in place; empty when there is no memory.
  MutableByteSpan room(size_t size) { return m_held.reserveSpare(size) ? m_held.spare() : MutableByteSpan(); }
  void take(size_t size) { m_held.commit(size); }

  /// Hands out the next frame. PARSER_ErrorDataUnderRun asks for more input, of which `atEnd` says that there is none.
  /// PARSER_ErrorInsufficientBufSize gives the size needed and keeps the frame.
  PARSER_ERRORTYPE GetNextAudioFrame(MutableByteSpan out, uint32_t& size, bool atEnd);
  /// Writes the times of the frame last handed out.
  void describe(FileSourceSampleInfo& info) const;
  void restartAt(uint64_t timeMs);
  /// The time of the first sample read, unless a seek has told where the frames begin.
  void startAt(uint64_t timeUs);

 private:
  struct Frame {
    uint32_t length = 0;
    float durationUs = 0;
    uint32_t skipped = 0;      // the header, if it is stripped
    uint32_t needed = length;  // the bytes that it takes to be sure of it
  };

  /// What the parser says about the track. A number that it does not know is 0.
  struct Stream {
    std::optional<uint32_t> trackId;
    uint8_t codec = kCodecNone;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bitRate = 0;
    bool stripHeader = false;
  };

  std::optional<Frame> findFrame();
  /// Each gives the frame with which `bytes` begin, if they do.
  std::optional<Frame> GetMP3AudioInfo(ByteSpan bytes) const;
  std::optional<Frame> GetAC3AudioInfo(ByteSpan bytes, size_t position);
  std::optional<Frame> GetAACAudioInfo(ByteSpan bytes) const;
  std::optional<tech_data_mp3> FillMP3TechHdr(ByteSpan header) const;

  bool configure(FileBase& instance, uint32_t trackId);

  Stream m_stream;
  bool m_configured = false;
  bool m_enabled = false;
  SARNBuffer m_held;
  double m_frameTime = 0;
  bool m_timed = false;
  float m_frameDuration = 0;
  uint8_t m_nAC3FirstBsid = 0;
};

}  // namespace sarn
