#include <gtest/gtest.h>

#include <random>

#include "timescale.h"

namespace sarn::test {
namespace {

// The division by a multiply must agree with the processor's at every timescale and at the edges of each: the
// multiples of the divisor and their neighbours, and the largest dividends.
TEST(Timescale, DividesAsTheProcessorDoes) {
  std::mt19937_64 lots(27);
  // Common timescales, and the edges of the range.
  std::vector<uint32_t> divisors = {1,    2,    3,     7,     10,    25,    30,    600,
                                    1000, 1001, 12800, 44100, 48000, 90000, 96000, 1000000};
  divisors.insert(divisors.end(), {1U << 20, (1U << 31) - 1, 1U << 31, (1U << 31) + 1, UINT32_MAX - 1, UINT32_MAX});
  for (int i = 0; i < 200; ++i) divisors.push_back(static_cast<uint32_t>(lots() >> (lots() % 32)) | 1U);
  for (const uint32_t divisor : divisors) {
    const Timescale scale(divisor);
    const uint64_t lastMultiple = UINT64_MAX / divisor * divisor;
    std::vector<uint64_t> values = {0, 1, divisor - 1ULL, divisor, divisor + 1ULL, lastMultiple, lastMultiple - 1};
    values.insert(values.end(), {UINT64_MAX, UINT64_MAX - 1, uint64_t{1} << 63});
    for (int i = 0; i < 300; ++i) {
      const uint64_t value = lots() >> (lots() % 64);
      values.insert(values.end(), {value, value / divisor * divisor, value / divisor * divisor - 1});
    }
    for (const uint64_t value : values) ASSERT_EQ(scale.divide(value), value / divisor) << value << " / " << divisor;
  }
}

TEST(Timescale, GivesMicrosecondsAsTheRescaleDoes) {
  struct Case {
    uint32_t timescale;
    uint64_t ticks, microseconds;
  };
  for (const auto& [timescale, ticks, microseconds] : {
           Case{0, 12345, 12345},      // no timescale leaves the count
           Case{1000, 1234, 1234000},  // milliseconds
           Case{1000000, 1234, 1234},  // microseconds
           Case{48000, 1024, 21333},   // rounded down
           Case{90000, 3003, 33366}, Case{1, 7, 7000000},
           Case{90000, UINT64_MAX / 1000000 + 1, 204963823041222},  // the product passes 64 bits
           Case{7, UINT64_MAX, UINT64_MAX},                         // saturated
       }) {
    EXPECT_EQ(Timescale(timescale).microseconds(ticks), microseconds) << ticks << " at " << timescale;
  }
}

}  // namespace
}  // namespace sarn::test
