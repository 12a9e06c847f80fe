// A track's timescale, which turns the ticks of each sample into microseconds.
#pragma once

#include "checked.h"

namespace sarn {

/// Divides by the timescale with a multiply and two shifts, where a 64-bit division takes tens of cycles and each
/// sample needs two. Exact for every dividend (Granlund and Montgomery, "Division by invariant integers using
/// multiplication", 1994).
class Timescale {
 public:
  Timescale() : Timescale(0) {}
  explicit Timescale(uint32_t ticksPerSecond);

  uint32_t ticksPerSecond() const { return m_ticksPerSecond; }

  /// The same as toMicroseconds(ticks, ticksPerSecond): rounded down, saturated, and `ticks` itself for a timescale
  /// of 0.
  uint64_t microseconds(uint64_t ticks) const {
    uint64_t product = 0;
    if (m_magic == 0 || __builtin_mul_overflow(ticks, kMicrosecondsPerSecond, &product)) return slowly(ticks);
    return divide(product);
  }

  /// `value` / ticksPerSecond, which is not 0.
  uint64_t divide(uint64_t value) const {
    const auto high = static_cast<uint64_t>(static_cast<__uint128_t>(m_magic) * value >> 64);
    return (high + ((value - high) >> m_firstShift)) >> m_secondShift;
  }

 private:
  uint64_t slowly(uint64_t ticks) const;

  uint32_t m_ticksPerSecond;
  uint64_t m_magic = 0;  // 0 only for a timescale of 0
  uint8_t m_firstShift = 0;
  uint8_t m_secondShift = 0;
};

}  // namespace sarn
