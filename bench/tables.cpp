/*
 * Turns measured results into Markdown tables on standard output. printTables writes the times
 * first, then the ratios, whose rows feed one running geometric mean per task, so the row of means
 * has to follow the last ratio row. The cost per sample and the bytes read per seek come after. A
 * row is printed in pieces: startRow opens it with the clip's title, and the caller adds the cells
 * and the newline, so the cells must match the hand-written header in number and order.
 */
#include "tables.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <utility>

namespace bench {
namespace {

// The headers in printTables spell out this same order by hand, so the two must change together.
constexpr std::array kColumns{kAllSamples, kSeeks, kFirstSample};

// Sums logarithms instead of multiplying, so a long run of values cannot overflow a product.
// Ratios of 2 and 0.5 have logarithms that cancel, and the mean is 1.00, where an arithmetic mean
// would give 1.25.
class GeometricMean {
 public:
  // The value must be above zero, since a logarithm of zero would turn the sum into minus
  // infinity. printRatios adds a ratio only when both times are positive.
  void add(double value) {
    m_logSum += std::log(value);
    ++m_count;
  }

  void printCell() const {
    if (m_count == 0) std::printf(" - |");
    if (m_count != 0) std::printf(" **%.2f** (of %d) |", std::exp(m_logSum / m_count), m_count);
  }

 private:
  double m_logSum = 0;
  int m_count = 0;
};

// A time of zero means that the task was not measured. One of the two readers is enough, so a row
// can show 0.000 for the other.
bool wasTimed(const Result& result, Task task) {
  return result.figures[kLibrary].seconds[task] > 0 || result.figures[kAvformat].seconds[task] > 0;
}

double mebibytes(int64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

void startRow(const Result& result) { std::printf("| %s |", std::string(result.container->title).c_str()); }

void printTimes(const Result& result) {
  // The binding goes by position, so these names hold only while the order of the figures agrees
  // with kLibrary and kAvformat, by which other functions index them.
  const auto& [library, avformat, bare] = result.figures;
  startRow(result);
  for (const Task task : kColumns) {
    if (wasTimed(result, task)) {
      std::printf(" %.3f / %.3f / %.3f |", library.seconds[task] * 1e3, avformat.seconds[task] * 1e3,
                  bare.seconds[task] * 1e3);
    } else {
      std::printf(" - |");
    }
  }
  std::printf(" %" PRId64 " / %" PRId64 " | %.2f / %.2f |\n", library.samples, avformat.samples,
              mebibytes(library.bytes), mebibytes(avformat.bytes));
}

void printRatios(const Result& result, std::array<GeometricMean, kTaskCount>& means) {
  const auto& [library, avformat, bare] = result.figures;
  startRow(result);
  for (const Task task : kColumns) {
    if (library.seconds[task] > 0 && avformat.seconds[task] > 0) {
      // Above 1 the library was faster: 30 ms against its 10 ms gives 3.00.
      const double ratio = avformat.seconds[task] / library.seconds[task];
      means[task].add(ratio);
      std::printf(" %.2f |", ratio);
    } else {
      std::printf(" - |");
    }
  }
  // Guards the division by the number of samples. The other branch prints two dashes, so the row
  // keeps its number of cells.
  if (library.samples != 0) {
    std::printf(" %.2f / %.2f | %.4f (%" PRId64 ") |", mebibytes(library.peakHeapBytes),
                mebibytes(avformat.peakHeapBytes),
                static_cast<double>(library.readingAllocations) / static_cast<double>(library.samples),
                library.readingAllocations);
  } else {
    std::printf(" - | - |");
  }
  std::printf(" %s |\n", result.remark.c_str());
}

void printSeekReads(std::span<const Result> results, int seekCount) {
  std::printf(
      "\nKiB read per seek, from the open through %d seeks and the sample after each: library / libavformat.\n\n"
      "| clip | KiB per seek |\n|---|--:|\n",
      seekCount);
  for (const Result& result : results) {
    const auto perSeek = [&](const Figures& figures) {
      // The cast comes first so that no fraction is lost: 5,120,000 bytes over 50 seeks are 100
      // KiB each.
      return static_cast<double>(figures.seekingBytesRead) / 1024 / seekCount;
    };
    if (!wasTimed(result, kSeeks)) continue;
    startRow(result);
    std::printf(" %.0f / %.0f |\n", perSeek(result.figures[kLibrary]), perSeek(result.figures[kAvformat]));
  }
}

void printPerSample(std::span<const Result> results) {
  const auto perSample = [](double seconds, int64_t samples) { return seconds * 1e9 / static_cast<double>(samples); };
  bool first = true;
  for (const Result& result : results) {
    const Figures& library = result.figures[kLibrary];
    if (result.loopSeconds == 0 || result.loopSamples == 0 || library.seconds[kAllSamples] == 0) continue;
    // The heading waits for the first clip that has a row, so without such a clip no empty table
    // appears.
    if (std::exchange(first, false)) {
      std::printf(
          "\nNanoseconds per sample, reading all: the library, and a plain loop that finds each frame, copies it and "
          "fills a small record.\n\n| clip | library | plain loop | library / loop |\n|---|--:|--:|--:|\n");
    }
    const double ours = perSample(library.seconds[kAllSamples], library.samples);
    const double loop = perSample(result.loopSeconds, result.loopSamples);
    startRow(result);
    std::printf(" %.0f | %.0f | %.2f |\n", ours, loop, ours / loop);
  }
}

}  // namespace

void printTables(std::span<const Result> results, int clipSeconds, int rounds) {
  std::printf(
      "Clips of %d s. Milliseconds of CPU time from open to close, best of %d: library / libavformat / read().\n\n"
      "| clip | all samples | 50 seeks | first sample | samples | MiB delivered |\n"
      "|---|--:|--:|--:|--:|--:|\n",
      clipSeconds, rounds);
  for (const Result& result : results) {
    // A clip without samples is left out here but still gets a row among the ratios, where its
    // remark is shown.
    if (result.figures[kLibrary].samples != 0) printTimes(result);
  }

  std::printf(
      "\nTimes as fast as libavformat. Heap: library / libavformat. Allocations: the library's, after the first sample."
      "\n\n"
      "| clip | all samples | 50 seeks | first sample | peak heap, MiB | allocations per sample (in all) | remark |\n"
      "|---|--:|--:|--:|--:|--:|---|\n");
  std::array<GeometricMean, kTaskCount> means;
  for (const Result& result : results) printRatios(result, means);
  std::printf("| **geometric mean** |");
  for (const Task task : kColumns) means[task].printCell();
  // Three empty cells, for the peak heap, the allocations and the remark.
  std::printf(" | | |\n");
  printPerSample(results);
  printSeekReads(results, kSeekCount);
}

}  // namespace bench
