// The playback trial: memory runs out, the port fails, threads collide.
#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "sarnosal.h"
#include "support/trial.h"

namespace sarn::test {
namespace {

using namespace std::chrono_literals;

// Of `count` operations, those to fail: all, or the first few and a spread of the rest.
std::vector<uint64_t> faultPoints(const Trial& trial, uint64_t count) {
  constexpr uint64_t kFew = 16;
  std::vector<uint64_t> points;
  // The first 16 operations are all taken, then about 16 more at even steps, so a long clip costs
  // no more runs than a short one. With count 100 the step is 1 + 100 / 16 = 7, giving 1 to 16,
  // then 23, 30 and on to 100. A count of 0 gives no points.
  for (uint64_t nth = 1; nth <= count; nth += trial.has(kEveryFault) || nth < kFew ? 1 : 1 + count / kFew) {
    points.push_back(nth);
  }
  return points;
}

// The answers are dropped: the calls are here to run under a fault or beside other threads, and
// what is read afterwards shows whether they did harm.
void queryEverything(Client& client) {
  uint64_t number = 0;
  for (const Track& track : client.tracks()) {
    client.formatBlock(track.id);
    client->GetTrackMaxFrameBufferSize(track.id);
    client->GetTrackMediaDuration(track.id);
    client->GetMediaCurrentPosition(track.id);
    client->GetBufferedDuration(track.id, &number);
  }
  for (const auto item : {FILE_SOURCE_MD_TITLE, FILE_SOURCE_MD_ARTIST, FILE_SOURCE_MD_ALBUM_ART}) {
    client.metadataBytes(item);
  }
  client->GetClipDuration();
  client->GetOffsetForTime(1000, &number);
  client->IsSeekDenied();
  client->IsDRMProtection();
}

// Opens, queries, reads, seeks and closes while a fault waits to strike. Whatever is delivered must be right, and a
// clean end must be the true one.
class FaultRun {
 public:
  // kMustRecover wants the open to succeed and every first reading to reach its end. kMayFail lets
  // either stop early, but the bytes delivered are compared all the same.
  enum Demand { kMayFail, kMustRecover };
  // Construction plays the clip once itself to learn the bytes after a seek, so it has to come
  // before a fault is armed or allocations are counted.
  explicit FaultRun(const Trial& trial) : m_trial(trial), m_tracks(trial.selectedTracks()) {
    for (const StraightTrack* track : m_tracks) m_contents.push_back(trial.comparable(*track, track->reading).joined());
    if (!trial.has(kUnseekable)) m_afterSeek = readAfterSeekWithoutFault();
  }

  // The client lives only within this call, so a caller may compare live allocations before and
  // after it. Nothing in the run changes, and one run serves many faults.
  void play(MemoryPort& port, Demand demand, Client::Mode mode = Client::kSync) const {
    Client client(mode);
    // Four under-runs are answered with true and the fifth with false, which keeps a source that
    // never recovers from being retried for ever.
    client.onUnderrun = [&port, left = 4]() mutable {
      port.failRead(0);
      return left-- > 0;
    };
    if (!client.open(port, m_trial.expected.hint)) {
      EXPECT_EQ(demand, kMayFail) << "the open gives " << client.outcome();
      return;
    }
    queryEverything(client);
    // Holds indexes and not tracks, since m_contents and m_afterSeek are ordered as m_tracks is.
    std::vector<size_t> ready;
    for (size_t n = 0; n < m_tracks.size(); ++n) {
      if (m_trial.prepare(client, *m_tracks[n])) ready.push_back(n);
    }
    // A fault may fail the open, but an open that succeeds has lost no track to it.
    EXPECT_EQ(ready.size(), m_tracks.size()) << "a track is missing";
    for (const size_t n : ready) readFromStart(client, n, demand);
    // The seek comes after every track was read, the same order as in readAfterSeekWithoutFault,
    // or the two results could not be compared. A seek that fails ends the play without an error.
    if (m_trial.has(kUnseekable) || !seekAsFarAsTheFaultAllows(client)) return;
    for (const size_t n : ready) readAfterSeek(client, n);
  }

