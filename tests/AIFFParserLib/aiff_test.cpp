/*
 * Checks how a client opens, reads and seeks AIFF clips. Clips from ffmpeg go through the shared
 * Playback suite, and the others are put together here from chunks, with the format and the sound
 * inside one FORM. Each test opens such a clip from memory or through a port that delivers part of
 * it, then compares durations, tags and the bytes of track 1 with the noise that went in.
 */
#include "support/playback.h"

namespace sarn::test {
namespace {

Clip aiff(const char* name, const std::string& encoding, uint32_t flags = 0) {
  return Clip{name, "ffmpeg $TONE " + encoding + " $OUT", flags | kNeedsWholeClip}
      .format(FILE_SOURCE_AIFF)
      .codecs({FILE_SOURCE_MN_TYPE_PCM_BIG_ENDIAN});
}

INSTANTIATE_TEST_SUITE_P(
    Aiff, Playback,
    Values(aiff("s16.aiff", "-ar 16000 -c:a pcm_s16be -metadata title=Odd -write_id3v2 1", kEveryFault),
           aiff("s24-mono.aiff", "-ar 11025 -ac 1 -c:a pcm_s24be"), aiff("s8.aiff", "-ar 8000 -c:a pcm_s8")));

// The size leaves out the pad byte that follows a body of odd length: the five letters of "Plain"
// are stored with size 5, in 14 bytes.
Bytes chunk(std::string_view id, const Bytes& body) {
  return ByteBuilder().text(id).sizedBe(4, body).fill(body.size() % 2);
}

// An 80-bit extended float: the exponent 400B is 16395 - 16383 = 12 and the mantissa FA00... is
// 1.953125, so the rate is 1.953125 * 4096 = 8000.
constexpr const char* k8000Hz = "400B FA00000000000000";

// The frame count stays zero, so the durations that the tests expect have to follow from the size
// of the sound.
Bytes common(uint16_t channels, uint16_t bits, const char* rate = k8000Hz) {
  return chunk("COMM", ByteBuilder().be16(channels).be32(0).be16(bits).hex(rate));
}

// The gap is filler ahead of the first frame, and the chunk states its length; a parser that
// ignored it would play the 0xEE bytes.
Bytes sound(const Bytes& pcm, uint32_t gap = 0) {
  return chunk("SSND", ByteBuilder().be32(gap).be32(0).fill(gap, 0xEE).bytes(pcm));
}
Bytes form(const Bytes& chunks, std::string_view type = "AIFF") {
  return chunk("FORM", ByteBuilder().text(type).bytes(chunks));
}

TEST(Aiff, RefusesWhatItCannotPlay) {
  const Bytes pcm = sound(noise(200));
  // Each clip has one defect. C00B is 400B with the sign bit set, a rate of -8000, and 7FFF with
  // that mantissa is infinity. The sound cut to 100 bytes runs past a FORM that is sized for those
  // 100, unlike a clip cut short, where the FORM claims the lost bytes too. In the last, the size
  // of NAME hides the sound behind it.
  const std::vector<Bytes> clips = {
      form(common(1, 16) + pcm, "AIFC"),
      form(pcm),
      form(common(0, 16) + pcm),
      form(common(1, 33) + pcm),
      form(common(1, 16, "C00B FA00000000000000") + pcm),
      form(common(1, 16, "7FFF 8000000000000000") + pcm),
      form(common(1, 16) + slice(pcm, 0, 100)),
      form(common(1, 16) + ByteBuilder().text("NAME").be32(0x7FFFFFF0) + pcm),
  };
  for (size_t i = 0; i < clips.size(); ++i) EXPECT_FALSE(Client().open(clips[i], FILE_SOURCE_AIFF)) << "clip " << i;
}

// Once the format and the sound are known, a bad chunk behind them ends the walk.
TEST(Aiff, PlaysDespiteABadChunkAfterItsSound) {
  const Bytes pcm = noise(200);
  const Bytes title = ByteBuilder().text("TIT2").be32(7).be16(0).u8(3).text("Tagged");
  const Bytes oversized = ByteBuilder().text("ID3").u8(4).be16(0).be32(400).bytes(title);
  const std::vector<Bytes> tails = {
      ByteBuilder().text("NAME").be32(0x7FFFFFF0).text("Cut"),
      chunk("ID3 ", oversized),
      // Without its pad byte, the next chunk is read a byte late: its size becomes one of gigabytes.
      ByteBuilder().text("ANNO").be32(3).text("odd").text("ID3 ").be32(0x00800000).bytes(oversized),
  };
  for (size_t i = 0; i < tails.size(); ++i) {
    Client client;
    EXPECT_TRUE(client.open(form(common(1, 8) + sound(pcm) + tails[i]), FILE_SOURCE_AIFF)) << "tail " << i;
    EXPECT_EQ(client.readAll(1).joined(), pcm) << "tail " << i;
  }
}

// A recorder that stopped, or a download that broke off, leaves the FORM and its sound claiming more than the clip
// holds: the sound runs to the clip's end, in whole frames.
TEST(Aiff, PlaysAClipCutShort) {
  const Bytes pcm = noise(16'000);
  const Bytes whole = form(common(2, 8) + sound(pcm));
  for (const size_t kept : {size_t{8001}, size_t{8000}}) {
    // The sound comes last and has no pad byte, so this keeps the headers and `kept` bytes of
    // sound. At 16,000 bytes a second, 8000 bytes last half a second; the 8001st is half a frame
    // and is left out.
    const Bytes clip = slice(whole, 0, whole.size() - pcm.size() + kept);
    Client client;
    ASSERT_TRUE(client.open(clip, FILE_SOURCE_AIFF)) << kept;
    EXPECT_EQ(client->GetClipDuration(), 500'000U) << kept;
    EXPECT_EQ(client.readAll(1).joined(), slice(pcm, 0, 8000)) << kept;
    ASSERT_TRUE(client.seek(250)) << kept;
    EXPECT_EQ(client.readAll(1).joined(), slice(pcm, 4000, 4000)) << kept;
  }
}

TEST(Aiff, TakesWholeBytesForASampleOfTwelveBits) {
  const Bytes pcm = noise(32000);
  Client client;
  // Twelve bits take two bytes, so a stereo frame has 4 and 32,000 bytes last one second. A buffer
  // of 1003 bytes then gets 250 whole frames.
  ASSERT_TRUE(client.open(form(common(2, 12) + sound(pcm, 6))));
  EXPECT_EQ(client->GetClipDuration(), 1'000'000U);
  EXPECT_EQ(client.readOnce(1, 1003).data, slice(pcm, 0, 1000));
  ASSERT_TRUE(client.seek(500));
  EXPECT_EQ(client.readAll(1).joined(), slice(pcm, 16000));
}

TEST(Aiff, WidensOnRequest) {
  // Samples come out little-endian. 8 bits become the high byte of 16, so 80 gives 00 80; 24 bits
  // get a zero low byte, so 80 00 FF gives 00 FF 00 80; 16 bits are swapped but not widened.
  const std::vector<std::pair<uint16_t, const char*>> cases = {
      {8, "0080 0000 00FF 0001 0002 0003"}, {16, "0080 01FF 0302"}, {24, "00FF0080 00030201"}};
  for (const auto& [bits, expected] : cases) {
    Client client;
    ASSERT_TRUE(client.open(form(common(1, bits) + sound(fromHex("8000FF010203"))), FILE_SOURCE_AIFF));
    ASSERT_TRUE(client.setMode(1, FILE_SOURCE_MEDIA_ENABLE_PCM_SAMPLE_UPGRADE));
    // Five bytes end inside a widened sample, and the second read must go on without losing or
    // repeating any of it.
    const Bytes first = client.readOnce(1, 5).data;
    EXPECT_EQ(first + client.readAll(1).joined(), fromHex(expected));
  }
}

TEST(Aiff, AnswersFromItsTagBeforeItsTextChunks) {
  const Bytes title = ByteBuilder().text("TIT2").be32(7).be16(0).u8(3).text("Tagged");
  const Bytes tag = ByteBuilder().text("ID3").u8(4).be16(0).sizedBe(4, title);
  const Bytes texts = chunk("NAME", ByteBuilder().text("Plain")) + chunk("AUTH", ByteBuilder().text("Who"));
  Client client;
  // NAME comes first in the clip, yet the tag's title wins. The tag names no artist, so AUTH
  // answers for it.
  ASSERT_TRUE(client.open(form(texts + common(1, 8) + sound(noise(99)) + chunk("ID3 ", tag))));
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TITLE), "Tagged");
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_ARTIST), "Who");
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_GENRE), "");
}

