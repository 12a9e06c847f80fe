/*
 * Tests AC-3 and Enhanced AC-3: the shared Playback suite on clips from ffmpeg, then hand-built
 * Enhanced AC-3 frames for channel counts, timing, seeks and the search for a first frame. Frames
 * are built with the sync word 0B77, and samples are expected with the two bytes of each 16-bit
 * word exchanged, which is why expected data passes through swapped. The filler byte tells frames
 * apart.
 */
#include "support/id3.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

constexpr const char* kStereo = "ffmpeg $TONE -ar 48000 -c:a ac3 -b:a 96k $OUT";

// Applying it twice restores the input; an odd last byte stays in place.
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

// 256 bytes of six blocks at 48 kHz, which is 64 kbit/s, in two channels by default. A dependent frame maps its
// channels to the locations of `channelMap`: Ls and Rs by default.
Bytes enhancedFrame(bool dependent, uint8_t filler = 0, unsigned acmod = 2, bool lfe = false,
                    uint16_t channelMap = 0x1800) {
  // The size field holds the number of 16-bit words less one: (127 + 1) * 2 = 256 bytes. Six
  // blocks of 256 samples at 48 kHz last 32 ms.
  BitBuilder header = BitBuilder().bits(16, 0x0B77).bits(2, dependent ? 1 : 0).bits(3, 0).bits(11, 127);
  header.bits(2, 0).bits(2, 3).bits(3, acmod).flag(lfe).bits(5, 16).bits(6, 0).flag(true).bits(16, channelMap);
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
    // Two channels of the independent frame, and Ls and Rs from the dependent one. The bit rates
    // add up in the same way, 64 + 64 kbit/s.
    EXPECT_EQ(info.numChannels, 4U);
    EXPECT_EQ(info.bitRate, 128'000U);
    // The duration comes from size and bit rate: 1024 bytes at 128 kbit/s are 64 ms, and a leading
    // dependent frame adds 256 bytes, or 16 ms, although it is not played.
    EXPECT_EQ(client->GetClipDuration(), lead.empty() ? 64'000U : 80'000U);
    EXPECT_EQ(client.readAll(client.audio().id).joined(), swapped(pair + pair)) << "a leading dependent is no sample";
  }
}

TEST(Ac3, CountsTheChannelsOfEveryLocationOnce) {
  // 5.1 in the independent frame: L, C, R, Ls, Rs and LFE.
  const Bytes surround = enhancedFrame(false, 0, 7, true);
  // The map decides, not the dependent frame's own two channels: an empty map adds nothing to the
  // six. In 0x1A00 the bits of 0x1800 repeat Ls and Rs, so the back pair alone adds to the count.
  // 0x0500 adds a pair and a single channel, 6 + 2 + 1 = 9.
  const std::pair<uint16_t, uint32_t> cases[] = {
      {0x0200, 8},  // the back pair of 7.1
      {0x1A00, 8},  // Ls and Rs again, with the back pair
      {0x0500, 9},  // the pair beside the centre, and the centre surround
      {0x0000, 6},
  };
  for (const auto& [channelMap, channels] : cases) {
    SCOPED_TRACE(channelMap);
    Client client;
    const Bytes unit = surround + enhancedFrame(true, 0, 2, false, channelMap);
    ASSERT_TRUE(client.open(unit + unit));
    EXPECT_EQ(client.audio().info.audioTrackInfo.numChannels, channels);
  }
}

TEST(Ac3, GivesEachIndependentFrameWithItsDependentSubstreams) {
  // 512 bytes at 128 kbit/s: 32 ms a unit.
  const auto unit = [](uint8_t n) {
    return enhancedFrame(false, n, 7, true) + enhancedFrame(true, n, 2, false, 0x0200);
  };
  ByteBuilder clip;
  for (uint8_t n = 0; n < 20; ++n) clip.bytes(unit(n));
  Client client;
  ASSERT_TRUE(client.open(clip));
  const uint32_t id = client.audio().id;
  ASSERT_TRUE(client.setMode(id, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME));
  const Reading reading = client.readAll(id, 3);
  ASSERT_EQ(reading.samples.size(), 3U);
  for (uint8_t n = 0; n < 3; ++n) EXPECT_EQ(reading.samples[n], (Sample{swapped(unit(n)), n * 32'000}));
  // Unit 10 runs from 320 to 352 ms, so a target of 330 goes back to its start.
  ASSERT_TRUE(client.seek(330));
  EXPECT_EQ(client.read(id).data, swapped(unit(10)));
}

TEST(Ac3, TakesAFrameBehindJunkOnlyWhenAnotherOrTheEndFollows) {
  const auto frame = [](uint8_t filler) { return enhancedFrame(false, filler); };
  // Holds a whole frame in each byte order, neither followed by another of its own order, so both
  // must be passed over.
  const Bytes junk = Bytes(7) + frame(9) + swapped(frame(9)) + Bytes(9);
  Client client;
  // frame(5) has no successor and counts because the clip ends right behind it.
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
    // Three frames of 32 ms. Counting the tag of over 9000 bytes at 64 kbit/s would add more than
    // a second.
    EXPECT_EQ(client->GetClipDuration(), 96'000U) << "the tag takes no time";
    const uint32_t id = client.audio().id;
    ASSERT_TRUE(client.setMode(id, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME));
    const Reading reading = client.readAll(id);
    EXPECT_EQ(reading.joined(), swapped(frames));
    EXPECT_EQ(reading.timesUs(), (std::vector<int64_t>{0, 32'000, 64'000}));
  }
}

TEST(Ac3, LeavesAnMp3WithAChanceHeaderOrATaggedFrameAlone) {
  const Bytes mp3 = clipBytes("plain.mp3", "ffmpeg $TONE -c:a libmp3lame -id3v2_version 0 $OUT");
  Bytes chance = mp3;
  // Overwrites eight bytes in place, so the MP3 keeps its length and must reach past byte 7008. No
  // second header follows where this one's frame would end.
  std::ranges::copy(fromHex("0B77 0000 2540 4000"), chance.begin() + 7000);
  const Bytes frames = enhancedFrame(false) + enhancedFrame(false) + enhancedFrame(false);
  // The second clip has three sound frames in a row, but inside a tag, where they must not decide
  // the format.
  for (const Bytes& clip : {chance, id3v2Tag(3, id3Frame(3, "PRIV", frames)) + mp3}) {
    Client client;
    ASSERT_TRUE(client.open(clip));
    EXPECT_EQ(client.format(), FILE_SOURCE_MP3);
  }
}

}  // namespace
}  // namespace sarn::test