 private:
  // Two thirds of the duration, from microseconds to milliseconds: 9,000,000 us gives 6000 ms.
  int64_t seekTargetMs() const { return static_cast<int64_t>(m_trial.expected.durationUs * 2 / 3000); }

  // An under-run is retried, as a player would once more data has come.
  static bool seekUntilLanded(Client& client, int64_t timeMs) {
    for (int tries = 0; tries < 4; ++tries) {
      if (client.seek(timeMs)) return true;
      if (client.outcome() != FILE_SOURCE_SEEK_UNDERRUN) return false;
    }
    return false;
  }
  bool seekAsFarAsTheFaultAllows(Client& client) const { return seekUntilLanded(client, seekTargetMs()); }

  // Gives one entry per track, or none at all if the open, a track or the seek fails.
  // readAfterSeek tells the two apart by the size.
  std::vector<Bytes> readAfterSeekWithoutFault() const {
    MemoryPort port(m_trial.expected.bytes);
    Client client;
    std::vector<Bytes> contents;
    if (!client.open(port, m_trial.expected.hint)) return contents;
    queryEverything(client);
    for (const StraightTrack* track : m_tracks) {
      if (!m_trial.prepare(client, *track)) return {};
      client.readAll(track->id);
    }
    if (!seekUntilLanded(client, seekTargetMs())) return {};
    for (const StraightTrack* track : m_tracks) contents.push_back(readOn(client, *track).joined());
    return contents;
  }

  // A read that fails, for the source or for memory, consumes nothing, so it is repeated once.
  Reading readOn(Client& client, const StraightTrack& track) const {
    // The samples of both attempts are joined before they are made comparable, so a sample lost or
    // given twice around the failure shows as a difference. The end is that of the last attempt.
    Reading reading = client.readAll(track.id);
    if (reading.end == FILE_SOURCE_DATA_ERROR || reading.end == FILE_SOURCE_DATA_MALLOC_FAILED) {
      const Reading more = client.readAll(track.id);
      reading.samples.insert(reading.samples.end(), more.samples.begin(), more.samples.end());
      reading.end = more.end;
    }
    return m_trial.comparable(track, reading);
  }

  // With 100 bytes expected, 60 correct ones pass if the reading stopped with an error under
  // kMayFail, but not if it claimed the end.
  void readFromStart(Client& client, size_t n, Demand demand) const {
    const Reading reading = readOn(client, *m_tracks[n]);
    const bool ended = reading.end == FILE_SOURCE_DATA_END;
    EXPECT_TRUE(ended || demand == kMayFail) << "track " << m_tracks[n]->id << " stops with status " << reading.end;
    EXPECT_TRUE((ended ? sameBytes : isHeadOf)(reading.joined(), m_contents[n])) << "track " << m_tracks[n]->id;
  }

  // A seek that completes has moved every track where it moves them without the fault.
  void readAfterSeek(Client& client, size_t n) const {
    const Reading reading = readOn(client, *m_tracks[n]);
    const bool ended = reading.end == FILE_SOURCE_DATA_END;
    // With no faultless seek to compare with, a finished reading need only be some tail of the
    // track, and an unfinished one is not compared.
    if (m_afterSeek.size() != m_tracks.size()) {
      EXPECT_TRUE(!ended || isTailOf(reading.joined(), m_contents[n])) << "track " << m_tracks[n]->id;
      return;
    }
    EXPECT_TRUE((ended ? sameBytes : isHeadOf)(reading.joined(), m_afterSeek[n]))
        << "track " << m_tracks[n]->id << " after the seek";
  }