TEST(Aiff, PlaysFromAStreamOfUnknownLengthBeforeItsEndHasCome) {
  const Bytes pcm = noise(5001);
  const Bytes clip = form(common(1, 8) + sound(pcm));
  // The sound's odd length gives its chunk a pad byte, and that is the byte cut off here: the
  // sound is whole, though the FORM claims one byte more.
  MemoryPort port(slice(clip, 0, clip.size() - 1), {.arrived = 2000, .knownLength = false, .streaming = true});
  Client client;
  ASSERT_TRUE(client.open(port));
  port.advance();
  EXPECT_EQ(client.readAll(1).joined(), pcm);
}

// A rate of 2^30 frames a second claims a thousand times that many bytes: room that a player would allocate, in a clip
// of a few hundred bytes.
Bytes buildClaimingRoom() { return form(common(255, 32, "401D 8000000000000000") + sound(noise(255 * 4))); }

void checkClaimingRoom(Client& client, bool opened) {
  // Audio is always offered 8 KiB.
  constexpr uint32_t kLeastBuffer = 8192;
  // Without its length, the clip cannot be played.
  if (!opened) return;
  // A frame has 255 * 4 = 1020 bytes, so this buffer holds eight of them, whatever the rate
  // claims.
  EXPECT_LE(client->GetTrackMaxFrameBufferSize(1), kLeastBuffer);
  EXPECT_EQ(client.readAll(1).joined(), noise(255 * 4));
}

INSTANTIATE_TEST_SUITE_P(Aiff, Hostile,
                         Values(HostileClip{.name = "claiming-room.aiff",
                                            .build = buildClaimingRoom,
                                            .mostHeapBytes = 2 << 20,
                                            .check = checkClaimingRoom}));

}  // namespace
}  // namespace sarn::test
