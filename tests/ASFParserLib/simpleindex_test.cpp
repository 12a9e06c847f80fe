// Seeks that start from the Simple Index Object land where seeks without it land.
#include <gtest/gtest.h>

#include <fstream>

#include "support/client.h"
#include "support/files.h"
#include "support/memory_port.h"

namespace sarn::test {
namespace {

constexpr int64_t kSeconds = 20;
constexpr size_t kObjectHeadSize = 24;
constexpr size_t kIndexEntriesAt = kObjectHeadSize + 16 + 16;  // behind the file id, the interval and two counts
constexpr size_t kIndexEntrySize = 6;

uint64_t le(const Bytes& bytes, size_t at, size_t size) {
  uint64_t value = 0;
  for (size_t i = size; i > 0; --i) value = value << 8 | bytes.at(at + i - 1);
  return value;
}

void putLe(Bytes& bytes, size_t at, size_t size, uint64_t value) {
  for (size_t i = 0; i < size; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

/// ffmpeg writes the Simple Index Object right behind the Data Object, with an entry for each second.
struct IndexedClip {
  Bytes bytes;
  size_t index = 0;  // where the object begins

  explicit IndexedClip(Bytes clip) : bytes(std::move(clip)) {
    const size_t dataObject = le(bytes, 16, 8);
    index = dataObject + le(bytes, dataObject + 16, 8);
  }

  size_t entries() const { return le(bytes, index + kIndexEntriesAt - 4, 4); }
  size_t entryAt(size_t entry) const { return index + kIndexEntriesAt + entry * kIndexEntrySize; }
  uint32_t packetAt(size_t entry) const { return static_cast<uint32_t>(le(bytes, entryAt(entry), 4)); }
  void setPacket(size_t entry, uint64_t packet) { putLe(bytes, entryAt(entry), 4, packet); }
  void setEntries(uint64_t count) { putLe(bytes, index + kIndexEntriesAt - 4, 4, count); }
  Bytes withoutIndex() const { return slice(bytes, 0, index); }
};

struct Landing {
  Sample video;
  Sample audio;

  bool operator==(const Landing&) const = default;
};

// From the start forward, and from the end back, to each target; the landing is the next sample of each track.
std::vector<Landing> landings(video::iStreamPort& port, uint64_t* bytesRead = nullptr) {
  Client client;
  EXPECT_TRUE(client.open(port));
  const uint32_t video = client.video().id;
  const uint32_t audio = client.audio().id;
  const uint64_t before = dynamic_cast<MemoryPort&>(port).bytesDelivered();
  std::vector<Landing> found;
  for (int64_t target = 90; target < kSeconds * 1000 - 500; target += 370) {
    for (const int64_t current : {int64_t{0}, kSeconds * 1000}) {
      EXPECT_TRUE(client.seek(target, FS_SEEK_DEFAULT, current)) << target << " from " << current;
      found.push_back({client.read(video), client.read(audio)});
    }
  }
  if (bytesRead != nullptr) *bytesRead = dynamic_cast<MemoryPort&>(port).bytesDelivered() - before;
  return found;
}

std::vector<Landing> landings(const Bytes& clip, uint64_t* bytesRead = nullptr) {
  MemoryPort port(clip);
  return landings(port, bytesRead);
}

// A key frame in twelve frames puts two or three in each second of the index, which then leaves most out; one in
// sixty, one in more than two seconds, and small packets split each frame over several. Among those, forced key
// frames share a second of the index with the next, which leaves them out.
const struct {
  const char* name;
  const char* recipe;
  bool readsLess;
} kClips[] = {
    {"index-dense.wmv", "ffmpeg $PICTURE $TONE -c:v wmv2 -g 12 -c:a wmav2 -b:a 32k -f asf $OUT", false},
    {"index-sparse.wmv",
     "ffmpeg $PICTURE $TONE -c:v wmv2 -g 60 -b:v 600k -c:a wmav2 -b:a 32k -packet_size 800 -f asf $OUT", true},
    {"index-forced.wmv",
     "ffmpeg $PICTURE $TONE -c:v wmv2 -g 60 -force_key_frames 5.2,5.6,9.0,9.2,13.64,13.96 -b:v 600k -c:a wmav2 "
     "-b:a 32k -packet_size 800 -f asf $OUT",
     true},
};

TEST(AsfSimpleIndex, SeeksLandWhereTheyLandWithoutIt) {
  for (const auto& [name, recipe, readsLess] : kClips) {
    SCOPED_TRACE(name);
    const IndexedClip clip(clipBytes(name, recipe, static_cast<double>(kSeconds)));
    ASSERT_GE(clip.entries(), static_cast<size_t>(kSeconds));
    uint64_t withIndex = 0;
    uint64_t without = 0;
    const std::vector<Landing> expected = landings(clip.withoutIndex(), &without);
    EXPECT_EQ(landings(clip.bytes, &withIndex), expected);
    if (readsLess) {
      EXPECT_LT(withIndex, without) << "the index was not used";
    }
  }
}

// Packets of 64 KiB hold several key frames of these small pictures, so that one packet holds the key frames of
// several seconds of the index, and each entry names the packet of the last one before its time.
TEST(AsfSimpleIndex, SeeksLandOnTheNearestKeyFrameWhenAPacketHoldsSeveral) {
  constexpr int64_t kKeyFrameEveryMs = 480;  // 12 frames at 25 per second
  Client client;
  ASSERT_TRUE(client.open(clipBytes("index-large-packets.wmv",
                                    "ffmpeg $PICTURE $TONE -c:v wmv2 -g 12 -c:a wmav2 -b:a 32k -packet_size 65536 "
                                    "-f asf $OUT",
                                    static_cast<double>(kSeconds))));
  const uint32_t video = client.video().id;
  for (int64_t target = 90; target < kSeconds * 1000 - 1000; target += 370) {
    ASSERT_TRUE(client.seek(target, FS_SEEK_DEFAULT, 0)) << target;
    const Read after = client.read(video);
    EXPECT_TRUE(after.sync) << target;
    EXPECT_GT(after.timeUs, target * 1000) << target;
    EXPECT_LE(after.timeUs, (target + kKeyFrameEveryMs) * 1000) << target;

    ASSERT_TRUE(client.seek(target, FS_SEEK_DEFAULT, kSeconds * 1000)) << target;
    const Read before = client.read(video);
    EXPECT_TRUE(before.sync) << target;
    EXPECT_LE(before.timeUs, target * 1000) << target;
    EXPECT_GT(before.timeUs, (target - kKeyFrameEveryMs) * 1000) << target;
  }
}

/// The read calls that this process has made so far.
uint64_t readCalls() {
  std::ifstream io("/proc/self/io");
  for (std::string field; io >> field;) {
    uint64_t value = 0;
    io >> value;
    if (field == "syscr:") return value;
  }
  return 0;
}

// After a seek the clip's read-ahead starts small, but the key frame's first payload tells its length: the packets
// that hold the rest come in one read, where a read-ahead that doubles from a few KiB took three or four for the
// key frames of this clip, of 40 KB and more.
TEST(AsfSimpleIndex, ALandingsKeyFrameComesInOneReadFromAFile) {
  Client client;
  ASSERT_TRUE(client.openFile(makeClip("index-large-frames.wmv",
                                       "ffmpeg -f lavfi -i testsrc2=s=640x480:r=25:d=$LENGTH $TONE -c:v wmv2 -g 50 "
                                       "-b:v 6000k -c:a wmav2 -b:a 32k -f asf $OUT",
                                       static_cast<double>(kSeconds))));
  const uint32_t video = client.video().id;
  const uint64_t ownCalls = [] {
    const uint64_t before = readCalls();
    return readCalls() - before;
  }();
  for (int64_t target = 1500; target < kSeconds * 1000 - 2500; target += 2300) {
    ASSERT_TRUE(client.seek(target, FS_SEEK_DEFAULT, 0)) << target;
    const uint64_t before = readCalls();
    const Read frame = client.read(video);
    const uint64_t calls = readCalls() - before - ownCalls;
    ASSERT_TRUE(frame.sync) << target;
    ASSERT_GT(frame.data.size(), 30'000U) << target;
    EXPECT_LE(calls, 1U) << target;
  }
}

TEST(AsfSimpleIndex, OneThatDoesNotFitTheClipIsLeftAside) {
  const IndexedClip clip(clipBytes(kClips[1].name, kClips[1].recipe, static_cast<double>(kSeconds)));
  const std::vector<Landing> expected = landings(clip.withoutIndex());
  const size_t middle = clip.entries() / 2;

  IndexedClip pastTheEnd = clip;
  pastTheEnd.setPacket(clip.entries() - 1, UINT32_MAX);
  IndexedClip goingBack = clip;
  goingBack.setPacket(middle, clip.packetAt(middle) - 1);
  // Each entry names the packet after the one that it should.
  IndexedClip offKeyFrames = clip;
  // Each entry names the key frame before the one that it should.
  IndexedClip earlierKeyFrames = clip;
  for (size_t entry = 0; entry < clip.entries(); ++entry) {
    offKeyFrames.setPacket(entry, clip.packetAt(entry) + 1);
    earlierKeyFrames.setPacket(entry, clip.packetAt(entry > 2 ? entry - 3 : 0));
  }
  IndexedClip tooMany = clip;
  tooMany.setEntries(clip.entries() + 1);
  IndexedClip tooFew = clip;
  tooFew.setEntries(clip.entries() / 2);
  IndexedClip lastMissing = clip;
  lastMissing.setEntries(clip.entries() - 1);

  for (const auto& [what, broken] : {std::pair{"past the end", pastTheEnd},
                                     {"going back", goingBack},
                                     {"off the key frames", offKeyFrames},
                                     {"on earlier key frames", earlierKeyFrames},
                                     {"more than it holds", tooMany},
                                     {"too few", tooFew},
                                     {"one missing", lastMissing}}) {
    EXPECT_EQ(landings(broken.bytes), expected) << what;
  }
}

}  // namespace
}  // namespace sarn::test