  const Trial& m_trial;
  // Declared ahead of the two vectors below because members are initialised in this order and both
  // are filled from it.
  const std::vector<const StraightTrack*> m_tracks;
  std::vector<Bytes> m_contents;
  std::vector<Bytes> m_afterSeek;  // each track's bytes after the seek, without a fault
};

void failPortReads(const Trial& trial, MemoryPort::Status status, FaultRun::Demand demand) {
  SARN_Test_SkipSleeps(true);
  const FaultRun run(trial);
  MemoryPort sound(trial.expected.bytes);
  // The play without a fault must succeed in full, and its number of reads sets the range of
  // faults to try.
  run.play(sound, FaultRun::kMustRecover);
  for (const uint64_t nth : faultPoints(trial, sound.readCount())) {
    if (testing::Test::HasFailure()) return;
    SCOPED_TRACE("port read " + std::to_string(nth) + " of " + std::to_string(sound.readCount()));
    // A fresh port for each fault starts the count of reads anew, so nth means the same read as in
    // the sound play.
    MemoryPort port(trial.expected.bytes);
    port.failRead(nth, status);
    run.play(port, demand);
  }
}

TEST_P(Playback, SurvivesAFailedAllocation) {
  const Trial trial(GetParam());
  const FaultRun run(trial);
  MemoryPort port(trial.expected.bytes);
  const int64_t live = SARN_Test_LiveAllocations();
  const uint64_t before = SARN_Test_AllocationCount();
  run.play(port, FaultRun::kMustRecover, Client::kAsync);
  // The difference is taken once, before the loop, so the plays inside do not stretch it. A count
  // going from 500 to 740 gives faults among allocations 1 to 240.
  for (const uint64_t nth : faultPoints(trial, SARN_Test_AllocationCount() - before)) {
    if (HasFailure()) return;
    SCOPED_TRACE("allocation " + std::to_string(nth));
    SARN_Test_FailAllocation(nth);
    run.play(port, FaultRun::kMayFail, Client::kAsync);
    EXPECT_EQ(SARN_Test_LiveAllocations(), live);
  }
}

TEST_P(Playback, SurvivesAFailedPortRead) {
  failPortReads(Trial(GetParam()), MemoryPort::kFailure, FaultRun::kMayFail);
}

TEST_P(Playback, GoesOnAfterAnUnderrun) {
  const Trial trial(GetParam());
  failPortReads(trial, MemoryPort::kDataNotAvailable,
                trial.has(kNoDownload) ? FaultRun::kMayFail : FaultRun::kMustRecover);
}

TEST_P(Playback, ClosesWhileDataNeverComes) {
  const Trial trial(GetParam());
  const size_t size = trial.expected.bytes.size();
  // A clip of 10,000 bytes is stopped at 0, 40, 1100 and 5000 bytes, one of 2000 at 0, 40, 500 and
  // 1000.
  for (const size_t arrived : {size_t{0}, size_t{40}, std::min<size_t>(size / 4, 1100), size / 2}) {
    MemoryPort port(trial.expected.bytes, {.arrived = arrived});
    Client client(Client::kAsync);
    // Success is required even when no byte has arrived, so it tells only that the open has begun.
    ASSERT_EQ(client->OpenFile(&port, trial.expected.hint), FILE_SOURCE_SUCCESS);
    std::this_thread::sleep_for(25ms);
    // Declared after the client, so it is joined before the client goes. The close must therefore
    // also release a read that is waiting, or the join never returns.
    const std::jthread reader([&] {
      for (const Track& track : client.tracks()) client.readAll(track.id);
    });
    std::this_thread::sleep_for(5ms);
    const auto start = std::chrono::steady_clock::now();
    client->CloseFile();
    EXPECT_LT((std::chrono::steady_clock::now() - start) / 1ms, 1000) << "with " << arrived << " bytes";
  }
}

TEST_P(Playback, ReadsItsMediaTypesInParallel) {
  const Trial trial(GetParam());
  if (trial.selectedTracks().size() < 2) return;
  Client client;
  ASSERT_TRUE(client.openFile(trial.path, trial.expected.hint));
  for (const StraightTrack* track : trial.selectedTracks()) ASSERT_TRUE(trial.prepare(client, *track));
  std::vector<std::jthread> readers;
  for (const StraightTrack* track : trial.selectedTracks()) {
    // The track is captured by value because the loop variable changes while the thread runs.
    readers.emplace_back([&, track] { EXPECT_TRUE(sameContent(client.readAll(track->id), *track)); });
  }
}

// Reads each media type on a thread of its own while one thread queries and one seeks, and closes in the midst of it.
void playOnThreads(const Trial& trial, uint32_t seed) {
  MemoryPort port(trial.expected.bytes);
  // Seeds 0 to 3 give asynchronous by port, asynchronous by name, synchronous by port and
  // asynchronous by name.
  Client client(seed % 4 == 2 ? Client::kSync : Client::kAsync);
  // A first open is closed wherever it has got to, which must leave no trace on the second.
  client->OpenFile(&port, trial.expected.hint);
  std::this_thread::sleep_for(std::random_device()() % 500 * 1us);
  ASSERT_EQ(client->CloseFile(), FILE_SOURCE_SUCCESS);
  ASSERT_TRUE(seed % 2 == 0 ? client.open(port, trial.expected.hint)
                            : client.openFile(trial.path, trial.expected.hint));
  for (const StraightTrack* track : trial.selectedTracks()) ASSERT_TRUE(trial.prepare(client, *track));

  // Declared after the port and the client: its destructor asks each thread to stop and joins it
  // while both still exist.
  std::vector<std::jthread> threads;
  const auto repeat = [&](std::function<void()> step) {
    threads.emplace_back([step = std::move(step)](const std::stop_token& stop) {
      for (; !stop.stop_requested(); std::this_thread::sleep_for(100us)) step();
    });
  };
  for (const StraightTrack* track : trial.selectedTracks()) {
    const std::vector<Bytes> all = trial.comparable(*track, track->reading).payloads();
    // Seeks make the order of samples unpredictable, so each is only looked up among the known
    // payloads, and only where samples are whole units and seeking is possible.
    const bool checked = track->framed && !trial.has(kUnseekable);
    repeat([&, track, checked, known = std::set(all.begin(), all.end())] {
      for (const Sample& sample : trial.comparable(*track, client.readAll(track->id, 8)).samples) {
        EXPECT_TRUE(!checked || known.contains(sample.data))
            << "track " << track->id << " has no sample like " << sample;
      }
    });
  }
  repeat([&] { queryEverything(client); });
  repeat([&, random = std::mt19937(seed)]() mutable {
    // The target runs from 0 to the duration in milliseconds, both included: 2500 us gives 0, 1 or
    // 2. The added 1 also keeps the divisor above zero for a clip shorter than a millisecond.
    client->SeekAbsolutePosition(static_cast<int64_t>(random() % (trial.expected.durationUs / 1000 + 1)));
    std::this_thread::sleep_for(1ms);
  });
  std::this_thread::sleep_for(std::random_device()() % 40 * 1ms);
  // The threads are not yet asked to stop, so their calls fall before, during and after this
  // close.
  EXPECT_EQ(client->CloseFile(), FILE_SOURCE_SUCCESS);
}

TEST_P(Playback, ServesManyThreads) {
  const Trial trial(GetParam());
  std::vector<std::jthread> sources;
  // Each seed has a client and a port of its own, so what the threads of different seeds share is
  // the trial and the library's global state.
  for (uint32_t seed = 0; seed < (trial.has(kEveryFault) ? 16 : 4); ++seed) {
    sources.emplace_back([&trial, seed] { playOnThreads(trial, seed); });
  }
}

}  // namespace
}  // namespace sarn::test
