#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "builder.h"

namespace sarn::test::mkv {
namespace {

constexpr int64_t kMs = 1000;
constexpr uint64_t kTicksPerSecond = 10'000;

enum Shape : uint8_t { kKeyFramePerCluster, kOneKeyFrame, kLive, kKeyFrameEveryThirdCluster, kStrayBlock };

// Twenty seconds in clusters of two, with a key frame at the start of each. Video (1) and audio (2) have a frame every
// quarter of a second. A tick is 100 microseconds, so that nothing can take ticks for milliseconds. A live film, as
// a live encoder writes it, has no duration; another has only the first key frame, and another one every 6 s, as a
// muxer that cuts clusters by time leaves a long group of pictures.
struct Film {
  explicit Film(const Bytes& inAudioTrack = {}, Shape shape = kKeyFramePerCluster) {
    const Bytes scale = number(0x2AD7B1, 100'000);
    body = (shape == kLive ? element(kInfo, scale) : info(20 * kTicksPerSecond, scale)) +
           tracks(video(1, "V_VP8") + audio(2, "A_OPUS", inAudioTrack));
    for (uint32_t second = 0; second < 20; second += 2) {
      // An audio block whose damaged header times it at 21.2 s, past the end.
      Bytes blocks = shape == kStrayBlock && second == 18 ? block(2, 32'000, noise(9)) : Bytes();
      for (int16_t tick = 0; tick < 20'000; tick += 2500) {
        const bool key = tick == 0 && (second == 0 || shape == kKeyFramePerCluster || shape == kLive ||
                                       (shape == kKeyFrameEveryThirdCluster && second % 6 == 0));
        blocks = blocks + block(1, tick, noise(90), key ? kKey : 0) + group(2, tick, noise(9));
      }
      positions.push_back(seekHead(seekEntry(kCues, 0)).size() + body.size());
      body = body + cluster(second * kTicksPerSecond, blocks);
    }
  }

  Bytes cue(size_t index, const Bytes& more = {}) const {
    return cuePoint(2 * index * kTicksPerSecond, positions[index], more);
  }
  Bytes allCues() const {
    Bytes points;
    for (size_t index = 0; index < positions.size(); ++index) points = points + cue(index);
    return points;
  }
  Bytes with(const Bytes& cuePoints) const {
    const uint64_t at = seekHead(seekEntry(kCues, 0)).size() + body.size();
    return clip(seekHead(seekEntry(kCues, at)) + body + element(kCues, cuePoints));
  }

  Bytes body;
  std::vector<uint64_t> positions;
};

int64_t landingMs(Client& client, uint32_t track, int64_t targetMs, FS_SEEK_MODE mode = FS_SEEK_DEFAULT) {
  return client.seek(targetMs, mode) ? client.read(track).timeUs / kMs : -1;
}

// Play by name and through a port whose reads end anywhere, and a seek to 11 s, which the cluster of 10 s holds.
void expectPlaysAndSeeksOn(const Bytes& bytes, const std::vector<int64_t>& video, const std::vector<int64_t>& audio) {
  for (const size_t most : {size_t{0}, size_t{5}}) {
    MemoryPort port(bytes, {.maxRead = most == 0 ? SIZE_MAX : most});
    Client reading;
    ASSERT_TRUE(most == 0 ? reading.open(bytes) : reading.open(port));
    EXPECT_EQ(reading.readAll(1).timesUs(), video) << "reads of " << most;
    EXPECT_EQ(reading.readAll(2).timesUs(), audio) << "reads of " << most;
  }
  Client seeking;
  ASSERT_TRUE(seeking.open(bytes));
  EXPECT_EQ(landingMs(seeking, 1, 11'000), 10'000);
  EXPECT_EQ(seeking.read(2).timeUs, 11'000 * kMs);
}

TEST(MatroskaSeek, EveryModeLandsAlikeWithAndWithoutCues) {
  const struct {
    int64_t target;
    FS_SEEK_MODE mode;
    int64_t video;
    int64_t audio;
  } cases[] = {
      {6600, FS_SEEK_DEFAULT, 6000, 6750},
      {6600, FS_SEEK_NEXT_SYNC, 8000, 6750},
      {6600, FS_SEEK_PREVIOUS_SYNC, 6000, 6750},
      {6600, FS_SEEK_CLOSEST, 6000, 6750},
      {7000, FS_SEEK_CLOSEST, 8000, 7000},
      {8000, FS_SEEK_CLOSEST, 8000, 8000},
      {6600, FS_SEEK_PREVIOUS_SYNC_TARGET_TIME, 6000, 6750},
      {1000, FS_SEEK_DEFAULT, 0, 1000},
      {19'900, FS_SEEK_NEXT_SYNC, 18'000, 19'750},
      {19'900, FS_SEEK_DEFAULT, 18'000, 19'750},
  };
  const Film film;
  const Bytes lateAndUnordered = film.cue(9) + film.cue(3) + film.cue(4) + cuePoint(6 * kTicksPerSecond, 1 << 30);
  const Bytes broken = film.cue(0) + element(0xBB, header(0xB3, 1));
  const Bytes padded = element(0xBB, element(kVoid, Bytes(9000))) + film.allCues();
  const Bytes live = Film({}, kLive).with({});
  for (const Bytes& bytes : {film.with(film.allCues()), film.with({}), film.with(lateAndUnordered), film.with(broken),
                             film.with(padded), live}) {
    for (const auto& [target, mode, video, audio] : cases) {
      // The last of the cue points that are out of order wins, though another is nearer.
      if (bytes == film.with(lateAndUnordered) && target > 19'000) continue;
      SCOPED_TRACE(testing::Message() << "a film of " << bytes.size() << " bytes, mode " << mode << " to " << target);
      Client client;
      ASSERT_TRUE(client.open(bytes));
      EXPECT_EQ(landingMs(client, 1, target, mode), video);
      EXPECT_EQ(client.read(2).timeUs, audio * kMs);
    }
  }
}

// Without cues, or before a download has brought them, the search by the clusters' timecodes starts in a cluster that
// may hold no key frame before the target: the last one before it lies in an earlier cluster.
TEST(MatroskaSeek, LandsWhereTheCuesWouldWhereTheClusterHoldsNoKeyFrame) {
  const struct {
    int64_t target;
    FS_SEEK_MODE mode;
    int64_t video;
  } cases[] = {
      {3500, FS_SEEK_DEFAULT, 0},          {8600, FS_SEEK_DEFAULT, 6000},
      {8600, FS_SEEK_PREVIOUS_SYNC, 6000}, {8600, FS_SEEK_PREVIOUS_SYNC_TARGET_TIME, 6000},
      {8600, FS_SEEK_NEXT_SYNC, 12'000},   {8600, FS_SEEK_CLOSEST, 6000},
      {10'600, FS_SEEK_CLOSEST, 12'000},   {12'000, FS_SEEK_DEFAULT, 12'000},
  };
  const Film film({}, kKeyFrameEveryThirdCluster);
  const Bytes cued = film.with(film.cue(0) + film.cue(3) + film.cue(6) + film.cue(9));
  for (const auto& [target, mode, video] : cases) {
    for (const bool downloading : {false, true}) {
      SCOPED_TRACE(testing::Message() << (downloading ? "before the cues arrive" : "by the cues") << ", mode " << mode
                                      << " to " << target);
      MemoryPort port(cued, {.arrived = downloading ? cued.size() - 10 : SIZE_MAX, .streaming = downloading});
      Client client;
      ASSERT_TRUE(client.open(port));
      EXPECT_EQ(landingMs(client, 1, target, mode), video);
    }
    Client uncued;
    ASSERT_TRUE(uncued.open(film.with({})));
    EXPECT_EQ(landingMs(uncued, 1, target, mode), video) << "without cues, mode " << mode << " to " << target;
    uncued.readAll(1);
    EXPECT_EQ(landingMs(uncued, 1, target, mode), video) << "by the index, mode " << mode << " to " << target;
  }
}

// The segment's head, without the seek head in front of it.
Bytes segmentHead() {
  return info(4 * kTicksPerSecond, number(0x2AD7B1, 100'000)) + tracks(video(1, "V_VP8") + audio(2, "A_OPUS"));
}

// The offset in the segment at which the next element of `body`, which follows a seek head to the cues, begins.
uint64_t placeAfter(const Bytes& body) { return seekHead(seekEntry(kCues, 0)).size() + body.size(); }

// Each seek of the track lands where the cue points send it: by them, before they arrive and in the clip without them.
void expectLandsAsByTheCues(const Bytes& body, const Bytes& cuePoints, uint32_t track,
                            std::initializer_list<std::pair<int64_t, int64_t>> landings) {
  const Bytes cued = clip(seekHead(seekEntry(kCues, placeAfter(body))) + body + element(kCues, cuePoints));
  const Bytes uncued = clip(seekHead(seekEntry(kCues, 0)) + body);
  for (const auto& [target, landing] : landings) {
    MemoryPort byCues(cued);
    MemoryPort downloading(cued, {.arrived = cued.size() - 10, .streaming = true});
    MemoryPort withoutCues(uncued);
    const std::pair<const char*, MemoryPort*> roads[] = {
        {"by the cues", &byCues}, {"before the cues arrive", &downloading}, {"without cues", &withoutCues}};
    for (const auto& [road, port] : roads) {
      Client client;
      ASSERT_TRUE(client.open(*port)) << road;
      EXPECT_EQ(landingMs(client, track, target), landing) << road << ", to " << target;
    }
  }
}

// A key frame shown later than the start of the cluster after its own, as B-frames and a muxer that cuts clusters by
// size leave it (ffmpeg's -cluster_size_limit): a seek to its very time lands on it, where its cue point sends it.
TEST(MatroskaSeek, LandsOnAKeyFrameAtTheTargetThatTheNextClusterStartsBefore) {
  Bytes body = segmentHead() + cluster(0, block(1, 0, noise(90)) + group(2, 0, noise(9)));
  const uint64_t keyCluster = placeAfter(body);
  body = body + cluster(10'000, group(2, 0, noise(9)) + block(1, 2000, noise(90))) +  // audio at 1 s, the key at 1.2 s
         cluster(11'000, group(2, 0, noise(9)) + block(1, 2000, noise(90), 0)) +  // audio at 1.1 s, a frame at 1.3 s
         cluster(30'000, block(1, 0, noise(90)) + group(2, 0, noise(9)));
  expectLandsAsByTheCues(body, cuePoint(12'000, keyCluster), 1, {{1200, 1200}, {1201, 1200}, {1199, 0}});
}

// GStreamer starts a cluster every half second or more, cues each key frame inside it and names no block: a seek from
// a cue point lands on the last key frame at or before the target, as before the cues have come and without them.
TEST(MatroskaSeek, LandsFromACuePointOnTheLastKeyFrameUpToTheTarget) {
  Bytes body = segmentHead();
  Bytes cuePoints;
  // Clusters of 0.8 s, a frame of video every 0.2 s and a key frame every 0.4 s.
  for (const uint64_t start : {0, 8000, 16'000, 24'000}) {
    const uint64_t position = placeAfter(body);
    Bytes blocks;
    for (int16_t tick = 0; tick < 8000; tick += 2000) {
      const bool key = (start + static_cast<uint64_t>(tick)) % 4000 == 0;
      if (key) cuePoints = cuePoints + cuePoint(start + static_cast<uint64_t>(tick), position);
      blocks = blocks + block(1, tick, noise(90), key ? kKey : 0) + group(2, tick, noise(9));
    }
    body = body + cluster(start, blocks);
  }
  expectLandsAsByTheCues(body, cuePoints, 1, {{500, 400}, {1488, 1200}, {1600, 1600}, {2300, 2000}});
}

// A muxer that laces audio may leave an audio block in a cluster though it is timed past the next cluster's start
// (mkvmerge does): a seek of the audio lands on it, as from the cue point of the video's key frame.
TEST(MatroskaSeek, LandsAudioOnTheFirstBlockAtTheTargetThoughAnEarlierClusterHoldsIt) {
  const uint64_t first = placeAfter(segmentHead());
  const Bytes body =
      segmentHead() + cluster(0, group(2, 0, noise(9)) + block(1, 200, noise(90)) + group(2, 1710, noise(9))) +
      cluster(610, block(1, 400, noise(90), 0) + group(2, 1310, noise(9)) + block(1, 1200, noise(90), 0)) +
      cluster(2210, block(1, 0, noise(90), 0) + group(2, 0, noise(9))) +
      cluster(30'000, block(1, 0, noise(90)) + group(2, 0, noise(9)));
  expectLandsAsByTheCues(body, cuePoint(200, first), 2, {{170, 171}, {171, 171}, {172, 192}, {100, 171}});
}

TEST(MatroskaSeek, HonoursPreRollBlockNumbersAndTheTargetTime) {
  const Film film(number(0x56BB, 300'000'000));
  Client client;
  ASSERT_TRUE(client.open(film.with(film.cue(1) + film.cue(5, number(0x5378, 2)))));
  EXPECT_EQ(landingMs(client, 2, 3000), 2750);
  EXPECT_EQ(landingMs(client, 1, 10'500), 12'000) << "the cue point names the block behind the key frame";

  uint64_t position = 0;
  EXPECT_EQ(landingMs(client, 1, 3100, FS_SEEK_PREVIOUS_SYNC_TARGET_TIME), 2000);
  client->GetStreamParameter(1, FS_IndexParamOtherSeekPosition, &position);
  EXPECT_EQ(position, 3'250'000'000U);
}

// The cues that the clip ends with have a point at 8 s, where no key frame is, and would send the seek on to 12 s.
TEST(MatroskaSeek, KeepsItsCuesWhileABadOneSendsItPastOthers) {
  Film film({}, kKeyFrameEveryThirdCluster);
  film.body = film.body + element(kCues, film.allCues());
  Client client;
  ASSERT_TRUE(client.open(film.with(film.cue(3) + cuePoint(7 * kTicksPerSecond, 1 << 30))));
  EXPECT_EQ(landingMs(client, 1, 9000), 6000);
}

TEST(MatroskaSeek, DoesNotWalkADamagedClusterForEveryCuePointThatNamesIt) {
  Film film;
  const uint64_t damagedAt = seekHead(seekEntry(kCues, 0)).size() + film.body.size() + 1;
  ByteBuilder voids;
  ByteBuilder points;
  for (int count = 0; count < 500'000; ++count) voids.be16(0xEC80);
  const Bytes point = cuePoint(0, damagedAt);
  for (int count = 0; count < 50'000; ++count) points.bytes(point);
  film.body = film.body + Bytes(1) + element(kCluster, voids.be16(0xEC81));
  Client client;
  ASSERT_TRUE(client.open(film.with(points)));
  EXPECT_EQ(landingMs(client, 1, 9000), 8000);
}

TEST(MatroskaSeek, WithoutCuesStartsFromWhatHasBeenRead) {
  Client client;
  ASSERT_TRUE(client.open(Film().with({})));
  ASSERT_FALSE(client->IsSeekDenied());
  client.readAll(1, 40);
  EXPECT_EQ(landingMs(client, 1, 5000), 4000) << "the entry of 4750 ms lies behind the key frame that the cues name";
  EXPECT_EQ(landingMs(client, 1, 17'000), 16'000) << "too far from any entry, so by its cluster";

  // An entry far behind the target has key frames after it that still come before the target: the last of them.
  Client early;
  ASSERT_TRUE(early.open(Film().with({})));
  ASSERT_FALSE(early->IsSeekDenied());
  early.readAll(1, 4);
  EXPECT_EQ(landingMs(early, 1, 4500), 4000) << "from the entry of 750 ms";
  EXPECT_EQ(landingMs(early, 1, 4500, FS_SEEK_CLOSEST), 4000);
}

TEST(MatroskaSeek, TakesTheLastKeyFrameBeforeTheTargetWhenNoneFollows) {
  const Film film({}, kOneKeyFrame);
  for (const FS_SEEK_MODE mode : {FS_SEEK_DEFAULT, FS_SEEK_NEXT_SYNC, FS_SEEK_CLOSEST}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    Client client;
    ASSERT_TRUE(client.open(film.with({})));
    EXPECT_EQ(landingMs(client, 1, 9000, mode), 0);
    EXPECT_EQ(client.read(2).timeUs, 9000 * kMs) << "the audio moves too";
  }
}

TEST(MatroskaSeek, FindsTheClustersBehindOneWhoseSizeIsDamaged) {
  Film film;
  const Bytes bytes = film.with({});
  const uint64_t damaged = film.positions[2] + ebmlHeader().size() + header(kSegment, 0).size();
  ASSERT_EQ(slice(bytes, damaged, 4), fromHex("1F 43 B6 75"));
  // Sizes take eight bytes here: one that passes the clip's end, and one of nothing behind which the rest is junk.
  for (const auto& [offset, value] : {std::pair{damaged + 5, 0x7F}, {damaged + 4, 0x10}}) {
    Bytes copy = bytes;
    copy[offset] = static_cast<uint8_t>(value);
    Client client;
    ASSERT_TRUE(client.open(copy));
    EXPECT_EQ(landingMs(client, 1, 15'000), 14'000);
    EXPECT_EQ(client.read(2).timeUs, 15'000 * kMs);
  }
}

// Damage can pose as a Void or a CRC-32 between clusters, whose size would take the walk past the next cluster: what
// lies behind it is no element. Play and the seeks go on at the next cluster, as they do behind zeros.
TEST(MatroskaSeek, PlaysAndSeeksOnBehindDamageThatPosesAsAVoidOrACrc) {
  Film film;
  const Bytes bytes = film.with({});
  const uint64_t lead = ebmlHeader().size() + header(kSegment, 0).size();
  // Onto the Timecode of the cluster of 10 s, behind which its blocks would pass for children of the Segment.
  const uint64_t pastNext = film.positions[5] + lead + header(kCluster, 0).size();
  const uint64_t atEight = film.positions[4] + lead;
  const struct {
    const char* name;
    uint32_t cluster;
    Bytes damage;
  } cases[] = {
      {"zeros", 4, Bytes(12)},
      {"zeros over the first cluster", 0, Bytes(12)},
      {"a CRC-32", 4, header(0xBF, pastNext - atEight - 9)},
      {"a Void", 4, header(kVoid, pastNext - atEight - 9)},
  };
  for (const auto& [name, cluster, damage] : cases) {
    SCOPED_TRACE(name);
    const uint64_t damaged = film.positions[cluster] + lead;
    ASSERT_EQ(slice(bytes, damaged, 4), fromHex("1F 43 B6 75"));
    Bytes copy = bytes;
    std::ranges::copy(damage, copy.begin() + static_cast<ptrdiff_t>(damaged));
    std::vector<int64_t> expected;
    for (int64_t time = 0; time < 20'000; time += 250) {
      if (time / 2000 != cluster) expected.push_back(time * kMs);
    }
    expectPlaysAndSeeksOn(copy, expected, expected);
  }
}

// Bytes lost at the end of the cluster of 8 s leave its size, and that of its last block, reaching into the next
// cluster: behind the block lie bytes of the header there, or of a frame that read as elements of no ID that a cluster
// holds. Play and the seeks go on at that cluster, which begins before the place where the damage shows; only what
// the damaged block covers is lost.
TEST(MatroskaSeek, PlaysAndSeeksOnWhereLostBytesTakeAClusterIntoTheNext) {
  Film film;
  const uint64_t next = film.positions[5] + ebmlHeader().size() + header(kSegment, 0).size();
  const uint64_t lastGroup = next - group(2, 0, noise(9)).size();
  const uint64_t nextFrame = next + header(kCluster, 0).size() + number(0xE7, 0).size() + header(0xA3, 0).size() + 4;
  const struct {
    const char* name;
    uint64_t from;
    uint64_t lost;
    bool costsAudio;
  } cases[] = {{"into the header", next - 8, 8, false}, {"into a frame", lastGroup - 75, 75, true}};
  for (const auto& [name, from, lost, costsAudio] : cases) {
    Bytes bytes = film.with({});
    for (uint64_t at = nextFrame; at < nextFrame + 90; at += 2) bytes[at] = 0xC0, bytes[at + 1] = 0x80;
    const auto begin = bytes.begin() + static_cast<ptrdiff_t>(from);
    bytes.erase(begin, begin + static_cast<ptrdiff_t>(lost));
    std::vector<int64_t> video;
    std::vector<int64_t> audio;
    for (int64_t time = 0; time < 20'000; time += 250) {
      video.push_back(time * kMs);
      if (time != 9750 || !costsAudio) audio.push_back(time * kMs);
    }
    SCOPED_TRACE(name);
    expectPlaysAndSeeksOn(bytes, video, audio);
  }
}

TEST(MatroskaSeek, DoesNotLandOnABlockTimedPastTheEnd) {
  const Film film({}, kStrayBlock);
  Client client;
  ASSERT_TRUE(client.open(film.with(film.allCues())));
  ASSERT_TRUE(client.seek(19'900));
  EXPECT_EQ(client.read(2).timeUs, 19'750 * kMs);
}

// Reading drops a block whose lacing is damaged, so a seek does not land on it: through the cues it lands on the next
// key frame, without them on the last one before, and the nearer of the two is the next.
TEST(MatroskaSeek, PassesOverAKeyFrameWhoseLacingIsDamaged) {
  Film film;
  const uint64_t keyFrame = film.positions[4] + ebmlHeader().size() + header(kSegment, 0).size() +
                            header(kCluster, 0).size() + number(0xE7, 0).size();
  const uint64_t flags = keyFrame + header(0xA3, 0).size() + 3;
  for (const bool cued : {true, false}) {
    Bytes bytes = film.with(cued ? film.allCues() : Bytes());
    ASSERT_EQ(bytes[flags], kKey);
    // Two frames by Xiph lacing, the first of 1021 bytes in a block of 90.
    std::ranges::copy(fromHex("82 01 FF FF FF FF 01"), bytes.begin() + static_cast<ptrdiff_t>(flags));
    for (const FS_SEEK_MODE mode : {FS_SEEK_DEFAULT, FS_SEEK_CLOSEST}) {
      Client client;
      ASSERT_TRUE(client.open(bytes));
      EXPECT_EQ(landingMs(client, 1, 8100, mode), cued || mode == FS_SEEK_CLOSEST ? 10'000 : 6000) << mode << cued;
    }
  }
}

TEST(MatroskaSeek, OneThatFailsMovesNothing) {
  const Film film;
  MemoryPort port(film.with(film.allCues()), {.arrived = film.positions[4], .streaming = true});
  Client client;
  ASSERT_TRUE(client.open(port));
  client.readAll(1, 3);
  EXPECT_FALSE(client.seek(3000, FS_SEEK_ACCURATE));
  EXPECT_EQ(client.outcome(), FILE_SOURCE_SEEK_FAIL);
  EXPECT_FALSE(client.seek(15'000));
  EXPECT_EQ(client.outcome(), FILE_SOURCE_SEEK_UNDERRUN);
  EXPECT_EQ(client.read(1).timeUs, 750 * kMs);

  port.advance();
  EXPECT_EQ(landingMs(client, 1, 15'000), 14'000);
  ASSERT_TRUE(client.seek(0));
  EXPECT_EQ(client.readAll(1).samples.size(), 80U) << "no cluster that the seek jumped is lost";
}

TEST(MatroskaSeek, AudioLandsAlikeByNameAndByPort) {
  Film film;
  film.positions.push_back(seekHead(seekEntry(kCues, 0)).size() + film.body.size());
  film.body = film.body + cluster(20 * kTicksPerSecond, block(1, 0, noise(90)));
  const Bytes bytes = film.with(film.allCues());
  const std::string path = writeClip("silent-end.mkv", bytes);
  for (const bool byName : {true, false}) {
    SCOPED_TRACE(byName ? "by name" : "by port");
    Client client;
    ASSERT_TRUE(byName ? client.openFile(path) : client.open(bytes));
    ASSERT_TRUE(client.seek(13'100) && client.seek(6600));
    EXPECT_EQ(client->GetMediaCurrentPosition(2), 6750U * kMs);
    EXPECT_EQ(client.read(2).timeUs, 6750 * kMs);

    ASSERT_TRUE(client.seek(9100));
    EXPECT_EQ(landingMs(client, 2, 0), 0);
    ASSERT_TRUE(client.seek(9100));
    EXPECT_EQ(landingMs(client, 2, 3100, FS_SEEK_PREVIOUS_SYNC_TARGET_TIME), 3250);
    EXPECT_EQ(landingMs(client, 2, 19'900), 19'750);

    ASSERT_TRUE(client.seek(4100));
    EXPECT_EQ(landingMs(client, 2, 20'500), 19'750) << "no audio follows the last cue point, so the last before it";
  }
}

TEST(MatroskaSeek, ASparseFilePast4GiBPlaysAndSeeks) {
  constexpr uint64_t kHole = uint64_t{5} << 30;
  const std::vector<Sample> samples = {{noise(50, 1), 0}, {noise(50, 2), 20'000 * kMs}, {noise(50, 3), 40'000 * kMs}};
  const Bytes second = cluster(20'000, block(1, 0, samples[1].data));
  const Bytes third = cluster(40'000, block(1, 0, samples[2].data));
  const auto front = [&](uint64_t cuesAt) {
    return seekHead(seekEntry(kCues, cuesAt)) + info(60'000) + tracks(video(1, "V_VP8")) +
           cluster(0, block(1, 0, samples[0].data)) + header(kVoid, kHole);
  };
  const uint64_t behindHole = front(0).size() + kHole;
  const std::string path = testing::TempDir() + "sparse-" + std::to_string(getpid()) + ".mkv";

  for (const bool cued : {true, false}) {
    const Bytes back = second + third + element(kCues, cued ? cuePoint(20'000, behindHole) : Bytes());
    const Bytes start =
        ebmlHeader() + header(kSegment, behindHole + back.size()) + front(behindHole + second.size() + third.size());
    std::ofstream out(path, std::ios::binary);
    out << std::string(start.begin(), start.end());
    out.seekp(kHole, std::ios::cur) << std::string(back.begin(), back.end()) << std::flush;

    Client client;
    const bool opened = client.openFile(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(out.good() && opened);
    EXPECT_EQ(client.readAll(1).samples, samples);
    EXPECT_EQ(landingMs(client, 1, 30'000), 20'000);
    ASSERT_TRUE(client.seek(30'000, FS_SEEK_NEXT_SYNC));
    EXPECT_EQ(client.read(1), samples[2]);
    EXPECT_EQ(landingMs(client, 1, 1000), 0);
  }
}

}  // namespace
}  // namespace sarn::test::mkv
