// Hostile clips, by every road: bounded memory, bounded time, and a sound answer.
#include <algorithm>
#include <ctime>
#include <ostream>

#include "sarnosal.h"
#include "support/playback.h"

namespace sarn::test {

std::ostream& operator<<(std::ostream& out, const HostileClip& clip) { return out << clip.name; }

namespace {

constexpr double kMostOpenSeconds = 2;
constexpr size_t kDownloadStep = 4096;
// The clip comes in this many steps at most, and in steps small enough that the header of a clip of a few hundred bytes
// comes before the rest.
constexpr size_t kUnsizedDownloadSteps = 64;
constexpr size_t kLeastUnsizedDownloadStep = 64;

struct Road {
  const char* name;
  std::function<bool(Client&)> open;
};

void tryRoad(const HostileClip& row, const Road& road) {
  SCOPED_TRACE(road.name);
  Client client;
  SARN_Test_RestartHeapPeak();
  const uint64_t heapBefore = SARN_Test_HeapPeak();
  const std::clock_t start = std::clock();
  const bool opened = road.open(client);
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  EXPECT_LE(seconds, kMostOpenSeconds);
  row.check(client, opened);
  EXPECT_LE(SARN_Test_HeapPeak() - heapBefore, row.mostHeapBytes);
}

}  // namespace

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Hostile);

TEST_P(Hostile, OpensWithinItsBudgetAndTimeByEveryRoad) {
  const HostileClip& row = GetParam();
  // The bound is on processor time; a parser that waits for data sleeps.
  SARN_Test_SkipSleeps(true);
  if (row.buildFile) {
    const std::string path = row.buildFile();
    tryRoad(row, {"by name", [&](Client& client) { return client.openFile(path); }});
    return;
  }
  const Bytes clip = row.build();
  const std::string path = writeClip(row.name, clip);
  tryRoad(row, {"by name", [&](Client& client) { return client.openFile(path); }});
  tryRoad(row, {"by port", [&](Client& client) { return client.open(clip); }});
  MemoryPort unsized(clip, {.knownLength = false});
  tryRoad(row, {"by a port that tells no length", [&](Client& client) { return client.open(unsized); }});
  MemoryPort download(clip, {.arrived = 0, .trickle = kDownloadStep});
  tryRoad(row, {"while downloading", [&](Client& client) {
                  // The trickle may bring the last bytes during an attempt that then runs short of time to wait.
                  client.onUnderrun = [&download, forgiven = 2]() mutable {
                    return download.advance(kDownloadStep) || forgiven-- > 0;
                  };
                  return client.open(download);
                }});
  // What the clip holds is known only once all of it has come, after the open: answers must follow it then.
  const size_t step = std::max(kLeastUnsizedDownloadStep, clip.size() / kUnsizedDownloadSteps);
  MemoryPort unsizedDownload(clip, {.arrived = 0, .trickle = step, .knownLength = false, .streaming = true});
  tryRoad(row, {"while downloading through a port that tells no length", [&](Client& client) {
                  client.onUnderrun = [&unsizedDownload, step] { return unsizedDownload.advance(step); };
                  const bool opened = client.open(unsizedDownload);
                  unsizedDownload.advance();
                  return opened;
                }});

  // The fuzzer starts from the head of each, which holds what makes the clip hostile.
  Client client;
  client.openFile(path);
  saveSeed(slice(clip, 0, kMaxSeedSize), client.format());
}

}  // namespace sarn::test
