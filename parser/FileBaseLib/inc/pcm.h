// Uncompressed audio: reading it by whole frames, and changing its depth and byte order.
#pragma once

#include "clipreader.h"

namespace sarn {

/// Reverses each whole sample of `width` bytes in place.
void swapSampleBytes(MutableByteSpan samples, size_t width);

/// Writes little-endian samples to `out`, as many as fit, and returns their bytes.
///
/// With `upgrade`, 8 bits become 16 (little-endian input counts as unsigned) and 24 bits become 32. Without it,
/// little-endian 24 bits become 16, and big-endian samples keep their depth: 16 and 24 bits are swapped, others
/// copied. Anything else gives 0. `in` and `out` may be the same bytes, except for an upgrade.
size_t ConvertPCMSampleData(ByteSpan in, MutableByteSpan out, uint32_t bitsPerSample, bool upgrade, bool bigEndian);

/// What ConvertPCMSampleData is to do with a track's samples.
struct PcmConversion {
  uint32_t bitsPerSample = 0;
  bool upgrade = false;
  bool bigEndian = false;

  /// Whether the depth changes.
  bool resizes() const {
    return upgrade ? bitsPerSample == 8 || bitsPerSample == 24 : bitsPerSample == 24 && !bigEndian;
  }
  /// The bytes that come out for `size` that go in.
  uint64_t convertedSize(uint64_t size) const;
};

struct EvenLanding {
  uint64_t position = 0;
  uint64_t timeMs = 0;
};

/// Where a time lies in `size` bytes that last `durationUs`: at the start of a unit, and never beyond the end.
constexpr EvenLanding seekEvenly(uint64_t timeMs, uint64_t durationUs, uint64_t size, uint64_t unit) {
  const uint64_t timeUs = saturatingMul(timeMs, kMicrosecondsPerMillisecond);
  const uint64_t position = roundDown(timeUs < durationUs ? rescale(size, timeUs, durationUs) : size, unit);
  return {position, rescale(position, durationUs, size) / kMicrosecondsPerMillisecond};
}

/// A run of frames of one size, and the place from which it is read.
struct FrameCursor {
  uint64_t offset = 0;
  uint64_t end = 0;  // may lie beyond the end of a clip that is cut short
  uint32_t frameSize = 1;

  /// Delivers the whole frames that fit and moves past them. `size` gets their bytes, or with
  /// PARSER_ErrorInsufficientBufSize those of one frame. A failed read moves nothing.
  PARSER_ERRORTYPE read(ClipReader& clip, MutableByteSpan out, uint32_t& size);
  /// The same through a conversion that resizes.
  PARSER_ERRORTYPE readConverted(ClipReader& clip, const PcmConversion& conversion, MutableByteSpan out,
                                 uint32_t& size);
  /// The same in place, for a caller that decodes: at most `frames` of them.
  ClipBytes view(ClipReader& clip, uint64_t frames);

 private:
  uint64_t framesLeft() const { return frameSize != 0 ? saturatingSub(end, offset) / frameSize : 0; }
  ClipBytes takeWholeFrames(const ClipBytes& got);
};

}  // namespace sarn
