#include "windowpool.h"

#include <set>

#include "support/playback.h"

namespace sarn::test {
namespace {

constexpr uint64_t kWindow = WindowPool::kWindowSize;

/// Fills a blank window with the clip's bytes from `offset` on and lets it go; gives the memory that it took.
const uint8_t* fill(WindowPool& pool, uint64_t offset, bool playing = true) {
  const WindowPool::Lease blank = pool.takeBlank(offset, playing);
  EXPECT_TRUE(blank);
  if (!blank) return nullptr;
  blank.publish(offset, alignedFor(blank.storage(), offset).first(kWindow));
  return blank.storage().data();
}

/// Two readers of a pool whose eight windows the video reader has filled while the audio reader stood at the start.
struct FilledPool {
  FilledPool() {
    for (uint64_t window = 0; window < 8; ++window) {
      pool.noteReaderAt(video, window * kWindow);
      memory.push_back(fill(pool, window * kWindow));
    }
  }
  ~FilledPool() {
    pool.removeReader(video);
    pool.removeReader(audio);
  }

  WindowPool pool;
  const WindowPool::ReaderPlace video = pool.addReader();
  const WindowPool::ReaderPlace audio = pool.addReader();
  std::vector<const uint8_t*> memory;  // of each window
};

// In a fragment whose audio comes after its video, the audio reader stands ahead of the video reader, and the video
// reader's windows are of no use to anyone once it has passed them. It should fill again the window that it has just
// left, whose memory is still in the processor's cache, rather than go round all the pool's memory.
TEST(WindowPool, FillsAgainTheWindowThatEveryReaderPassedLast) {
  FilledPool filled;
  EXPECT_EQ(std::set(filled.memory.begin(), filled.memory.end()).size(), 8U);
  filled.pool.noteReaderAt(filled.audio, 40 * kWindow);
  for (uint64_t window = 8; window < 20; ++window) {
    filled.pool.noteReaderAt(filled.video, window * kWindow);
    EXPECT_EQ(fill(filled.pool, window * kWindow), filled.memory[7]) << window;
  }
}

// A seek may come back to what it passed over, and the oldest window goes first as long as it searches.
TEST(WindowPool, KeepsTheLatestWindowsForASearch) {
  FilledPool filled;
  filled.pool.noteReaderAt(filled.audio, 40 * kWindow);
  filled.pool.noteReaderAt(filled.video, 8 * kWindow);
  EXPECT_EQ(fill(filled.pool, 8 * kWindow, false), filled.memory[0]);
}

// A reader that lags behind still finds the windows that it has not reached.
TEST(WindowPool, KeepsTheWindowsThatAReaderBehindHasYetToReach) {
  FilledPool filled;
  WindowPool& pool = filled.pool;
  pool.noteReaderAt(filled.audio, 2 * kWindow);
  pool.noteReaderAt(filled.video, 8 * kWindow);
  EXPECT_EQ(fill(pool, 8 * kWindow), filled.memory[1]);
  for (uint64_t window = 2; window < 9; ++window) EXPECT_TRUE(pool.find(window * kWindow, kWindow)) << window;

  // Nor is anything taken for passed while a reader's place is not known.
  std::vector<WindowPool::ReaderPlace> more(8);
  for (WindowPool::ReaderPlace& place : more) place = pool.addReader();
  EXPECT_EQ(more.back(), WindowPool::kNoPlace);
  for (WindowPool::ReaderPlace place : more) pool.noteReaderAt(place, 100 * kWindow);
  pool.noteReaderAt(filled.audio, 9 * kWindow);
  pool.noteReaderAt(filled.video, 9 * kWindow);
  EXPECT_EQ(fill(pool, 9 * kWindow), filled.memory[2]) << "the oldest of those that a second reader has had";
  for (WindowPool::ReaderPlace place : more) pool.removeReader(place);
}

}  // namespace
}  // namespace sarn::test
