#pragma once

#include <cstdint>

namespace sarn {

/// How a clip without an index is divided into buckets of equal time, which fill as it is read.
struct CoarseIndexShape {
  uint64_t step = 0;  // in the unit of the duration
  uint32_t buckets = 0;
};

constexpr CoarseIndexShape coarseIndexShape(uint64_t duration) {
  constexpr uint64_t kLeastStep = 500;
  constexpr uint32_t kMostBuckets = 1000;
  if (duration / kLeastStep < kMostBuckets) return {kLeastStep, static_cast<uint32_t>(duration / kLeastStep + 1)};
  return {duration / kMostBuckets, kMostBuckets};
}

}  // namespace sarn
