#include "timescale.h"

#include <algorithm>
#include <bit>

#include "trackinfo.h"

namespace sarn {

Timescale::Timescale(uint32_t ticksPerSecond) : m_ticksPerSecond(ticksPerSecond) {
  if (ticksPerSecond == 0) return;
  // 2^bits is the least power of two that is not below the timescale.
  const auto bits = static_cast<unsigned>(std::bit_width(ticksPerSecond - 1U));
  const __uint128_t excess = (__uint128_t{1} << bits) - ticksPerSecond;
  m_magic = static_cast<uint64_t>((excess << 64) / ticksPerSecond + 1);
  m_firstShift = static_cast<uint8_t>(std::min(bits, 1U));
  m_secondShift = static_cast<uint8_t>(bits != 0 ? bits - 1 : 0);
}

uint64_t Timescale::slowly(uint64_t ticks) const { return toMicroseconds(ticks, m_ticksPerSecond); }

}  // namespace sarn
