#include <bit>

#include "sarnosal.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

constexpr uint32_t kAudio = 0;
constexpr uint32_t kVideo = 1;
const Bytes kStartCode = fromHex("00 00 00 01");

// With the PreviousTagSize that follows it.
Bytes tag(uint8_t type, uint32_t time, const Bytes& data) {
  return ByteBuilder().u8(type).be24(data.size()).be24(time).u8(time >> 24).be24(0).bytes(data).be32(11 + data.size());
}

Bytes clip(const Bytes& tags) { return ByteBuilder().text("FLV").hex("01 05").be32(9).be32(0).bytes(tags); }
Bytes aac(uint32_t time, const Bytes& frame) { return tag(8, time, fromHex("AF 01") + frame); }
Bytes unit(bool idr, size_t size = 20) { return Bytes{uint8_t(idr ? 0x65 : 0x41)} + noise(size); }

Bytes avc(uint32_t time, bool claimsKey, const Bytes& nalUnit, int32_t offset = 0, size_t lengthSize = 4) {
  return tag(9, time, ByteBuilder().u8(claimsKey ? 0x17 : 0x27).u8(1).be24(offset).sizedBe(lengthSize, nalUnit));
}

Bytes avcConfiguration(uint8_t lengthSize = 4) {
  const Bytes record = ByteBuilder().hex("01 42 00 1E").u8(0xFB + lengthSize).hex("E1 0002 6742 01 0002 68CE");
  return tag(9, 0, fromHex("17 00 000000") + record);
}

Bytes configurations(uint8_t lengthSize = 4, uint8_t soundHeader = 0xAF) {
  return tag(8, 0, ByteBuilder().u8(soundHeader).hex("00 12 10")) + avcConfiguration(lengthSize);
}

Bytes key(std::string_view name) { return ByteBuilder().be16(name.size()).text(name); }
Bytes number(double value) { return ByteBuilder().u8(0).be64(std::bit_cast<uint64_t>(value)); }

Bytes numbers(std::string_view name, const std::vector<double>& values) {
  ByteBuilder array = ByteBuilder().bytes(key(name)).u8(10).be32(values.size());
  for (const double value : values) array.bytes(number(value));
  return array;
}

Bytes metadata(const Bytes& entries) {
  return tag(18, 0, ByteBuilder().u8(2).bytes(key("onMetaData")).u8(8).be32(20).bytes(entries).hex("00 00 09"));
}

TEST(Flv, ReadsMetadataBehindEveryKindOfValue) {
  const Bytes size = key("width") + number(640) + key("hei") + number(360);
  const struct {
    Bytes entries;
    uint32_t width;
  } cases[] = {
      {key("x") + fromHex("05") + key("y") + fromHex("06") + size, 640},
      {key("x") + fromHex("0C 00000003 414243") + key("y") + fromHex("02 0001 41") + size, 640},
      {key("x") + fromHex("0B") + Bytes(10) + key("y") + fromHex("0A 00000002 0101 0100") + size, 640},
      {size + key("x") + fromHex("08 00000001") + key("width") + number(5) + fromHex("00 00 09"), 640},
      {size + key("") + number(5), 640},
      {size + key("x") + fromHex("0A 0FFFFFFF 00"), 640},
      {size + key("width") + number(1e30), 1920},
      {size + key("width") + number(-640), 1920},
  };
  for (const auto& [entries, width] : cases) {
    Client client;
    ASSERT_TRUE(client.open(clip(metadata(key("duration") + number(12.5) + entries) + configurations())));
    EXPECT_EQ(client.video().info.videoTrackInfo.frameWidth, width);
    EXPECT_EQ(client->GetClipDuration(), 12'500'000U);
  }
}

