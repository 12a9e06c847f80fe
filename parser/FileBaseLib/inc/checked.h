// Arithmetic on numbers that come from a clip. Nothing here wraps.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

/// Marks a function whose unsigned arithmetic is meant to wrap, such as a checksum.
#ifdef __clang__
#define SARN_WRAPS __attribute__((no_sanitize("unsigned-integer-overflow")))
#else
#define SARN_WRAPS
#endif

namespace sarn {

constexpr uint32_t kMillisecondsPerSecond = 1000;
constexpr uint32_t kMicrosecondsPerSecond = 1000000;
constexpr uint32_t kMicrosecondsPerMillisecond = 1000;

/// The value of `To` that is nearest. A fraction is dropped, and NaN gives 0.
template <class To, class From>
constexpr To saturate(From value) {
  using Limits = std::numeric_limits<To>;
  if constexpr (std::is_floating_point_v<From>) {
    if (value >= static_cast<From>(Limits::max())) return Limits::max();
    if (value > static_cast<From>(Limits::min())) return static_cast<To>(value);
    return value < 0 ? Limits::min() : To{0};
  } else {
    if (std::cmp_greater(value, Limits::max())) return Limits::max();
    return std::cmp_less(value, Limits::min()) ? Limits::min() : static_cast<To>(value);
  }
}

constexpr uint64_t saturatingAdd(uint64_t left, uint64_t right) {
  uint64_t sum = 0;
  return __builtin_add_overflow(left, right, &sum) ? UINT64_MAX : sum;
}

constexpr uint64_t saturatingSub(uint64_t left, uint64_t right) { return left > right ? left - right : 0; }

constexpr uint64_t saturatingMul(uint64_t left, uint64_t right) {
  uint64_t product = 0;
  return __builtin_mul_overflow(left, right, &product) ? UINT64_MAX : product;
}

constexpr int64_t saturatingAddSigned(int64_t left, int64_t right) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(left, right, &sum)) return sum;
  return right < 0 ? INT64_MIN : INT64_MAX;
}

SARN_WRAPS constexpr uint64_t distanceBetween(int64_t one, int64_t other) {
  const auto difference = static_cast<uint64_t>(one) - static_cast<uint64_t>(other);
  return one < other ? 0 - difference : difference;
}

/// Whether `size` bytes at `offset` end at or before `limit`.
constexpr bool fitsWithin(uint64_t offset, uint64_t size, uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

/// `value` × `to` / `from`, exact and rounded down. Saturates, and gives 0 when `from` is 0.
constexpr uint64_t rescale(uint64_t value, uint64_t to, uint64_t from) {
  if (from == 0) return 0;
  uint64_t product = 0;
  if (!__builtin_mul_overflow(value, to, &product)) return product / from;
  const __uint128_t wide = static_cast<__uint128_t>(value) * to / from;
  return wide > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(wide);
}

/// The same for a time that may lie before zero; rounded toward zero.
constexpr int64_t rescaleSigned(int64_t value, uint64_t to, uint64_t from) {
  if (value >= 0) return saturate<int64_t>(rescale(static_cast<uint64_t>(value), to, from));
  return -saturate<int64_t>(rescale(static_cast<uint64_t>(-(value + 1)) + 1, to, from));
}

/// Both give the value itself when `unit` is 0.
constexpr uint64_t roundDown(uint64_t value, uint64_t unit) { return unit != 0 ? value - value % unit : value; }
constexpr uint64_t roundUp(uint64_t value, uint64_t unit) {
  return unit != 0 ? roundDown(saturatingAdd(value, unit - 1), unit) : value;
}

}  // namespace sarn
