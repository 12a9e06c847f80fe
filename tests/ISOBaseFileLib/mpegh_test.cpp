/*
 * Builds MP4 clips with MPEG-H audio tracks in memory and checks which tracks the reader lists,
 * which configuration it reports and which bytes its reads return. The helpers nest: config() goes
 * into packet() for the stream or into mhaC() for the sample entry, and track() joins an entry
 * with its samples. The tests open such a movie through Client and compare the answers with
 * packets built by the same helpers.
 */
#include <algorithm>

#include "support/mp4.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

enum PacketType { kConfig = 1, kFrame = 2, kSceneInfo = 3 };

// The header takes 3 + 2 + 11 = 16 bits, so a packet is two bytes longer than its payload: type 2,
// label 1 and nine bytes give 48 09 and then the payload. The payload's size has to fit the 11
// bits.
Bytes packet(PacketType type, uint32_t label, const Bytes& payload) {
  return BitBuilder().bits(3, type).bits(2, label).bits(11, payload.size()).bytes(payload);
}

/// 44100 Hz in frames of 1024.
Bytes config(uint8_t variant) { return {13, 4 << 3 | 1, variant}; }

// With its defaults the box takes 16 bytes: 8 of header, three single bytes, a 16-bit length and
// the 3 bytes of config(). The damaged entries below are cut with these sizes in mind.
Bytes mhaC(const Bytes& payload = config(0), uint8_t version = 1, uint8_t profile = 13) {
  return box("mhaC", ByteBuilder().u8(version).u8(profile).u8(2).sizedBe(2, payload));
}

Mp4Track track(std::string_view type, const Bytes& children,
               std::vector<Bytes> samples = {packet(kFrame, 1, noise(9))}) {
  return {.handler = "soun", .entries = {audioEntry(type, children)}, .samples = std::move(samples)};
}

TEST(Mp4MpegH, BareFramesBecomePacketsAndPacketsStayAsTheyAre) {
  const Bytes frame = noise(300), packed = packet(kFrame, 1, noise(9));
  Client client;
  ASSERT_TRUE(client.open(Mp4Movie{
      .tracks = {track("mha1", mhaC() + box("maeM", {2}), {frame, frame}), track("mhm1", mhaC(config(1)), {packed})}}));
  EXPECT_EQ(client.audio().codec, FILE_SOURCE_MN_TYPE_MPEGH_AUDIO);
  EXPECT_EQ(client.audio().info.audioTrackInfo.samplingRate, 44100U);
  // Label 2 comes from the first track's 'maeM'. The second track has no such box, and its packet
  // is labelled 0.
  EXPECT_EQ(client.formatBlock(1, false, FS_FORMAT_DATA_MPEGH_CONFIG), packet(kConfig, 2, config(0)));
  EXPECT_EQ(client.formatBlock(2, false, FS_FORMAT_DATA_MPEGH_CONFIG), packet(kConfig, 0, config(1)));
  EXPECT_EQ(client.formatBlock(1, false, FS_FORMAT_DATA_MPEGH_SCENE_INFO), Bytes());
  EXPECT_EQ(client.read(2).data, packed);

  // The frame's 300 bytes and the packet header's 2 need 302, so 301 fall one short and the answer
  // names the size needed.
  const Read tight = client.readOnce(1, 301);
  EXPECT_EQ(std::pair(tight.status, tight.size), std::pair(FILE_SOURCE_DATA_INSUFFICIENT, 302U));
  EXPECT_EQ(client.readOnce(1, 302).data, packet(kFrame, 2, frame));

  ASSERT_TRUE(client.seek(0));
  // After a seek the configuration goes in front of the first frame, 5 + 302 bytes, and the next
  // read has the frame alone again.
  EXPECT_EQ(client.read(1, 302).data, packet(kConfig, 2, config(0)) + packet(kFrame, 2, frame));
  EXPECT_EQ(client.read(1).data, packet(kFrame, 2, frame));
}

