/*
 * Times the contenders on one clip, but only for tasks where the library and libavformat did
 * comparable work. rehearse does every task once per demuxer and collects heap, read and sample
 * figures, and objection judges the outcome. The remaining tasks are registered with Google
 * Benchmark, which repeats perform and passes its runs to BestTimes. That reporter writes the
 * least time straight into the Result through pointers. The registered bodies refer to the clip
 * and the demuxers, so measure runs and clears them before it returns.
 */
#include "measure.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include "demuxers.h"
#include "heap.h"

namespace bench {
namespace {

constexpr int64_t kSeekToleranceMs = 6000;
// Start codes, parameter sets and frame headers make honest totals differ a little.
constexpr int64_t kTolerancePercent = 3;
constexpr double kLeastSecondsPerRound = 0.02;

// Indexed by Contender, and the next table by Task, so both must keep the order of their enums.
constexpr std::array<const char*, kContenderCount> kContenderNames{"the library", "libavformat", "read()"};
constexpr std::array<const char*, kTaskCount> kTaskNames{"first", "all", "seeks"};

/// What a contender delivered.
struct Work {
  bool opened = false;
  int64_t samples = 0;
  int64_t bytes = 0;

  void add(const Sample& sample) {
    ++samples;
    bytes += sample.bytes;
  }
};

/// Jumps back and forth over the clip, and never to the same place twice.
int64_t seekTargetMs(const Clip& clip, int index) {
  // 53 is prime and index + 1 stays below it, so the remainders are all different and none is 0.
  // In a clip of 600 seconds the first targets are 344444, 100000 and 444444 ms. The largest
  // remainder, 52 of 54 parts, still lies before the end.
  constexpr int kStride = 31;
  constexpr int kPlaces = 53;
  return int64_t{clip.seconds} * 1000 * ((index + 1) * kStride % kPlaces) / (kPlaces + 1);
}

/// Counts only the seeks that land near their target.
void seekAbout(Demuxer& demuxer, const Clip& clip, Work& work) {
  constexpr int kVorbisHeaders = 3;
  for (int index = 0; index < kSeekCount; ++index) {
    const int64_t target = seekTargetMs(clip, index);
    auto sample = demuxer.seek(target) ? demuxer.nextOfMainTrack() : std::nullopt;
    // The library delivers Vorbis's headers first, at time 0, even after a seek.
    for (int n = 0; n < kVorbisHeaders && sample && sample->timeMs == 0; ++n) sample = demuxer.nextOfMainTrack();
    // An unknown time is accepted, since read() has none to offer. Otherwise a target of 100000 ms
    // accepts samples from 94000 to 106000 ms.
    if (sample && (sample->timeMs < 0 || std::abs(sample->timeMs - target) <= kSeekToleranceMs)) work.add(*sample);
  }
}

// The time from open to close is what gets measured. A failed open is closed too, so the same
// demuxer can be opened again in the next iteration.
Work perform(Task task, Demuxer& demuxer, const Clip& clip) {
  Work work{.opened = demuxer.open(clip, task == kSeeks)};
  if (work.opened && task == kFirstSample) {
    if (const auto sample = demuxer.nextOfMainTrack()) work.add(*sample);
  } else if (work.opened && task == kAllSamples) {
    while (const auto sample = demuxer.next()) work.add(*sample);
  } else if (work.opened) {
    seekAbout(demuxer, clip, work);
  }
  demuxer.close();
  return work;
}

using TaskWork = std::array<Work, kTaskCount>;

/// What this process has read through the system's calls so far.
int64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  for (std::string field; io >> field;) {
    int64_t value = 0;
    io >> value;
    // rchar counts what read calls returned, even from the page cache, so the figure holds for a
    // clip that is already cached.
    if (field == "rchar:") return value;
  }
  return 0;
}

/// Does every task once, untimed. That also brings the clip into the page cache.
TaskWork rehearse(Demuxer& demuxer, const Clip& clip, Figures& figures) {
  TaskWork work;
  std::array<int64_t, kTaskCount> allocations{};
  for (const Task task : {kFirstSample, kAllSamples, kSeeks}) {
    // A fresh watch for each task, destroyed before the next one is made, because only one can be
    // registered at a time.
    HeapWatch heap;
    const int64_t readBefore = bytesReadSoFar();
    work[task] = perform(task, demuxer, clip);
    if (task == kSeeks) figures.seekingBytesRead = bytesReadSoFar() - readBefore;
    allocations[task] = heap.allocations();
    figures.peakHeapBytes = std::max(figures.peakHeapBytes, heap.peakBytes());
  }
  figures.samples = work[kAllSamples].samples;
  figures.bytes = work[kAllSamples].bytes;
  // Both counts include the open, the close and the stream in bytesReadSoFar, so the subtraction
  // leaves what reading on costs: 1040 less 40 gives 1000.
  figures.readingAllocations = std::max<int64_t>(0, allocations[kAllSamples] - allocations[kFirstSample]);
  return work;
}

bool isNear(int64_t value, int64_t reference) {
  // Multiplying avoids a rounding division. With a reference of 1000, values from 970 to 1030
  // pass; with a reference of 0, only 0 does.
  return std::abs(value - reference) * 100 <= reference * kTolerancePercent;
}

/// Why the two demuxers' times for a task cannot be compared, or nothing.
std::string objection(Task task, const Clip& clip, const std::array<TaskWork, kContenderCount>& work) {
  // read() is left out because its samples are blocks of the file.
  for (const Contender contender : {kLibrary, kAvformat}) {
    const Work& done = work[contender][task];
    const std::string name = kContenderNames[contender];
    if (!done.opened) return name + " cannot open the clip";
    if (task == kSeeks && done.samples != kSeekCount) {
      return name + " missed " + std::to_string(kSeekCount - done.samples) + " seeks";
    }
    if (done.samples == 0) return name + " delivered no sample";
  }
  if (task != kAllSamples) return {};
  const Work& ours = work[kLibrary][task];
  const Work& theirs = work[kAvformat][task];
  // Sample counts matter only where the library was asked for single frames; elsewhere it may
  // return runs of frames, so the bytes alone decide.
  if (isNear(ours.bytes, theirs.bytes) && (!clip.container.has(kByFrame) || isNear(ours.samples, theirs.samples)))
    return {};
  const auto total = [](const Work& done) {
    return std::to_string(done.bytes) + " bytes in " + std::to_string(done.samples) + " samples";
  };
  return "the library delivered " + total(ours) + ", libavformat " + total(theirs);
}

/// Keeps each benchmark's least CPU time: a busy machine only ever adds to it.
class BestTimes final : public benchmark::BenchmarkReporter {
 public:
  // The double must stay in place until the runs are over, and must start at 0, which ReportRuns
  // takes as no time yet.
  void keep(const std::string& name, double& seconds) { m_places[name] = &seconds; }

