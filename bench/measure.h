// Measures the contenders on one clip.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "clips.h"

namespace bench {

constexpr int kSeekCount = 50;

enum Contender : size_t { kLibrary, kAvformat, kBareRead, kContenderCount };
enum Task : size_t { kFirstSample, kAllSamples, kSeeks, kTaskCount };

struct Figures {
  /// CPU time from open to close, the best of all rounds. 0 when the task was not done properly.
  std::array<double, kTaskCount> seconds{};
  int64_t samples = 0;
  int64_t bytes = 0;
  int64_t peakHeapBytes = 0;       ///< over all tasks
  int64_t readingAllocations = 0;  ///< those of reading all samples, beyond those of reading the first
  int64_t seekingBytesRead = 0;    ///< by the system's reads, from the open through all seeks to the close
};

struct Result {
  const Container* container;
  std::array<Figures, kContenderCount> figures{};
  std::string remark;  ///< why figures are missing
  /// Reading all samples in a plain loop, where the container has one.
  double loopSeconds = 0;
  int64_t loopSamples = 0;
};

Result measure(const Clip& clip, int rounds);

}  // namespace bench
