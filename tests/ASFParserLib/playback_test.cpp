#include "support/playback.h"

namespace sarn::test {
namespace {

Clip muxed(const std::string& name, const std::string& encoding, uint32_t flags = 0) {
  return Clip{name, "ffmpeg " + encoding + " -f asf $OUT", flags}.format(FILE_SOURCE_ASF);
}

const std::string kWmvWma = "$PICTURE $TONE -c:v wmv2 -g 12 -c:a wmav2 -b:a 32k";

INSTANTIATE_TEST_SUITE_P(
    Asf, Playback,
    Values(muxed("wmv2-wma.wmv", kWmvWma, kEveryFault).codecs({FILE_SOURCE_MN_TYPE_WMV2, FILE_SOURCE_MN_TYPE_WMA}),
           muxed("wmv1-small-packets.wmv", "$PICTURE -c:v wmv1 -b:v 60k -packet_size 200")
               .codecs({FILE_SOURCE_MN_TYPE_WMV1}),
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

}  // namespace
}  // namespace sarn::test