  bool ReportContext(const Context& /*context*/) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Repetitions also produce aggregates such as the mean, which are no times of a single run.
      if (run.run_type != Run::RT_Iteration) continue;
      // The accumulated time covers all iterations: 0.02 s over 40 of them makes 0.0005 s each.
      const double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
      // function_name is the name as registered, without the suffixes that the library adds for
      // settings such as repetitions, so it matches the key given to keep.
      double& best = *m_places.at(run.run_name.function_name);
      if (best == 0 || seconds < best) best = seconds;
    }
  }

 private:
  std::map<std::string, double*> m_places;
};

void registerTask(const std::string& name, Task task, Demuxer& demuxer, const Clip& clip, int rounds) {
  const auto body = [task, &demuxer, &clip](benchmark::State& state) {
    for ([[maybe_unused]] const auto iteration : state) benchmark::DoNotOptimize(perform(task, demuxer, clip));
  };
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): the registry owns it
  benchmark::RegisterBenchmark(name.c_str(), body)->MinTime(kLeastSecondsPerRound)->Repetitions(rounds);
}

}  // namespace

Result measure(const Clip& clip, int rounds) {
  // The order must be that of Contender, as the index picks both the demuxer and its figures.
  const std::array demuxers{makeLibraryDemuxer(), makeAvformatDemuxer(), makeBareReader()};
  Result result{&clip.container};
  std::array<TaskWork, kContenderCount> work;
  for (size_t who = 0; who < kContenderCount; ++who) work[who] = rehearse(*demuxers[who], clip, result.figures[who]);

  BestTimes best;
  for (const Task task : {kFirstSample, kAllSamples, kSeeks}) {
    if (const std::string reason = objection(task, clip, work); !reason.empty()) {
      result.remark += (result.remark.empty() ? "" : "; ") + reason;
      // If even the first sample fails, the other tasks mean nothing. This task comes first, so no
      // benchmark is registered yet.
      if (task == kFirstSample) return result;
      continue;
    }
    for (size_t who = 0; who < kContenderCount; ++who) {
      const std::string name = std::string(clip.container.key) + "/" + kTaskNames[task] + "/" + kContenderNames[who];
      best.keep(name, result.figures[who].seconds[task]);
      registerTask(name, task, *demuxers[who], clip, rounds);
    }
  }
  const auto loop = makePlainLoop(clip.container);
  if (loop && result.remark.empty()) {
    Figures figures;
    // This warms up the loop like the other demuxers, but only its sample count is kept.
    const Work done = rehearse(*loop, clip, figures)[kAllSamples];
    result.loopSamples = done.samples;
    const std::string name = std::string(clip.container.key) + "/all/a plain loop";
    best.keep(name, result.loopSeconds);
    registerTask(name, kAllSamples, *loop, clip, rounds);
  }
  benchmark::RunSpecifiedBenchmarks(&best);
  // Without this, the next clip would run these benchmarks again, with references to demuxers that
  // are gone.
  benchmark::ClearRegisteredBenchmarks();
  return result;
}

}  // namespace bench
