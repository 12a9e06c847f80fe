/*
 * Assembles WAV files chunk by chunk to reach headers and sizes that an encoder would not write.
 * The small builders nest: a format chunk and a data chunk go into a RIFF chunk, and the result is
 * opened through a Client. The tests then compare payload, duration and seek offsets with values
 * worked out from the header fields, and check which headers are refused.
 */
#include "support/playback.h"

namespace sarn::test {
namespace {

// Adds no pad byte after an odd body; a test that wants one appends it.
Bytes chunk(std::string_view id, const Bytes& body) { return ByteBuilder().text(id).sizedLe(4, body); }

// The byte rate is written as 0 when a sample depth is given, so durations must come from the
// other fields. Without a depth it is real: 16000 x 65 / 320 = 3250 bytes a second.
Bytes format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits, const Bytes& rest = {}) {
  return chunk("fmt ", ByteBuilder()
                           .le16(tag)
                           .le16(channels)
                           .le32(rate)
                           .le32(bits != 0 ? 0 : rate * 65 / 320)
                           .le16(align)
                           .le16(bits)
                           .bytes(rest));
}

Bytes wave(const Bytes& chunks) { return chunk("RIFF", ByteBuilder().text("WAVE").bytes(chunks)); }
Bytes wave(const Bytes& head, const Bytes& data) { return wave(head + chunk("data", data)); }

// The 22 counts what follows it: 2 bytes of valid bits, 4 of channel mask, and 16 of sub-format,
// of which only the first two are set.
Bytes extensible(uint16_t subFormat) { return ByteBuilder().le16(22).le16(8).le32(4).le16(subFormat).fill(14); }

TEST(Wav, FindsItsDataBehindAnOddChunkPaddedOrNot) {
  const Bytes pcm = noise(400);
  // The LIST body has 5 bytes, so the data chunk starts at an even offset with the pad and at an
  // odd one without.
  for (const Bytes& pad : {Bytes{0}, Bytes{}}) {
    Client client;
    ASSERT_TRUE(client.open(wave(format(1, 1, 8000, 0, 16) + chunk("LIST", noise(5)) + pad + chunk("data", pcm) +
                                 chunk("id3 ", noise(20)))));
    EXPECT_EQ(client.readAll(1).joined(), pcm);
    // 400 bytes are 200 samples of 16 bits, or 25 ms at 8000 Hz, although the header gives a block
    // size of 0.
    EXPECT_EQ(client->GetClipDuration(), 25'000U);
  }
}

TEST(Wav, RefusesWhatItCannotPlay) {
  const Bytes data = noise(400);
  // In order: no data chunk, data before the format, no channels, no sample rate, a depth of 12
  // bits, A-law at 16 bits, IMA ADPCM with three channels, IMA ADPCM with a block smaller than its
  // 8-byte stereo header, nine channels, and floating-point samples.
  const std::vector<Bytes> clips = {
      wave(format(1, 1, 8000, 2, 16) + chunk("fact", data)),
      wave(chunk("data", data) + format(1, 1, 8000, 2, 16)),
      wave(format(1, 0, 8000, 2, 16), data),
      wave(format(1, 1, 0, 2, 16), data),
      wave(format(1, 1, 8000, 2, 12), data),
      wave(format(6, 1, 8000, 2, 16), data),
      wave(format(17, 3, 8000, 256, 4), data),
      wave(format(17, 2, 8000, 7, 4), data),
      wave(format(0xFFFE, 9, 8000, 18, 16, extensible(1)), data),
      wave(format(0xFFFE, 1, 8000, 4, 32, extensible(3)), data),
  };
  for (size_t i = 0; i < clips.size(); ++i) EXPECT_FALSE(Client().open(clips[i], FILE_SOURCE_WAV)) << "clip " << i;
}

// Writers that stream leave the size at 0 or at 0xFFFFFFFF; a recorder that stopped leaves one past the end. Only a
// clip whose size is known tells where such data ends.
TEST(Wav, PlaysDataOfAnUnsureSizeToTheClipsEnd) {
  const Bytes pcm = noise(400);
  for (const uint32_t size : {0U, 0xFFFFFFFFU, 10'000U}) {
    const Bytes clip = wave(format(1, 1, 8000, 2, 16) + ByteBuilder().text("data").le32(size).bytes(pcm));
    Client client;
    ASSERT_TRUE(client.open(clip)) << size;
    EXPECT_EQ(client->GetClipDuration(), 25'000U) << size;
    EXPECT_EQ(client.readAll(1).joined(), pcm) << size;

    MemoryPort port(clip, {.knownLength = false});
    const bool opened = client.open(port, FILE_SOURCE_WAV);
    // Without a known length a size of 0 still opens, but as a clip with no data; the other two
    // sizes are refused.
    EXPECT_EQ(opened, size == 0) << size;
    if (opened) {
      EXPECT_EQ(client.readAll(1).joined(), Bytes());
    }
  }
}

TEST(Wav, ReportsTheSubFormatInItsFormatBlock) {
  Client client;
  ASSERT_TRUE(client.open(wave(format(0xFFFE, 1, 8000, 1, 8, extensible(6)), noise(400))));
  EXPECT_EQ(client.audio().codec, FILE_SOURCE_MN_TYPE_G711_ALAW);
  // The 6 is the sub-format in place of the outer tag 0xFFFE, and the 4 is the channel mask. The
  // byte rate in the file is 0, so neither 8000 was taken from that field.
  EXPECT_EQ(client.formatBlock(1),
            Bytes(ByteBuilder().le32(1).le32(1).le32(8000).le32(8000).le16(0).le16(8).le16(6).le16(1).le32(4).le32(0)));
  wav_format_data data;
  ASSERT_TRUE(client->GetWavCodecData(1, &data));
  EXPECT_EQ(data.channelMask, 4U);
}

TEST(Wav, ListsG721ButRefusesToReadIt) {
  Client client;
  ASSERT_TRUE(client.open(wave(format(64, 1, 8000, 1, 4), noise(400))));
  // The track opens and is listed; the refusal comes with the first read.
  EXPECT_EQ(client.read(1).status, FILE_SOURCE_DATA_INVALID);
}

TEST(Wav, TimesAndSeeksByWholeBlocks) {
  struct Case {
    Bytes format;
    size_t dataSize;
    uint64_t durationUs;
    int64_t seekMs;
    size_t seekOffset;
  };
  // The durations are 6500 / 3250 = 2 s, 2400 / 24000 = 0.1 s and 26460 / 264600 = 0.1 s. Each
  // seek offset is a whole number of blocks: 2 x 65, 27 x 3 and 1455 x 6.
  const std::vector<Case> cases = {
      {format(49, 1, 16000, 65, 0), 6500, 2'000'000, 30, 130},
      {format(6, 3, 8000, 3, 8), 2400, 100'000, 1, 81},
      {format(1, 2, 44100, 6, 24), 26460, 100'000, 33, 8730},
  };
  for (const Case& test : cases) {
    const Bytes data = noise(test.dataSize);
    Client client;
    ASSERT_TRUE(client.open(wave(test.format, data)));
    EXPECT_EQ(client->GetClipDuration(), test.durationUs);
    ASSERT_TRUE(client.seek(test.seekMs));
    EXPECT_EQ(client.readAll(1).joined(), slice(data, test.seekOffset));
    // A seek far past the end succeeds, and the next read reports the end of the data.
    ASSERT_TRUE(client.seek(INT64_MAX));
    EXPECT_EQ(client.read(1).status, FILE_SOURCE_DATA_END);
  }
}

TEST(Wav, ConvertsDepthsOnRequest) {
  constexpr auto kWiden = FILE_SOURCE_MEDIA_ENABLE_PCM_SAMPLE_UPGRADE;
  constexpr auto kNarrow = FILE_SOURCE_MEDIA_DISABLE_PCM_SAMPLE_UPGRADE;
  struct Case {
    uint16_t tag;
    uint16_t bits;
    FileSourceConfigItemEnum mode;
    const char* expected;
    uint32_t bufferSize;
  };
  // Widening turns unsigned 8-bit samples into signed 16-bit ones, so 80 becomes 0000 and FF
  // becomes 007F, and puts a zero low byte before 24-bit ones. Narrowing drops the low byte of
  // 24-bit samples. Other combinations pass unchanged. The buffer sizes follow the growth: 32768 x
  // 2 = 65536, and 32768 x 4 / 3 = 43690.
  const std::vector<Case> cases = {
      {1, 8, kWiden, "0000 0080 007F 0081 0082 0083", 65536},
      {1, 24, kWiden, "008000FF 00010203", 43690},
      {1, 24, kNarrow, "00FF 0203", 32768},
      {1, 16, kWiden, "8000FF010203", 32768},
      {1, 8, kNarrow, "8000FF010203", 32768},
      {7, 8, kWiden, "8000FF010203", 32768},
  };
  for (const Case& test : cases) {
    Client client;
    ASSERT_TRUE(client.open(wave(format(test.tag, 1, 8000, 0, test.bits), fromHex("8000FF010203")), FILE_SOURCE_WAV));
    ASSERT_TRUE(client.setMode(1, test.mode));
    EXPECT_EQ(client->GetTrackMaxFrameBufferSize(1), test.bufferSize);
    // Five bytes is no whole number of 16-bit or 32-bit samples, so this shows that a read with an
    // awkward capacity loses nothing that the next reads should give.
    const Bytes first = client.readOnce(1, 5).data;
    EXPECT_EQ(first + client.readAll(1).joined(), fromHex(test.expected));
  }
}

TEST(Wav, MapsBytesAndTimesEvenlyWhileItDownloads) {
  // The clip has 44 bytes of headers and 80000 of data, so 40022 is exactly half of it, which
  // counts as half of the 10 s.
  MemoryPort port(wave(format(1, 1, 8000, 1, 8), noise(80'000)), {.arrived = 40'022});
  Client client;
  ASSERT_TRUE(client.open(port));
  uint64_t answer = 0;
  ASSERT_EQ(client->GetBufferedDuration(1, &answer), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(answer, 5000U);
  ASSERT_TRUE(client->GetOffsetForTime(2500, &answer));
  // A quarter of the time maps to a quarter of the whole file, headers included: 80044 / 4.
  EXPECT_EQ(answer, 20'011U);
}

}  // namespace
}  // namespace sarn::test