TEST(Flv, DeliversOnlyFrames) {
  const Bytes tags = avc(0, true, unit(true, 7)) + configurations() + tag(8, 0, {}) + tag(9, 0, fromHex("57 00")) +
                     avc(10, true, unit(true), -40) + configurations() + avc(80, true, unit(false), -40) +
                     tag(9, 90, fromHex("22") + noise(9)) + avc(0x1000000, false, unit(true)) +
                     tag(9, 99, fromHex("17 02 000000")) + aac(23, fromHex("21"));
  Client client;
  ASSERT_TRUE(client.open(clip(tags)));
  EXPECT_EQ(client.formatBlock(kVideo), fromHex("00000001 6742 00000001 68CE"));
  EXPECT_EQ(client.formatBlock(kAudio), fromHex("12 10"));
  EXPECT_EQ(client.readAll(kAudio).samples, (std::vector<Sample>{{fromHex("21"), 23'000}}));

  const Reading front = client.readAll(kVideo);
  EXPECT_EQ(front.samples,
            (std::vector<Sample>{{kStartCode + unit(true), 0, true}, {kStartCode + unit(false), 40'000, false}}));
  EXPECT_EQ(front.end, FILE_SOURCE_DATA_ERROR) << "the tag of another codec";
  const Reading back = client.readAll(kVideo);
  EXPECT_EQ(back.samples, (std::vector<Sample>{{kStartCode + unit(true), int64_t{0x1000000} * 1000, true}}));
  EXPECT_EQ(back.end, FILE_SOURCE_DATA_END);
}

TEST(Flv, TagsComeWholeWhereverTheReadsOfAPortEnd) {
  // Reads of up to 1 to 24 bytes end the reader's window at every place in a tag's header and its media header.
  const Bytes tags = configurations() + avc(0, true, unit(true, 3)) + aac(0, fromHex("01")) +
                     avc(40, false, unit(false, 2), 40) + aac(23, fromHex("02 03"));
  const std::pair<uint32_t, std::vector<Sample>> tracks[] = {
      {kVideo, {{kStartCode + unit(true, 3), 0, true}, {kStartCode + unit(false, 2), 80'000, false}}},
      {kAudio, {{fromHex("01"), 0}, {fromHex("02 03"), 23'000}}},
  };
  for (size_t most = 1; most < 25; ++most) {
    for (const auto& [track, samples] : tracks) {
      MemoryPort port(clip(tags), {.maxRead = most});
      Client client;
      ASSERT_TRUE(client.open(port));
      EXPECT_EQ(client.readAll(track).samples, samples) << "reads of " << most << ", track " << track;
    }
  }
}

// A bad sector, a lost packet or a lost range of a download leaves bytes in the middle that are no tag; play goes on
// at the next tag whose PreviousTagSize confirms its size, with the times that tag gives.
TEST(Flv, PlaysOnAtTheNextTagAfterDamage) {
  constexpr size_t kFrames = 10;
  constexpr size_t kFirstLost = 5;
  constexpr size_t kFirstAfter = 7;
  const auto frame = [](size_t index) { return Bytes(40, uint8_t(0x21 + index)); };
  Bytes tags = metadata(key("duration") + number(0.3)) + tag(8, 0, fromHex("AF 00 12 10"));
  std::vector<size_t> starts;
  for (size_t index = 0; index < kFrames; ++index) {
    starts.push_back(tags.size());
    tags = tags + aac(uint32_t(23 * index), fromHex("21") + frame(index));
  }
  // From the type byte of one tag into the payload of the next, past the clip's header of 13 bytes.
  const size_t from = 13 + starts[kFirstLost];
  const size_t to = 13 + starts[kFirstLost + 1] + 20;
  // A header of a known type and stream 0 inside the damage whose PreviousTagSize does not confirm it.
  const Bytes posing = ByteBuilder().hex("08 000010 000000 00 000000").bytes(Bytes(16, 0)).be32(99);
  std::vector<Sample> expected;
  for (size_t index = 0; index < kFrames; ++index) {
    if (index < kFirstLost || index >= kFirstAfter) {
      expected.push_back({fromHex("21") + frame(index), int64_t(23'000 * index)});
    }
  }
  const Bytes clip = ByteBuilder().text("FLV").hex("01 04").be32(9).be32(0).bytes(tags);
  for (const auto& [name, bytes] : damagedCopies(clip, from, to, posing, 3)) {
    for (const size_t most : {size_t{5}, size_t{1} << 20}) {
      MemoryPort port(bytes, {.maxRead = most});
      Client client;
      ASSERT_TRUE(client.open(port)) << name;
      const Reading reading = client.readAll(kAudio);
      EXPECT_EQ(reading.samples, expected) << name << ", reads of " << most;
      EXPECT_EQ(reading.end, FILE_SOURCE_DATA_END) << name;
    }
    // A seek walks past the damage as play does.
    Client seeking;
    ASSERT_TRUE(seeking.open(bytes));
    ASSERT_TRUE(seeking.seek(23 * 8)) << name;
    EXPECT_EQ(seeking.read(kAudio).timeUs, 23'000 * 8) << name;
  }
}

// A tag whose header claims far more than the clip holds gets no room, the reader's or the client's, through a port
// that tells no length: it meets the clip's end, or waits for the download, as its read would.
TEST(Flv, AsksForRoomOnlyForATagThatTheClipHolds) {
  constexpr uint32_t kClaimed = 16'000'000;
  const auto claiming = [](uint8_t type, const Bytes& head) {
    return ByteBuilder().u8(type).be24(kClaimed).be24(40).u8(0).be24(0).bytes(head).bytes(noise(30));
  };
  const struct {
    uint32_t track;
    uint8_t lengthSize;
    Bytes tag;
  } cases[] = {
      {kVideo, 2, claiming(9, fromHex("27 01 000000"))},
      {kVideo, 4, claiming(9, fromHex("27 01 000000"))},
      {kAudio, 4, claiming(8, fromHex("AF 01"))},
  };
  for (const auto& [track, lengthSize, claim] : cases) {
    SCOPED_TRACE("track " + std::to_string(track) + ", lengths of " + std::to_string(lengthSize));
    const Bytes whole =
        clip(configurations(lengthSize) + avc(0, true, unit(true), 0, lengthSize) + aac(0, fromHex("01")) + claim);
    for (const bool arrived : {true, false}) {
      UnsizedPort port(whole, arrived);
      Client client;
      ASSERT_TRUE(port.open(client));
      EXPECT_EQ(client.readOnce(track, 100).status, FILE_SOURCE_DATA_OK);
      SARN_Test_RestartHeapPeak();
      const uint64_t heapBefore = SARN_Test_HeapPeak();
      EXPECT_EQ(client.readOnce(track, 100).status, arrived ? FILE_SOURCE_DATA_END : FILE_SOURCE_DATA_UNDERRUN);
      EXPECT_LT(SARN_Test_HeapPeak() - heapBefore, uint64_t{1} << 20);
    }
  }
}

TEST(Flv, FollowsAConfigurationThatChangesMidStream) {
  // As a splice leaves it: other parameter sets, and audio of another rate. A configuration that repeats is no change.
  const Bytes record = fromHex("01 64 00 1F FF E1 0003 6764 1F 01 0002 68EE");
  const Bytes sets = fromHex("00000001 6764 1F 00000001 68EE");
  const Bytes tags = configurations() + avc(0, true, unit(true)) + aac(0, fromHex("01")) + configurations() +
                     avc(40, false, unit(false)) + tag(9, 80, fromHex("17 00 000000") + record) +
                     tag(8, 80, fromHex("AF 00 11 90")) + avc(80, true, unit(true)) + aac(80, fromHex("02")) +
                     avc(120, false, unit(false));
  Client client;
  ASSERT_TRUE(client.open(clip(tags)));
  EXPECT_EQ(client.readOnce(kVideo, 100), (Sample{kStartCode + unit(true), 0, true}));
  EXPECT_EQ(client.readOnce(kVideo, 100), (Sample{kStartCode + unit(false), 40'000, false}));
  EXPECT_EQ(client.readOnce(kVideo, 100).status, FILE_SOURCE_DATA_CODEC_INFO);
  EXPECT_EQ(client.formatBlock(kVideo), sets);
  const Read refused = client.readOnce(kVideo, 37);
  EXPECT_EQ(std::pair(refused.status, refused.size), std::pair(FILE_SOURCE_DATA_INSUFFICIENT, 38U));
  EXPECT_EQ(client.readOnce(kVideo, 38), (Sample{sets + kStartCode + unit(true), 80'000, true}));
  EXPECT_EQ(client.readOnce(kVideo, 100), (Sample{kStartCode + unit(false), 120'000, false}));

  // Back in front of the splice, the first configuration is in force again.
  const Bytes firstSets = fromHex("00000001 6742 00000001 68CE");
  ASSERT_TRUE(client.seek(0));
  EXPECT_EQ(client.readOnce(kVideo, 100).status, FILE_SOURCE_DATA_CODEC_INFO);
  EXPECT_EQ(client.formatBlock(kVideo), firstSets);
  EXPECT_EQ(client.readOnce(kVideo, 100), (Sample{firstSets + kStartCode + unit(true), 0, true}));
  EXPECT_EQ(client.readOnce(kVideo, 100).data, kStartCode + unit(false));
  EXPECT_EQ(client.readOnce(kVideo, 100).status, FILE_SOURCE_DATA_CODEC_INFO);
  EXPECT_EQ(client.formatBlock(kVideo), sets);

  EXPECT_EQ(client.readOnce(kAudio, 100).data, fromHex("01"));
  EXPECT_EQ(client.readOnce(kAudio, 100).status, FILE_SOURCE_DATA_CODEC_INFO);
  EXPECT_EQ(client.formatBlock(kAudio), fromHex("11 90"));
  EXPECT_EQ(client.readOnce(kAudio, 100), (Sample{fromHex("02"), 80'000}));
}

// The tag byte fixes AAC at 44 kHz in stereo, and knows MP3 only at 5.5, 11, 22 and 44 kHz, or 8 kHz by a format of
// its own.
TEST(Flv, TakesRateAndChannelsFromTheCodecBeforeTheTagByte) {
  const struct {
    const char* what;
    Bytes firstTag;
    FileSourceMnMediaType codec;
    uint32_t rate;
    uint32_t channels;
  } cases[] = {
      {"AAC at 48 kHz in mono", fromHex("AF 00 1188"), FILE_SOURCE_MN_TYPE_AAC, 48'000, 1},
      {"HE-AAC at 48 kHz", fromHex("AF 00 2B1188"), FILE_SOURCE_MN_TYPE_AAC, 48'000, 2},
      {"AAC at 7.35 kHz in 5.1", fromHex("AF 00 1630"), FILE_SOURCE_MN_TYPE_AAC, 7'350, 6},
      {"AAC of a reserved rate", fromHex("AA 00 1688"), FILE_SOURCE_MN_TYPE_AAC, 22'000, 1},
      {"MPEG-2 Layer III at 22.05 kHz in mono", fromHex("2F FFF340C0") + noise(40), FILE_SOURCE_MN_TYPE_MP3, 22'050, 1},
      {"MPEG-1 Layer III at 48 kHz", fromHex("2E FFFB9444") + noise(40), FILE_SOURCE_MN_TYPE_MP3, 48'000, 2},
      {"MPEG-2.5 Layer III at 8 kHz", fromHex("E2 FFE318C0") + noise(40), FILE_SOURCE_MN_TYPE_MP3, 8'000, 1},
      {"MP3 at 8 kHz without a header", fromHex("E2 0000") + noise(40), FILE_SOURCE_MN_TYPE_MP3, 8'000, 1},
      {"MP3 without a header", fromHex("2A 0000") + noise(40), FILE_SOURCE_MN_TYPE_MP3, 22'000, 1},
  };
  for (const auto& [what, firstTag, codec, rate, channels] : cases) {
    Client client;
    ASSERT_TRUE(client.open(clip(tag(8, 0, firstTag) + avcConfiguration()))) << what;
    const FileSourceAudioInfo& audio = client.audio().info.audioTrackInfo;
    EXPECT_EQ(std::tuple(client.audio().codec, audio.samplingRate, audio.numChannels),
              std::tuple(codec, rate, channels))
        << what;
  }
}

TEST(Flv, AsksForTheRoomThatStartCodesNeed) {
  Client client;
  ASSERT_TRUE(client.open(clip(configurations(1) + avc(0, true, unit(true), 0, 1))));
  for (const uint32_t capacity : {5, 24}) {
    const Read refused = client.readOnce(kVideo, capacity);
    EXPECT_EQ(std::pair(refused.status, refused.size), std::pair(FILE_SOURCE_DATA_INSUFFICIENT, 25U));
  }
  EXPECT_EQ(client.readOnce(kVideo, 25).data, kStartCode + unit(true));
}

// The header announces both tracks. One that never comes is left out, as players do; an AVC track needs its
// configuration.
TEST(Flv, LeavesOutAnAnnouncedTrackThatNeverComesButNeedsTheAvcConfiguration) {
  const struct {
    Bytes tags;
    std::vector<FileSourceMnMediaType> codecs;
  } cases[] = {
      {aac(0, noise(90)), {FILE_SOURCE_MN_TYPE_AAC}},
      {avcConfiguration() + avc(0, true, unit(true)), {FILE_SOURCE_MN_TYPE_H264}},
      {aac(0, noise(90)) + avc(0, true, unit(true)), {}},
      {{}, {}},
  };
  for (const auto& [tags, codecs] : cases) {
    Client client;
    ASSERT_EQ(client.open(clip(tags)), !codecs.empty()) << tags.size() << " bytes of tags";
    if (codecs.empty()) {
      EXPECT_EQ(client.outcome(), OPEN_FAIL);
      continue;
    }
    std::vector<FileSourceMnMediaType> listed;
    for (const auto& track : client.tracks()) listed.push_back(track.codec);
    EXPECT_EQ(listed, codecs);
  }
}

// Ten seconds with a frame of each track every quarter of a second and a key frame every two. The frame at 3 s only
// claims to be one. The key-frame table has `positions` offsets and `times` times; one that lists the audio, as
// GStreamer's does, has an entry for each tag of audio and none for the video.
Bytes film(size_t positions, size_t times, bool listsAudio = false) {
  const size_t entries = listsAudio ? 40 : 5;
  std::vector<double> offsets(entries);
  std::vector<double> seconds;
  for (size_t entry = 0; entry < entries; ++entry) {
    const auto step = static_cast<double>(entry);
    seconds.push_back(listsAudio ? (entry == 0 ? 0 : (step * 250 - 10) / 1000) : 2 * step);
  }
  const auto front = [&] {
    const Bytes table = numbers("filepositions", {offsets.begin(), offsets.begin() + static_cast<int>(positions)}) +
                        numbers("times", {seconds.begin(), seconds.begin() + static_cast<int>(times)}) +
                        fromHex("00 00 09");
    const Bytes size = key("width") + number(2) + key("height") + number(2);
    return clip(metadata(key("duration") + number(10) + size + key("keyframes") + fromHex("03") + table) +
                configurations());
  };
  Bytes tags;
  for (uint32_t time = 0; time < 10'000; time += 250) {
    const bool idr = time % 2000 == 0;
    const Bytes video = avc(time, idr || time == 3000, unit(idr));
    const auto at = static_cast<double>(front().size() + tags.size());
    if (listsAudio) offsets[time / 250] = at + static_cast<double>(video.size());
    if (idr && !listsAudio) offsets[time / 2000] = at;
    tags = tags + video + aac(time < 250 ? 0 : time - 10, noise(9));
  }
  return front() + tags;
}

int64_t landingMs(Client& client, uint32_t track, int64_t targetMs) {
  return client.seek(targetMs) ? client.read(track).timeUs / 1000 : -1;
}

TEST(FlvSeek, LandsOnTheNearestKeyFrameWithAWholeAPartialOrNoTable) {
  const std::pair<int64_t, int64_t> seeks[] = {{2900, 2000}, {7100, 8000}, {3900, 4000},   {9900, 8000},
                                               {100, 0},     {4000, 4000}, {50'000, 8000}, {0, 0}};
  const std::tuple<size_t, size_t, bool> tables[] = {{5, 5, false}, {5, 2, false},  {2, 5, false},
                                                     {0, 0, false}, {40, 40, true}, {20, 20, true}};
  for (const auto& [positions, times, listsAudio] : tables) {
    Client client;
    ASSERT_TRUE(client.open(film(positions, times, listsAudio)));
    for (const auto& [target, landing] : seeks) {
      SCOPED_TRACE(testing::Message() << positions << " and " << times << (listsAudio ? " of audio" : "") << ", to "
                                      << target);
      ASSERT_TRUE(client.seek(target));
      const Read first = client.read(kVideo);
      EXPECT_EQ(std::pair(first.timeUs / 1000, first.sync), std::pair(landing, true));
    }
  }
}

// While the clip downloads, an entry whose tag has not come yet cannot be told from one that lists audio.
TEST(FlvSeek, WaitsForTheTagOfAnEntryBeforeTrustingIt) {
  const Bytes whole = film(40, 40, true);
  MemoryPort port(whole, {.arrived = whole.size() / 2});
  Client client;
  ASSERT_TRUE(client.open(port));
  EXPECT_FALSE(client.seek(7100));
  EXPECT_EQ(client.outcome(), FILE_SOURCE_SEEK_UNDERRUN);
  port.advance();
  ASSERT_TRUE(client.seek(7100));
  const Read first = client.read(kVideo);
  EXPECT_EQ(std::pair(first.timeUs, first.sync), std::pair(int64_t{8'000'000}, true));
}

TEST(FlvSeek, SkipsEarlierAudioOnlyAfterASeekByTheTable) {
  Client client;
  ASSERT_TRUE(client.open(film(5, 5)));
  EXPECT_EQ(landingMs(client, kAudio, 4100), 4240);
  ASSERT_TRUE(client.seek(4100));
  EXPECT_EQ(landingMs(client, kAudio, 0), 0);
  ASSERT_TRUE(client.open(film(0, 0)));
  EXPECT_EQ(landingMs(client, kAudio, 4100), 3990);
}

TEST(FlvSeek, FallsBackOnTheLastKeyFrameBeforeTheTarget) {
  for (const auto& [samplesRead, target, landing] : {std::tuple{99, 5900, 4000}, {35, 9900, 8000}}) {
    Client client;
    ASSERT_TRUE(client.open(film(0, 0)));
    client.readAll(kVideo, samplesRead);
    EXPECT_EQ(landingMs(client, kVideo, target), landing);
  }
}

// A walk fills the index as it goes, so a later walk to the same place starts from an entry on the far side of the key
// frame that the first one took: 2800 ms is 800 ms after the key frame at 2 s and 1200 ms before the one at 4 s, and
// 3100 ms 1100 ms after and 900 ms before.
TEST(FlvSeek, LandsAgainWhereItLandedAfterTheIndexHasFilled) {
  const Bytes whole = film(0, 0);
  for (const auto& [target, landing] : {std::pair{2800, 2000}, {3100, 4000}}) {
    SCOPED_TRACE(testing::Message() << "to " << target);
    Client client;
    ASSERT_TRUE(client.open(whole));
    EXPECT_EQ(landingMs(client, kVideo, target), landing);
    EXPECT_EQ(landingMs(client, kVideo, target), landing);

    // A pair of frames takes 71 bytes, so this stops a little past 3 s: the walk runs out of data on its way to 4 s.
    MemoryPort port(whole, {.arrived = whole.size() - 27 * 71});
    Client downloading;
    ASSERT_TRUE(downloading.open(port));
    EXPECT_FALSE(downloading.seek(target));
    EXPECT_EQ(downloading.outcome(), FILE_SOURCE_SEEK_UNDERRUN);
    port.advance();
    EXPECT_EQ(landingMs(downloading, kVideo, target), landing);
  }
}

// Read past the target, a seek walks back to the key frame, having met later frames of its half second first: the
// index keeps the key frame all the same, and the next seek there, or the one that a download retries, lands on it.
TEST(FlvSeek, LandsAgainOnAKeyFrameThatAWalkBackFound) {
  const Bytes whole = film(0, 0);
  Client client;
  ASSERT_TRUE(client.open(whole));
  client.readAll(kVideo, 21);
  EXPECT_EQ(landingMs(client, kVideo, 4300), 4000);
  EXPECT_EQ(landingMs(client, kVideo, 4300), 4000);
}

TEST(FlvSeek, ATrackThatStartsLateLandsOnItsFirstSample) {
  Bytes tags;
  for (uint32_t time = 0; time < 4000; time += 250) {
    tags = tags + avc(time, time % 2000 == 0, unit(time % 2000 == 0)) + (time >= 1000 ? aac(time, noise(9)) : Bytes{});
  }
  const Bytes size = key("width") + number(2) + key("height") + number(2);
  Client client;
  ASSERT_TRUE(client.open(clip(metadata(key("duration") + number(4) + size) + configurations() + tags)));
  EXPECT_EQ(landingMs(client, kAudio, 800), 1000);
  client.readAll(kAudio);
  EXPECT_EQ(landingMs(client, kAudio, 800), 1000) << "from the index, which knows only audio from 1 s on";
}

TEST(FlvSeek, TakesNoEntryOfTheTableThatACutLeftBehind) {
  const Bytes whole = film(5, 5);
  Client client;
  // A pair of frames takes 71 bytes, so this ends in front of the key frame at 8 s.
  ASSERT_TRUE(client.open(slice(whole, 0, whole.size() - 600)));
  for (const int64_t target : {7100, 9000}) EXPECT_EQ(landingMs(client, kVideo, target), 6000) << target;
}

// The tag that a cut goes through is not handed out, so no seek lands on it.
TEST(FlvSeek, LandsOnTheLastWholeTagOfAClipCutShort) {
  const Bytes whole = film(0, 0);
  const Bytes keyFrame = avc(8000, true, unit(true));
  const auto at =
      static_cast<size_t>(std::search(whole.begin(), whole.end(), keyFrame.begin(), keyFrame.end()) - whole.begin());
  for (const auto& [kept, video, audio] :
       {std::tuple<size_t, int64_t, int64_t>{at + 20, 6000, 7740}, {at - 10, 6000, 7490}}) {
    SCOPED_TRACE(kept - at);
    Client client;
    ASSERT_TRUE(client.open(slice(whole, 0, kept)));
    EXPECT_EQ(landingMs(client, kVideo, 9900), video);
    EXPECT_EQ(landingMs(client, kAudio, 9900), audio);
  }
}

TEST(FlvSeek, OneBeyondTheDownloadMovesNothing) {
  MemoryPort port(film(0, 0), {.arrived = 1500});
  Client client;
  ASSERT_TRUE(client.open(port));
  client.readAll(kVideo, 3);
  EXPECT_FALSE(client.seek(8000));
  EXPECT_EQ(client.outcome(), FILE_SOURCE_SEEK_UNDERRUN);
  EXPECT_EQ(client.read(kVideo).timeUs, 750'000);
}

// The metadata claims a picture of 32,768 pixels a side: room that a player would allocate, in a clip of a few
// hundred bytes.
Bytes buildClaimingRoom() {
  const Bytes size = key("width") + number(32'768) + key("height") + number(32'768);
  return clip(metadata(size) + configurations() + avc(0, true, unit(true)) + aac(0, noise(5)));
}

void checkClaimingRoom(Client& client, bool opened) {
  ASSERT_TRUE(opened);
  EXPECT_EQ(client->GetTrackMaxFrameBufferSize(kVideo), kLeastVideoBuffer);
  EXPECT_EQ(client.readAll(kVideo).samples.size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Flv, Hostile,
                         Values(HostileClip{.name = "claiming-room.flv",
                                            .build = buildClaimingRoom,
                                            .mostHeapBytes = 2 << 20,
                                            .check = checkClaimingRoom}));

}  // namespace
}  // namespace sarn::test
