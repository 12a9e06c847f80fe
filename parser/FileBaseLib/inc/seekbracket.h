// The search for a time in a clip that has no index, but whose frames or pages tell their own times.
#pragma once

#include <algorithm>
#include <optional>

#include "checked.h"

namespace sarn {

/// Two places between which a time lies. The caller probes where it is told and reports what it found there.
class SeekBracket {
 public:
  struct Point {
    uint64_t offset = 0;
    uint64_t time = 0;
  };

  /// The time of `high` may be 0 for unknown. Probes aim `lead` bytes early, so as to land just before the target.
  SeekBracket(Point low, Point high, uint64_t target, uint64_t lead)
      : m_low(low), m_high(high), m_target(target), m_lead(lead) {}

  const Point& low() const { return m_low; }

  /// Nothing when reading on from low() is cheaper than another probe.
  std::optional<uint64_t> nextProbe() {
    constexpr uint32_t kTrustedProbes = 4;
    const uint64_t span = saturatingSub(m_high.offset, m_low.offset);
    // Interpolation crawls where the bit rate changes sharply, so in time every other probe bisects.
    const bool interpolate = m_high.time > m_low.time && (m_probes < kTrustedProbes || m_probes % 2 != 0);
    ++m_probes;
    const uint64_t distance =
        interpolate ? std::min(span, rescale(saturatingSub(m_target, m_low.time), span, m_high.time - m_low.time))
                    : span / 2;
    if (distance <= 2 * m_lead) return std::nullopt;
    m_probe = m_low.offset + distance - m_lead;
    return m_probe;
  }

  /// Takes the first point at or after the probe, and tells whether that is the new low().
  bool found(Point point) {
    const bool before = point.time < m_target && point.offset < m_high.offset;
    if (before) {
      m_low = point;
    } else {
      m_high = {m_probe, point.time};
    }
    return before;
  }

  void foundNothing() { m_high = {m_probe, 0}; }

 private:
  Point m_low;
  Point m_high;
  uint64_t m_target;
  uint64_t m_lead;
  uint64_t m_probe = 0;
  uint32_t m_probes = 0;
};

}  // namespace sarn
