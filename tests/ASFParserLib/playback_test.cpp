#include <algorithm>

#include "support/playback.h"

namespace sarn::test {
namespace {

Clip muxed(const std::string& name, const std::string& encoding, uint32_t flags = 0) {
  return Clip{name, "ffmpeg " + encoding + " -f asf $OUT", flags}.format(FILE_SOURCE_ASF);
}

const std::string kWmvWma = "$PICTURE $TONE -c:v wmv2 -g 12 -c:a wmav2 -b:a 32k";
const std::string kSmallPackets = "$PICTURE -c:v wmv1 -b:v 60k -packet_size 200";

INSTANTIATE_TEST_SUITE_P(
    Asf, Playback,
    Values(muxed("wmv2-wma.wmv", kWmvWma, kEveryFault).codecs({FILE_SOURCE_MN_TYPE_WMV2, FILE_SOURCE_MN_TYPE_WMA}),
           muxed("wmv1-small-packets.wmv", kSmallPackets).codecs({FILE_SOURCE_MN_TYPE_WMV1}),
           // The header declares a bit rate of 0xFFFFFFFF.
           muxed("h264.asf", "$PICTURE $H264").codecs({FILE_SOURCE_MN_TYPE_H264}),
           // Each frame is far larger than the declared bit rate allows.
           muxed("large-frames.wmv", "$PICTURE -r 3 -s 480x360 -c:v wmv2 -g 3 -q:v 2 -b:v 1k"),
           muxed("large-packets.wma", "$TONE -c:a wmav2 -b:a 128k -packet_size 32768"),
           muxed("s24.asf", "$TONE -ar 8000 -ac 1 -c:a pcm_s24le").codecs({FILE_SOURCE_MN_TYPE_PCM}),
           Clip{"broadcast.wmv", "ffmpeg " + kWmvWma + " -f asf - > $OUT", kUnseekable | kNoDuration}));

// Both tracks refuse a target past the play duration and are taken back to just before it: the video lands on its last
// key frame, and the audio has nothing left, rather than go on from where it was.
TEST(AsfSeek, JustPastTheEndLandsEveryTrackAtItsEnd) {
  Client client;
  ASSERT_TRUE(client.openFile(makeClip("wmv2-wma.wmv", "ffmpeg " + kWmvWma + " -f asf $OUT"), FILE_SOURCE_ASF));
  const int64_t endMs = static_cast<int64_t>(client->GetClipDuration() / 1000);
  for (const Track& track : client.tracks()) client.readAll(track.id, 5);
  ASSERT_TRUE(client.seek(endMs + 4));
  for (const Track& track : client.tracks()) {
    const Reading rest = client.readAll(track.id);
    EXPECT_EQ(rest.end, FILE_SOURCE_DATA_END) << "track " << track.id;
    EXPECT_EQ(rest.samples.empty(), track.type == FILE_SOURCE_MJ_TYPE_AUDIO) << "track " << track.id;
    if (!rest.samples.empty()) {
      EXPECT_GT(rest.samples.front().timeUs, (endMs - 1000) * 1000) << "track " << track.id;
    }
  }
}

// A clip cut short inside its last key frame's data: a seek into its last second lands on the key frame before it,
// whose frames are there.
TEST(AsfSeek, LandsOnTheLastKeyFrameThatACutLeavesWhole) {
  const std::pair<const char*, std::string> clips[] = {{"wmv2-wma.wmv", kWmvWma},
                                                       {"wmv1-small-packets.wmv", kSmallPackets}};
  for (const auto& [name, encoding] : clips) {
    SCOPED_TRACE(name);
    const std::string path = makeClip(name, "ffmpeg " + encoding + " -f asf $OUT");
    const Bytes whole = readFile(path);
    const ExpectedClip probed = probeClip(path);
    const auto video = std::ranges::find(probed.tracks, FILE_SOURCE_MJ_TYPE_VIDEO, &ExpectedTrack::type);
    ASSERT_NE(video, probed.tracks.end());
    std::vector<Sample> keyFrames;
    std::ranges::copy_if(video->samples, std::back_inserter(keyFrames), &Sample::sync);
    ASSERT_GE(keyFrames.size(), 3U);
    const Sample& last = keyFrames.back();
    const Sample& before = keyFrames[keyFrames.size() - 2];
    const std::string tail(reinterpret_cast<const char*>(last.data.data()) + last.data.size() - 16, 16);
    const size_t cut = std::string_view(reinterpret_cast<const char*>(whole.data()), whole.size()).find(tail);
    ASSERT_NE(cut, std::string_view::npos);

    Client client;
    ASSERT_TRUE(client.openFile(writeClip(std::string("cut-") + name, slice(whole, 0, cut))));
    const uint32_t id = client.video().id;
    ASSERT_TRUE(client.seek(last.timeUs / 1000 + 200, FS_SEEK_DEFAULT, 0));
    const Reading reading = client.readAll(id);
    ASSERT_FALSE(reading.samples.empty());
    EXPECT_EQ(reading.samples.front().timeUs, before.timeUs);
    EXPECT_TRUE(reading.samples.front().sync);
    EXPECT_EQ(reading.samples.back().timeUs, std::prev(std::ranges::find(video->samples, last))->timeUs);
    EXPECT_EQ(reading.end, FILE_SOURCE_DATA_END);
  }
}

}  // namespace
}  // namespace sarn::test
