#include "support/id3.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

constexpr const char* kStereo = "ffmpeg $TONE -ar 48000 -c:a ac3 -b:a 96k $OUT";

Bytes swapped(Bytes bytes) {
  for (size_t at = 0; at + 1 < bytes.size(); at += 2) std::swap(bytes[at], bytes[at + 1]);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Ac3, Playback,
    Values(Clip{"stereo.ac3", kStereo, kEveryFault}.format(FILE_SOURCE_AC3).codecs({FILE_SOURCE_MN_TYPE_AC3}),
           Clip{"swapped.ac3", kStereo}.adjust([](ExpectedClip& clip) { clip.bytes = swapped(clip.bytes); }),
           Clip{"stream.ac3", kStereo, kByteStream},
           Clip{"six-44k.ac3", "ffmpeg $TONE -ac 6 -c:a ac3 -b:a 192k $OUT"}.timeSlackMs(10),
           Clip{"plus.eac3", "ffmpeg $TONE -ar 48000 -c:a eac3 -b:a 96k $OUT"}.codecs({FILE_SOURCE_MN_TYPE_EAC3})));

// 256 bytes of six blocks at 48 kHz, which is 64 kbit/s, in two channels. A dependent frame maps them to Ls and Rs.
Bytes enhancedFrame(bool dependent, uint8_t filler = 0) {
  BitBuilder header = BitBuilder().bits(16, 0x0B77).bits(2, dependent ? 1 : 0).bits(3, 0).bits(11, 127);
  header.bits(2, 0).bits(2, 3).bits(3, 2).flag(false).bits(5, 16).bits(6, 0).flag(true).bits(16, 0x1800);
  Bytes frame = header;
  frame.resize(256, filler);
  return frame;
}

TEST(Ac3, AddsDependentSubstreamsEvenWhenOneComesFirst) {
  const Bytes pair = enhancedFrame(false) + enhancedFrame(true);
  for (const Bytes& lead : {Bytes(), enhancedFrame(true)}) {
    Client client;
    ASSERT_TRUE(client.open(lead + pair + pair));
    const FileSourceAudioInfo info = client.audio().info.audioTrackInfo;
    EXPECT_EQ(info.samplingRate, 48000U);
    EXPECT_EQ(info.numChannels, 4U);
    EXPECT_EQ(info.bitRate, 128'000U);
    EXPECT_EQ(client->GetClipDuration(), lead.empty() ? 64'000U : 80'000U);
  }
}

TEST(Ac3, TakesAFrameBehindJunkOnlyWhenAnotherOrTheEndFollows) {
  const auto frame = [](uint8_t filler) { return enhancedFrame(false, filler); };
  const Bytes junk = Bytes(7) + frame(9) + swapped(frame(9)) + Bytes(9);
  Client client;
  ASSERT_TRUE(client.open(junk + frame(1) + frame(2) + junk + frame(3) + frame(4) + junk + frame(5)));
  EXPECT_EQ(client.readAll(client.audio().id).payloads(),
            (std::vector{swapped(frame(1) + frame(2)), swapped(frame(3)), swapped(frame(4)), swapped(frame(5))}));
}

TEST(Ac3, FindsTheFirstFrameBehindALargeTag) {
  const Bytes frames = enhancedFrame(false, 1) + enhancedFrame(false, 2) + enhancedFrame(false, 3);
  const Bytes clip = id3v2Tag(4, id3Frame(4, "PRIV", noise(9000))) + frames;
  for (const FileSourceFileFormat hint : {FILE_SOURCE_UNKNOWN, FILE_SOURCE_AC3}) {
    Client client;
    ASSERT_TRUE(client.open(clip, hint));
    EXPECT_EQ(client.format(), FILE_SOURCE_AC3);
    EXPECT_EQ(client.readAll(client.audio().id).joined(), swapped(frames));
  }
}

TEST(Ac3, LeavesAnMp3WithAChanceHeaderOrATaggedFrameAlone) {
  const Bytes mp3 = clipBytes("plain.mp3", "ffmpeg $TONE -c:a libmp3lame -id3v2_version 0 $OUT");
  Bytes chance = mp3;
  std::ranges::copy(fromHex("0B77 0000 2540 4000"), chance.begin() + 7000);
  const Bytes frames = enhancedFrame(false) + enhancedFrame(false) + enhancedFrame(false);
  for (const Bytes& clip : {chance, id3v2Tag(3, id3Frame(3, "PRIV", frames)) + mp3}) {
    Client client;
    ASSERT_TRUE(client.open(clip));
    EXPECT_EQ(client.format(), FILE_SOURCE_MP3);
  }
}

}  // namespace
}  // namespace sarn::test
