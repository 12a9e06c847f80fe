#pragma once

#include "checked.h"

namespace sarn {

/// How the offsets of a stream of constant rate become its times: so many bytes last so many milliseconds.
struct Pace {
  static Pace ofBitRate(uint32_t bitRate) { return {bitRate, uint64_t{8} * kMillisecondsPerSecond}; }

  bool isKnown() const { return bytes != 0; }
  uint64_t timeAt(uint64_t offset) const { return rescale(offset, milliseconds, bytes); }
  uint64_t offsetAt(uint64_t timeMs) const { return rescale(timeMs, bytes, milliseconds); }

  uint64_t bytes = 0;
  uint64_t milliseconds = 0;
};

}  // namespace sarn
