// Access units and audio frames out of PES packets that are cut anywhere.
#include <algorithm>

#include "streams.h"

namespace sarn::test {
namespace {

struct Unit {
  const char* stored;
  bool sync;
  const char* delivered = stored;
};

struct Video {
  const char* name;
  uint8_t streamType;
  std::vector<Unit> units;
};

void PrintTo(const Video& row, std::ostream* out) { *out << row.name; }

class AccessUnits : public testing::TestWithParam<Video> {};

TEST_P(AccessUnits, AreWholeAndTimedByThePacketInWhichTheyBegin) {
  const std::vector<Unit>& units = GetParam().units;
  for (const size_t cut : {1, 2, 5, 1000}) {
    SCOPED_TRACE("packets of " + std::to_string(cut));
    // The first unit describes the stream, so it stays in one packet.
    Bytes rest;
    std::vector<Sample> expected;
    for (const Unit& unit : units) {
      const size_t start = rest.size() + (fromHex(unit.stored)[2] == 0 ? 1 : 0);
      expected.push_back({fromHex(unit.delivered), expected.empty() ? 0 : 1000 * int64_t(1 + start / cut), unit.sync});
      if (expected.size() > 1) rest = rest + fromHex(unit.stored);
    }
    TransportWriter ts({{GetParam().streamType, kVideoPid}});
    ts.video(pts(0), fromHex(units[0].stored));
    for (size_t at = 0; at < rest.size(); at += cut) ts.video(pts(1 + at / cut), slice(rest, at, cut));

    Client client;
    ASSERT_TRUE(client.open(ts, kTs));
    const Read refused = client.readOnce(kVideoPid, 3);
    EXPECT_EQ(refused.status, FILE_SOURCE_DATA_INSUFFICIENT);
    EXPECT_EQ(refused.size, expected[0].data.size());
    EXPECT_EQ(client.readAll(kVideoPid).samples, expected);
  }
}

// As most transport streams are laid out: a packet for each unit, whose end the next packet's first bytes show. Units
// split over two packets go the other way, cut in their midst or at their last start code, with the rest in a packet
// of its own or ahead of the next unit; the units after them come back. Each unit ends in a slice's worth of data, so
// that the first bytes of the next show what begins there.
TEST_P(AccessUnits, ComeWholeOutOfAPacketEach) {
  struct Layout {
    bool allSplit;  // else only the second unit
    bool atLastCode;
    bool restAlone;
  };
  const std::vector<Unit>& units = GetParam().units;
  for (const Layout layout : {Layout{false, false, true}, Layout{false, true, false}, Layout{true, false, false},
                              Layout{true, true, false}}) {
    SCOPED_TRACE(std::string(layout.allSplit ? "all" : "the second") + " split at " +
                 (layout.atLastCode ? "the last start code" : "the middle") + (layout.restAlone ? ", rest alone" : ""));
    TransportWriter ts({{GetParam().streamType, kVideoPid}});
    std::vector<Sample> expected;
    Bytes rest;
    for (size_t n = 0; n < units.size(); ++n) {
      const Bytes codes = fromHex(units[n].stored);
      const Bytes data = filler(100, static_cast<uint32_t>(n));
      const Bytes stored = codes + data;
      const auto ms = static_cast<int64_t>(10 * n);
      const Bytes code = fromHex("000001");
      const auto last =
          static_cast<size_t>(std::find_end(codes.begin(), codes.end(), code.begin(), code.end()) - codes.begin());
      // The first unit describes the stream, so it stays in one packet; each begins in its own.
      const bool split = n == 1 || (layout.allSplit && n != 0);
      const size_t cut = !split ? stored.size() : layout.atLastCode && last > 1 ? last : codes.size() / 2;
      ts.video(pts(ms), rest + slice(stored, 0, cut));
      rest = slice(stored, cut);
      if (layout.restAlone && !rest.empty()) ts.video(pts(ms + 5), std::exchange(rest, {}));
      expected.push_back({fromHex(units[n].delivered) + data, 1000 * ms, units[n].sync});
    }
    ts.video(pts(1000), rest);
    // A file and a port take different roads to the same units.
    for (const bool byName : {true, false}) {
      Client client;
      ASSERT_TRUE(byName ? client.openFile(writeClip("units.ts", ts), kTs) : client.open(ts, kTs));
      EXPECT_EQ(client.readAll(kVideoPid).samples, expected) << (byName ? "by name" : "by port");
    }
  }
}

// The frame parser learns where a unit ends from the sample behind it, so once a unit is out the stream stands
// behind that sample: the position is its time and the offset where the one after it begins. A new map ends the
// sample in which it comes, and is reported before the unit that the sample ends. A clip read by name and one read
// through a port show the same.
TEST(AccessUnits, LeaveTheStreamBehindTheSampleThatEndsThem) {
  const std::vector<Bytes> units = {fromHex("00000001 6742001EDA0507E4 00000001 68CE 00000001 658880") + filler(400, 1),
                                    fromHex("00000001 419A11") + filler(400, 2),
                                    fromHex("00000001 419A22") + filler(400, 3),
                                    fromHex("00000001 419A33") + filler(400, 4)};
  for (const bool newMap : {false, true}) {
    SCOPED_TRACE(newMap ? "a new map inside the second sample" : "one map");
    TransportWriter ts({{0x1B, kVideoPid}});
    std::vector<uint64_t> ends;  // where the stream stands once each sample is read
    for (size_t n = 0; n < units.size(); ++n) {
      if (n != 0) ends.push_back(ts.packets.size() * kPacket);
      const Bytes stored = pes(0xE0, pts(10 * static_cast<int64_t>(n)), units[n]);
      ts.packet(kVideoPid, true, slice(stored, 0, 184));
      if (newMap && n == 1) ts.tables({{0x1B, kVideoPid}, {0x1B, 0x102}}, 1);
      if (newMap && n == 1) ends.push_back(ts.packets.size() * kPacket);
      for (size_t at = 184; at < stored.size(); at += 184) ts.packet(kVideoPid, false, slice(stored, at, 184));
    }
    ends.push_back(ts.packets.size() * kPacket);
    for (const bool byName : {true, false}) {
      SCOPED_TRACE(byName ? "by name" : "by port");
      Client client;
      ASSERT_TRUE(byName ? client.openFile(writeClip("units.ts", ts), kTs) : client.open(ts, kTs));
      if (newMap) {
        EXPECT_EQ(client.readOnce(kVideoPid, 4096).status, FILE_SOURCE_DATA_CODEC_INFO);
      }
      // Behind a new map the rest of its sample is lost, so only the first unit is looked at there.
      for (size_t n = 0; n < (newMap ? 1 : units.size() - 1); ++n) {
        const Read unit = client.readOnce(kVideoPid, 4096);
        ASSERT_EQ(unit.status, FILE_SOURCE_DATA_OK);
        EXPECT_EQ(unit.data, units[n]);
        bool failed = true;
        EXPECT_EQ(client->GetLastRetrievedSampleOffset(kVideoPid, &failed), ends[n + 1]);
        EXPECT_EQ(client->GetMediaCurrentPosition(kVideoPid), 10'000 * (n + 1));
      }
    }
  }
}

// What a port holds of the next sample may be all that has come of it: a download hands a unit out once the sample
// after it is there.
TEST(AccessUnits, WaitForTheSampleAfterThemInADownload) {
  const std::vector<Bytes> units = {fromHex("00000001 6742001EDA0507E4 00000001 68CE 00000001 658880") + filler(400, 1),
                                    fromHex("00000001 419A11") + filler(400, 2),
                                    fromHex("00000001 419A22") + filler(400, 3)};
  TransportWriter ts({{0x1B, kVideoPid}});
  for (size_t n = 0; n < units.size(); ++n) ts.video(pts(10 * static_cast<int64_t>(n)), units[n]);
  const Bytes clip = ts;
  MemoryPort port(clip, {.arrived = clip.size() - 200});
  Client client;
  ASSERT_TRUE(client.open(port, kTs));
  EXPECT_EQ(client.readAll(kVideoPid).samples, (std::vector<Sample>{{units[0], 0}}));
  port.advance();
  EXPECT_EQ(client.readAll(kVideoPid).samples,
            (std::vector<Sample>{{units[1], 10'000, false}, {units[2], 20'000, false}}));
}

// In a program stream a picture's last bytes often share a PES packet with the next picture, whose time stamp the
// packet carries: the unit ends a way into the next sample, behind a slice of its own or plain data, or where it ends.
TEST(AccessUnits, EndAWayIntoTheNextSampleOfAProgramStream) {
  const std::vector<Bytes> tails = {fromHex("00000102") + filler(60, 9), filler(30, 8), Bytes()};
  for (const Bytes& tail : tails) {
    SCOPED_TRACE(std::to_string(tail.size()) + " bytes in the next packet");
    Bytes clip = firstPack(0, 1);
    std::vector<Sample> expected;
    Bytes rest;
    for (int n = 0; n < 6; ++n) {
      const bool key = n % 3 == 0;
      const Bytes unit = picture(key, 200, static_cast<uint32_t>(n)) + tail;
      clip = clip + pes(0xE0, pts(40 * n), rest + slice(unit, 0, unit.size() - tail.size()));
      rest = tail;
      expected.push_back({unit, 40'000 * n, key});
    }
    const Bytes last = picture(false, 50, 7);
    clip = clip + pes(0xE0, pts(240), rest + last);
    expected.push_back({last, 240'000, false});
    for (const bool byName : {true, false}) {
      Client client;
      ASSERT_TRUE(byName ? client.openFile(writeClip("units.mpg", clip), kPs) : client.open(clip, kPs));
      // A buffer too small for the first unit keeps it, and the bytes of the next sample that it ends in.
      const Read refused = client.readOnce(0xE0, 3);
      EXPECT_EQ(refused.status, FILE_SOURCE_DATA_INSUFFICIENT);
      EXPECT_EQ(refused.size, expected[0].data.size());
      EXPECT_EQ(client.readAll(0xE0).samples, expected) << (byName ? "by name" : "by port");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reassembly, AccessUnits,
    Values(Video{"H264WithoutDelimiters",
                 0x1B,
                 {{"00000001 6742001EDA0507E4 00000001 68CE 00000001 658880", true},
                  {"000001 419A11 000001 414022 0000 000001 412033", false,
                   "00000001 419A11 00000001 414022 00000001 412033"},
                  {"00000001 419A44", false},
                  {"00000001 658855", true}}},
           // SEI of types 5 (user data), 1 (picture timing) and 6 (recovery point) begin the unit of the picture that
           // they precede. The I slices are "41 88": first_mb_in_slice 0 and slice_type 7, the P slices "41 9A": 5.
           Video{"H264SeiAndOpenGops",
                 0x1B,
                 {{"00000001 6742001EDA0507E4 00000001 68CE 00000001 0605 01AA 80 00000001 658880", true},
                  {"00000001 0601 01AA 80 00000001 419A11", false},
                  {"00000001 0601 01AA 80 00000001 0606 01C4 80 00000001 418880", true},
                  {"00000001 419A22 00000001 0C FFFF", false},
                  {"00000001 6742001EDA0507E4 00000001 68CE 00000001 418880", true},
                  {"00000001 418880", false},
                  {"00000001 68CE 00000001 419A33 00000001 0A", false}}},
           // The base view of a multi-view stream has a prefix unit (type 14) ahead of each of its slices.
           Video{"H264Prefixed",
                 0x1B,
                 {{"00000001 6742001EDA0507E4 00000001 68CE 00000001 6E4A3B2C 00000001 658880 00000001 6E4A3B2C "
                   "00000001 654080",
                   true},
                  {"00000001 6E4A3B2C 00000001 419A11 00000001 6E4A3B2C 00000001 414022", false},
                  {"00000001 6E4A3B2C 00000001 419A33", false}}},
           Video{"Hevc",
                 0x24,
                 {{"00000001 400101 00000001 420101 00000001 440101 00000001 2601AF", true},
                  {"00000001 0201D0 00000001 020150", false},
                  {"00000001 460150 00000001 2A01AF", true},
                  {"00000001 4E01 0101AA 80 00000001 0201D0", false},
                  {"00000001 4E01 0601C4 80 00000001 0201D0 00000001 020150", true},
                  {"00000001 5201 00000001 0201D0", false},
                  // An I slice ("D8": slice_type 2) behind the parameter sets, and without them.
                  {"00000001 400101 00000001 420101 00000001 4401C080 00000001 0201D880", true},
                  {"00000001 0201D880", false}}},
           Video{"Mpeg2",
                 0x02,
                 {{"000001B3 1400F0 23 00FA2018 000001B8 00080040 00000100 000F 00000101 AA", true},
                  {"00000100 0017 00000101 BB 0000", false},
                  {"000001B3 1400F0 23 00FA2018 000001B8 00080000 00000100 000F 00000101 CC", true},
                  // A seek lands on an I picture even behind a broken link.
                  {"000001B8 00080020 00000100 000F 00000101 DD", true},
                  {"00000100 000F 00000101 EE 000001B7", true}}},
           Video{"Mpeg4",
                 0x10,
                 {{"00000100 00000120 00C48D8800CD0A041E1463 000001B6 10AA", true},
                  {"000001B6 50BB", false},
                  {"00000100 000001B6 10CC", true},
                  {"000001B6 50DD", false},
                  {"000001B0 01 000001B5 09 00000100 00000120 00C48D8800CD0A041E1463 "
                   "000001B3 0000 00 000001B6 10EE",
                   true},
                  {"000001B3 0000 00 000001B6 10FF", true}}}));

TEST(AccessUnits, BeginAtTheFirstParameterSetsOfH264) {
  const Bytes parameterSets = fromHex("00000001 6742001EDA0507E4 00000001 68CE");
  const Bytes key = fromHex("00000001 06") + filler(400) + parameterSets + fromHex("00000001 658880");
  TransportWriter ts({{0x1B, kVideoPid}});
  ts.video(pts(0), fromHex("00000001 419A11"));
  Client client;
  EXPECT_FALSE(client.open(ts, kTs));
  ASSERT_TRUE(client.open(ts.video(pts(40), key), kTs));
  EXPECT_EQ(client.formatBlock(kVideoPid), parameterSets);
  EXPECT_EQ(client.readAll(kVideoPid).samples, (std::vector<Sample>{{key, 40'000}}));
}

struct Audio {
  const char* name;
  uint8_t streamType;
  std::function<Bytes(uint32_t)> frame;
  const char* falseSync;
  int64_t durationUs;
  size_t strippedBytes = 0;
};

void PrintTo(const Audio& row, std::ostream* out) { *out << row.name; }

class AudioFrames : public testing::TestWithParam<Audio> {};

TEST_P(AudioFrames, ComeOneAtATimeTimedByTheirDurations) {
  const Audio& row = GetParam();
  TransportWriter ts({{row.streamType, kAudioPid}});
  ts.audio(pts(0), row.frame(0)).audio(pts(3000), fromHex(row.falseSync) + filler(9) + row.frame(1));
  const Bytes frames = row.frame(2) + row.frame(3) + row.frame(4);
  for (size_t at = 0; at < frames.size(); at += 37) ts.audio(std::nullopt, slice(frames, at, 37));
  MemoryPort port(ts, {.arrived = 4 * kPacket});
  Client client;
  client.onUnderrun = [&] { return port.advance(kPacket); };
  const auto prepare = [&] {
    return client.open(port, kTs) && client.setMode(kAudioPid, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME) &&
           client.setMode(kAudioPid, FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER);
  };
  ASSERT_TRUE(prepare() && client.seek(3000));
  for (int n = 1; n <= 4; ++n) {
    const Read read = client.read(kAudioPid, 5);
    EXPECT_EQ(read.data, slice(row.frame(n), row.strippedBytes));
    EXPECT_LE(std::abs(read.timeUs - 3'000'000 - (n - 1) * row.durationUs), 1);
    EXPECT_EQ(read.info.delta, static_cast<uint64_t>(row.durationUs));
  }
  EXPECT_EQ(client.read(kAudioPid).status, FILE_SOURCE_DATA_END);
  ASSERT_TRUE(prepare());
  EXPECT_EQ(client.read(kAudioPid).timeUs, 0) << "the time of the clip before";
}

TEST_P(AudioFrames, BeginAtTheTimeOfTheirTrack) {
  const Audio& row = GetParam();
  TransportWriter ts({{0x02, kVideoPid}, {row.streamType, kAudioPid}});
  ts.video(pts(0), picture(true)).audio(pts(479), row.frame(0) + row.frame(1) + row.frame(2));
  Client client;
  ASSERT_TRUE(client.open(ts, kTs) && client.setMode(kAudioPid, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME));
  EXPECT_EQ(client.read(kAudioPid).timeUs, 479'000);
  EXPECT_LE(std::abs(client.read(kAudioPid).timeUs - 479'000 - row.durationUs), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Reassembly, AudioFrames,
    Values(Audio{"Mp3", 0x03, mp3, "FFFB1400", 24'000}, Audio{"Ac3", 0x81, ac3, "0B77 0000 40 40 40", 32'000},
           Audio{"Adts", 0x0F, [](uint32_t seed) { return adts(90, seed); }, "FFF1 4C80 001F", 21'333, 7},
           Audio{"AdtsWithCrc", 0x0F, [](uint32_t seed) { return adts(90, seed, true); }, "FFF3", 21'333, 9}));

}  // namespace
}  // namespace sarn::test
