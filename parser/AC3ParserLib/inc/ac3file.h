// Streams of AC-3 and E-AC-3 frames (ATSC A/52), in either byte order.
#pragma once

#include <optional>

#include "audioheaders.h"
#include "constantratefile.h"

namespace sarn {

/// Delivers every frame as little-endian words, so that it begins 77 0B.
class AC3File final : public ConstantRateFile {
 public:
  explicit AC3File(const OpenRequest& request);
  ~AC3File() override;

  bool isAC3File() const { return _success; }

  uint64_t getMediaTimestampForCurrentSample(uint32_t trackId) override;
  uint64_t getMovieDuration() const override;
  uint32_t getMovieTimescale() const override;
  uint32_t getTrackAverageBitrate(uint32_t trackId) override;
  PARSER_ERRORTYPE GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) override;

  struct Frame {
    uint64_t end() const { return offset + header.frameSize; }

    uint64_t offset = 0;
    Ac3Header header;
  };

 private:
  enum FrameKind { kAnyFrame, kIndependentOnly };

  PARSER_ERRORTYPE parseHeader() override;
  PARSER_ERRORTYPE readSample(MutableByteSpan out, uint32_t& size) override;
  Result<uint64_t> seekTo(uint64_t timeMs, uint64_t currentTimeMs) override;

  /// These two give PARSER_ErrorInvalidFrame where there is none.
  Result<Frame> frameAt(uint64_t offset);
  /// A frame that another follows, or the clip's end: a header alone turns up by chance in other data.
  Result<Frame> confirmedFrameAt(uint64_t offset);
  /// The first confirmed frame of the kind that begins between two offsets, or PARSER_ErrorEndOfFile.
  Result<Frame> findFrame(uint64_t from, uint64_t end, FrameKind kind);

  PARSER_ERRORTYPE describeStream(const Frame& first);
  /// A unit is an independent frame with the dependent substreams that follow it: the samples are made of them.
  Result<uint32_t> unitSizeAt(const Frame& first);
  PARSER_ERRORTYPE copyUnit(const Frame& first, uint32_t size, MutableByteSpan out);

  bool m_probing;
  Ac3Header m_independent;  // the first such frame's
  uint32_t m_unitSize = 0;  // of the independent frame read last, with its dependent substreams
  std::optional<Frame> m_lastFrame;
};

}  // namespace sarn