TEST(Mp4MpegH, ASeekBringsThePacketsInForce) {
  const Bytes frame = packet(kFrame, 1, noise(9));
  const std::vector<Bytes> samples = {
      packet(kConfig, 1, config(1)) + frame,
      frame,
      packet(kConfig, 1, config(2)) + packet(kSceneInfo, 1, {7}) + frame,
      packet(kConfig, 1, {0, 0}) + packet(kSceneInfo, 1, {8}) + frame,
      frame + slice(packet(kConfig, 1, config(3)), 0, 4),
      packet(kConfig, 1, config(4)) + packet(kSceneInfo, 1, {9}) + frame,
      frame,
  };
  Client client;
  ASSERT_TRUE(client.open(Mp4Movie{.tracks = {track("mhm1", mhaC(), samples)}}));
  EXPECT_EQ(client.readAll(1).payloads(), samples);

  // Neither the unsound configuration, nor what follows it, nor the cut one is kept.
  for (const auto& [sample, variant, scene] : {std::tuple<int, uint8_t, uint8_t>{4, 2, 7}, {1, 1, 7}, {6, 4, 9}}) {
    // Samples lie 100 ms apart. At sample 4 the packets in force are those of sample 2, because
    // sample 3 brought an unsound configuration.
    ASSERT_TRUE(client.seek(sample * 100, FS_SEEK_PREVIOUS_SYNC));
    EXPECT_EQ(client.read(1).data,
              packet(kConfig, 0, config(variant)) + packet(kSceneInfo, 0, {scene}) + samples[sample]);
  }
}

TEST(Mp4MpegH, ATrackWithADamagedEntryIsNotListed) {
  const Bytes scene = box("maeG", {1}) + box("maeS", {2});
  const struct {
    const char* what;
    std::vector<Mp4Track> tracks;
    size_t usable;
  } cases[] = {
      {"every box",
       {track("mha2",
              mhaC() + box("mhaD", {1}) + box("maeI", scene) + box("btrt") + box("maeM", {0x81, 2, 0, 1, 0, 5}))},
       1},
      {"packets need no configuration", {track("mhm1", {})}, 1},
      {"bare frames do", {track("mha1", {})}, 0},
      {"version 2", {track("mhm1", mhaC(config(0), 2))}, 0},
      {"a Baseline level", {track("mhm1", mhaC({0x14, 4 << 3 | 1, 0}, 1, 0x14))}, 1},
      {"level 0x15", {track("mhm1", mhaC(config(0), 1, 0x15))}, 0},
      {"an empty configuration", {track("mhm1", mhaC({}))}, 0},
      {"bytes behind it", {track("mhm1", box("mhaC", slice(mhaC(), 8) + Bytes{0}))}, 0},
      {"a child past the end", {track("mhm1", slice(mhaC(), 0, 15))}, 0},
      {"two mhaD", {track("mhm1", box("mhaD", {1}) + box("mhaD", {1}))}, 0},
      {"an empty maeI", {track("mhm1", box("maeI"))}, 0},
      {"two maeG", {track("mhm1", box("maeI", scene + scene))}, 0},
      {"maeG outside maeI", {track("mhm1", scene)}, 0},
      {"a missing group", {track("mhm1", box("maeM", {0x81, 2, 0, 1}))}, 0},
      {"version 2 after 1", {track("mhm1", {}), track("mhm2", {})}, 2},
      {"version 1 after 2", {track("mhm2", {}), track("mhm1", {})}, 1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    Mp4Movie movie{.tracks = row.tracks};
    // With a playable AAC track the clip opens even where no MPEG-H track is usable, so a 0 in the
    // table means a track left out, not a clip refused.
    movie.tracks.push_back(aacTrack());
    Client client;
    ASSERT_TRUE(client.open(movie));
    const auto isMpegH = [](const Track& listed) { return listed.codec == FILE_SOURCE_MN_TYPE_MPEGH_AUDIO; };
    EXPECT_EQ(std::ranges::count_if(client.tracks(), isMpegH), row.usable);
  }
}

}  // namespace
}  // namespace sarn::test
