#include "clipreader.h"

#include <random>
#include <thread>

#include "datastream.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

Bytes copyOf(const ClipBytes& got) { return {got.bytes.begin(), got.bytes.end()}; }

TEST(ClipReader, GivesTheClipsBytesWhereverAndHoweverItIsAsked) {
  const Bytes clip = noise(400'000);
  const std::string path = writeClip("noise.bin", clip);
  const std::wstring name(path.begin(), path.end());
  MemoryPort whole(clip);
  MemoryPort awkward(clip, {.maxRead = 3001, .knownLength = false});
  for (const ClipSource& source : {ClipSource{.name = name.c_str()}, {.port = &whole}, {.port = &awkward}}) {
    WindowPool windows;
    ClipSource shared = source;
    shared.windows = &windows;
    std::array readers = {ClipReader(source), ClipReader(shared), ClipReader(shared)};
    std::mt19937 random(1);  // NOLINT(cert-msc32-c,cert-msc51-cpp): a failure must repeat
    size_t offset = 0;
    for (int step = 0; step < 1500; ++step) {
      const size_t size = random() % (step % 10 == 0 ? 150'000 : 3000);
      const std::array<size_t, 3> moves = {offset + random() % 3000, saturatingSub(offset, random() % 3000), random()};
      offset = moves[step / 20 % moves.size()] % (clip.size() + 100);
      ClipReader& reader = readers[random() % readers.size()];
      Bytes buffer(size);
      const ClipBytes got = random() % 2 == 0 ? reader.view(offset, size) : reader.read(offset, buffer);
      const Bytes expected = slice(clip, offset, size);
      ASSERT_TRUE(copyOf(got) == expected) << size << " bytes at " << offset;
      ASSERT_EQ(got.status, expected.size() == size ? PARSER_ErrorNone : PARSER_ErrorEndOfFile);
    }
  }
}

TEST(ClipReader, ReadersThatFollowEachOtherFetchTheClipOnce) {
  const Bytes clip = noise(3'000'000);
  MemoryPort port(clip);
  WindowPool windows;
  ClipReader leader({.port = &port, .windows = &windows});
  ClipReader follower({.port = &port, .windows = &windows});
  constexpr size_t kLag = 300'007;
  for (size_t offset = 0; offset < clip.size() - 188; offset += 188) {
    ASSERT_TRUE(leader.view(offset, 188));
    if (offset < kLag) continue;
    ASSERT_TRUE(copyOf(follower.view(offset - kLag, 188)) == slice(clip, offset - kLag, 188));
  }
  EXPECT_EQ(port.bytesDelivered(), clip.size());
}

// Each fragment of a fragmented clip holds its video and then its audio, and a player takes them by time: the audio
// reader reaches the fragment's end while the video reader is still behind it, and the video reader takes the audio's
// window when it gets there instead of reading those bytes again. A fragment spans more windows than the pool holds.
TEST(ClipReader, EndsAWindowWhereAnotherReadersWindowBegins) {
  constexpr size_t kVideoPackets = 70, kVideoPacket = 15'500, kAudioPackets = 50, kAudioPacket = 400;
  constexpr size_t kVideoPart = kVideoPackets * kVideoPacket;
  constexpr size_t kFragment = kVideoPart + kAudioPackets * kAudioPacket;
  const Bytes clip = noise(20 * kFragment);
  MemoryPort port(clip);
  WindowPool windows;
  ClipReader video({.port = &port, .windows = &windows});
  ClipReader audio({.port = &port, .windows = &windows});
  const auto take = [&](ClipReader& reader, uint64_t offset, size_t size) {
    Bytes buffer(size);
    ASSERT_TRUE(copyOf(reader.read(offset, buffer)) == slice(clip, offset, size)) << offset;
  };
  for (size_t fragment = 0; fragment < clip.size(); fragment += kFragment) {
    for (size_t packet = 0; packet < kVideoPackets; ++packet) {
      take(video, fragment + packet * kVideoPacket, kVideoPacket);
      for (size_t sound = packet * kAudioPackets / kVideoPackets; sound < (packet + 1) * kAudioPackets / kVideoPackets;
           ++sound) {
        take(audio, fragment + kVideoPart + sound * kAudioPacket, kAudioPacket);
      }
    }
  }
  EXPECT_LE(port.bytesDelivered(), clip.size() + kVideoPacket);
}

// A seek walks back from an estimate and then on, or lands where the other track's reader has just been: either way
// it reads, in windows that grow from small again, only a little more than it passes over.
TEST(ClipReader, StartsItsReadAheadSmallAfterAJumpOrATurn) {
  const Bytes clip = noise(1'000'000);
  const std::string path = writeClip("seeks.bin", clip);
  const std::wstring name(path.begin(), path.end());
  constexpr uint64_t kPacket = 3200;
  const auto heldEnd = [](ClipReader& reader, uint64_t offset) {
    return offset + reader.viewAtLeast(offset, 1).bytes.size();
  };
  const auto readOn = [&](ClipReader& reader, uint64_t from, uint64_t to) {
    for (uint64_t offset = from; offset < to; offset += kPacket) {
      ASSERT_TRUE(copyOf(reader.view(offset, kPacket)) == slice(clip, offset, kPacket)) << offset;
    }
  };
  WindowPool windows;
  ClipReader audio({.name = name.c_str(), .windows = &windows});
  ClipReader video({.name = name.c_str(), .windows = &windows});
  // Long enough a run for the read-ahead to reach its most.
  readOn(audio, 0, 400'000);

  constexpr uint64_t kLanding = 700'000;
  ASSERT_TRUE(video.view(kLanding, kPacket));
  const uint64_t videoEnd = heldEnd(video, kLanding);
  readOn(audio, kLanding, kLanding + 2 * kPacket);
  EXPECT_LE(heldEnd(audio, kLanding + kPacket) - videoEnd, 2 * kPacket);

  constexpr uint64_t kEstimate = 900'000;
  constexpr uint64_t kBack = 15;
  for (uint64_t packet = 0; packet <= kBack; ++packet) ASSERT_TRUE(video.view(kEstimate - packet * kPacket, kPacket));
  const uint64_t front = kEstimate + kPacket;
  const uint64_t passed = 20'000;
  readOn(video, kEstimate - kBack * kPacket, front + passed);
  EXPECT_LE(heldEnd(video, front + passed) - front, 2 * (passed + kPacket));
}

// A track's tables lie apart from its samples: reading their entries must leave the reader's window and read-ahead,
// so that the samples after them come from the window as before.
TEST(ClipReader, ReadsATableAsideWithoutLeavingItsWindow) {
  const Bytes clip = noise(1'000'000);
  const std::string path = writeClip("aside.bin", clip);
  const std::wstring name(path.begin(), path.end());
  WindowPool windows;
  ClipReader video({.name = name.c_str(), .windows = &windows});
  ClipReader audio({.name = name.c_str(), .windows = &windows});
  constexpr uint64_t kPacket = 3200;
  for (uint64_t offset = 0; offset < 400'000; offset += kPacket) ASSERT_TRUE(video.view(offset, kPacket));
  ASSERT_TRUE(audio.view(600'000, kPacket));
  const ClipBytes held = video.viewAtLeast(400'000, 1);
  ASSERT_GT(held.bytes.size(), kPacket);

  Bytes table(kPacket);
  for (const uint64_t offset : {uint64_t{900'000}, uint64_t{600'100}, uint64_t{400'500}, uint64_t{0}}) {
    ASSERT_TRUE(copyOf(video.readAside(offset, table)) == slice(clip, offset, kPacket)) << offset;
  }
  const ClipBytes tail = video.readAside(clip.size() - 100, table);
  EXPECT_EQ(tail.status, PARSER_ErrorEndOfFile);
  EXPECT_TRUE(copyOf(tail) == slice(clip, clip.size() - 100, 100));

  const ClipBytes after = video.viewAtLeast(400'000, 1);
  EXPECT_EQ(after.bytes.data(), held.bytes.data());
  EXPECT_EQ(after.bytes.size(), held.bytes.size());
}

// Some processors copy from the page cache into memory a few bytes past the file's place in a cache line four times
// as slowly, so a window lies where its bytes lie in the clip.
TEST(ClipReader, FetchesIntoMemoryThatLinesUpWithTheClip) {
  const Bytes clip = noise(1'000'000);
  const std::string path = writeClip("lines.bin", clip);
  const std::wstring name(path.begin(), path.end());
  WindowPool windows;
  ClipReader alone({.name = name.c_str()});
  ClipReader audio({.name = name.c_str(), .windows = &windows});
  ClipReader video({.name = name.c_str(), .windows = &windows});
  const auto placeInLine = [](const void* address) { return reinterpret_cast<uintptr_t>(address) % 64; };
  for (ClipReader* reader : {&alone, &audio, &video}) {
    for (const uint64_t offset : {1, 17, 100, 4095, 200'001, 200'300, 999'000}) {
      const ClipBytes got = reader->view(offset, 1000);
      ASSERT_TRUE(copyOf(got) == slice(clip, offset, 1000)) << offset;
      EXPECT_EQ(placeInLine(got.bytes.data()), offset % 64) << offset;
    }
  }
  // Readers that play together read ahead, from where the last window ended.
  for (uint64_t offset = 3; offset < 900'000; offset += 20'011) {
    for (ClipReader* reader : {&audio, &video}) {
      const ClipBytes got = reader->view(offset + (reader == &video ? 5'000 : 0), 9'000);
      ASSERT_TRUE(got) << offset;
      EXPECT_EQ(placeInLine(got.bytes.data()), (offset + (reader == &video ? 5'000 : 0)) % 64) << offset;
    }
  }
}

TEST(ClipReader, SharesWindowsBetweenThreads) {
  const Bytes clip = noise(3'000'000);
  MemoryPort port(clip);
  WindowPool windows;
  const auto play = [&](uint32_t seed) {
    ClipReader reader({.port = &port, .windows = &windows});
    std::mt19937 random(seed);
    for (int step = 0; step < 10'000; ++step) {
      const size_t size = 1 + random() % 6000;
      const size_t offset = random() % (step / 500 % 2 == 0 ? 100'000 : clip.size() - size);
      ASSERT_TRUE(copyOf(reader.view(offset, size)) == slice(clip, offset, size)) << size << " bytes at " << offset;
    }
  };
  std::vector<std::jthread> threads;
  for (uint32_t seed = 0; seed < 4; ++seed) threads.emplace_back(play, seed);
}

// A stream that is being recorded can grow between the opens of two parsers.
TEST(ClipReader, TakesNoBytesBeyondItsOwnEndFromASharedWindow) {
  MemoryPort earlier(Bytes(100));
  MemoryPort later(Bytes(200));
  WindowPool windows;
  ClipReader first({.port = &earlier, .windows = &windows});
  ClipReader second({.port = &later, .windows = &windows});
  ASSERT_TRUE(second.view(0, 200));
  EXPECT_EQ(first.viewAtLeast(0, 1).bytes.size(), 100U);
  Bytes buffer(20);
  EXPECT_EQ(first.read(90, buffer).status, PARSER_ErrorEndOfFile);
}

TEST(ClipReader, TellsAnUnderRunAFailureAndAnEndApart) {
  const Bytes clip = noise(1000);
  MemoryPort port(clip, {.arrived = 100});
  std::atomic<bool> closing = false;
  ClipReader reader({.port = &port, .closing = &closing});
  EXPECT_EQ(reader.view(90, 20).status, PARSER_ErrorDataUnderRun);
  port.advance(100);
  port.failRead(1);
  EXPECT_EQ(reader.view(90, 20).status, PARSER_ErrorReadFail);
  EXPECT_EQ(copyOf(reader.view(90, 20)), slice(clip, 90, 20));

  port.endData();
  EXPECT_EQ(reader.view(190, 20).status, PARSER_ErrorEndOfFile);
  EXPECT_EQ(copyOf(reader.viewUpTo(190, 20)), slice(clip, 190, 10));
  EXPECT_EQ(reader.view(UINT64_MAX - 1, UINT64_MAX).status, PARSER_ErrorEndOfFile);
  EXPECT_EQ(reader.load(10, 1'000'000'000).error(), PARSER_ErrorEndOfFile);

  closing = true;
  EXPECT_EQ(reader.view(0, 20).status, PARSER_ErrorEndOfFile);
  EXPECT_FALSE(reader.waitForData());
}

// However many of them wait, the readers of one clip wait about a second in all for data that does not come, and
// have as much patience back as time has passed since.
TEST(ClipReader, WaitsForDataAboutASecondInAll) {
  using namespace std::chrono_literals;
  MemoryPort port(noise(1000), {.arrived = 100});
  ClipFacts facts;
  ClipReader first({.port = &port, .facts = &facts});
  ClipReader second({.port = &port, .facts = &facts});
  const auto start = std::chrono::steady_clock::now();
  while (first.waitForData() || second.waitForData()) {
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GT(waited, 900ms);
  EXPECT_LT(waited, 1200ms);

  std::this_thread::sleep_for(300ms);
  int pauses = 0;
  while (second.waitForData()) ++pauses;
  EXPECT_GE(pauses, 2);
  EXPECT_LE(pauses, 4);
}

// A clip of unknown length may claim any size for a table: nothing is held for bytes that have not arrived.
TEST(ClipReader, HoldsNothingForBytesOfAClipOfUnknownLengthThatHaveNotArrived) {
  const Bytes clip = noise(1000);
  MemoryPort port(clip, {.arrived = 600, .knownLength = false});
  ClipReader reader({.port = &port});
  SARN_Test_RestartHeapPeak();
  const uint64_t heapBefore = SARN_Test_HeapPeak();
  EXPECT_EQ(reader.load(10, 50'000'000).error(), PARSER_ErrorDataUnderRun);
  EXPECT_LT(SARN_Test_HeapPeak() - heapBefore, uint64_t{1} << 20);
  const Result<TrackedBytes> arrived = reader.load(10, 500);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(Bytes(arrived->begin(), arrived->end()), slice(clip, 10, 500));

  port.endData();
  EXPECT_EQ(reader.load(10, 50'000'000).error(), PARSER_ErrorEndOfFile);
}

TEST(DataStream, FindsAPatternThatArrivesInTwoPieces) {
  MemoryPort port(Bytes(99) + fromHex("01 02 03") + Bytes(50), {.arrived = 100});
  ClipReader clip({.port = &port});
  ClipStream stream(clip);
  const Bytes pattern = fromHex("01 02 03");
  EXPECT_EQ(findPattern(stream, pattern, 0, kUnknownSize).error(), PARSER_ErrorDataUnderRun);
  port.advance();
  EXPECT_EQ(*findPattern(stream, pattern, 0, 102), 99U);
  EXPECT_EQ(findPattern(stream, pattern, 0, 101).error(), PARSER_ErrorEndOfFile);
}

}  // namespace
}  // namespace sarn::test
