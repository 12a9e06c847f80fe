/*
 * Synthesizes DTS streams bit by bit and checks that they are recognised, described, delivered and
 * sought. Small helpers each build, transform or wrap a frame, giving byte-swapped, 14-bit,
 * substream and WAVE forms that can be nested. The tests open the result through a client and
 * compare what comes out with the bytes that went in.
 */
#include "support/id3.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

constexpr const char* kStereo = "ffmpeg $TONE -ar 48000 -c:a dca -strict -2 -b:a 384k -f dts $OUT";

Bytes swapped(Bytes bytes) {
  for (size_t at = 0; at + 1 < bytes.size(); at += 2) std::swap(bytes[at], bytes[at + 1]);
  return bytes;
}

// 512 samples of 5.1 at 48 kHz, nominally at 768 kbit/s.
Bytes coreFrame(size_t size = 400, uint32_t rateCode = 15, const Bytes& tail = {}) {
  // The block count is stored less one: 15 means 16 blocks of 32 samples. The size, also stored
  // less one, takes in the tail, so the resize below leaves room for it.
  BitBuilder header = BitBuilder().bits(32, 0x7FFE8001).bits(7, 0x7E).bits(7, 15).bits(14, size - 1);
  Bytes frame = header.bits(6, 9).bits(4, 13).bits(5, rateCode).bits(10, 0).bits(2, 1);
  frame.resize(size - tail.size());
  return frame + tail;
}

Bytes substream(const Bytes& asset) {
  // Both sizes are stored less one: 15 for the header, padded to 16 bytes below, and 15 + asset
  // for the two together.
  Bytes header = BitBuilder().bits(32, 0x64582025).bits(11, 0).bits(8, 15).bits(16, 15 + asset.size());
  header.resize(16);
  return header + asset;
}

// The same frame of 1024 samples.
Bytes longer(Bytes frame) {
  // The block count straddles bytes 4 and 5; this bit adds 16 to it, turning 15 into 31, or 32
  // blocks.
  frame[5] |= 0x40;
  return frame;
}

// The sync word of this form takes in the first bits of the block count.
Bytes in14Bits(const Bytes& frame) {
  BitBuilder words;
  // Bits that do not fill a word of 14 are dropped: 420 bytes make exactly 240 words, while 400
  // would lose their last 8 bits.
  for (size_t bit = 0; bit < frame.size() * 8 / 14 * 14; ++bit) {
    const bool set = (frame[bit / 8] >> (7 - bit % 8) & 1) != 0;
    // The first of 14 bits is written three times, which sign-extends the word to 16 bits.
    if (bit % 14 == 0) words.flag(set).flag(set);
    words.flag(set);
  }
  return words;
}

Bytes repeated(const Bytes& frame, size_t count) {
  ByteBuilder all;
  while (count-- > 0) all.bytes(frame);
  return all;
}

Bytes inWave(const Bytes& audio, const Bytes& beforeData = {}) {
  // The header declares 16-bit stereo PCM whatever the audio is, so only the data shows that it is
  // DTS. The LIST chunk behind it must not come out as audio.
  const Bytes format = ByteBuilder().le16(1).le16(2).le32(48000).le32(192'000).le16(4).le16(16);
  ByteBuilder body = ByteBuilder().text("WAVEfmt ").sizedLe(4, format).bytes(beforeData);
  return ByteBuilder().text("RIFF").sizedLe(4, body.text("data").sizedLe(4, audio).text("LIST").sizedLe(4, noise(40)));
}

// Each core frame is followed by an extension, so the nominal rate is far off.
Clip::Builder extended(bool wrapped) {
  return [wrapped] {
    ExpectedTrack track{.codec = FILE_SOURCE_MN_TYPE_DTS, .sampleRate = 48000, .channels = 6};
    for (uint32_t n = 0; n < 560; ++n) {
      // A sample has 200 + 4 + 36 = 240 bytes and lasts 512 / 48000 s, about 180 kbit/s against
      // the nominal 768. All 560 last 5,973,333 us.
      track.samples.push_back(
          {coreFrame(200, 15, noise(100, n)) + fromHex("5A5A5A5A") + noise(36, n), n * int64_t{32'000} / 3});
    }
    const Bytes audio = Reading{track.samples}.joined();
    return ExpectedClip{.bytes = wrapped ? inWave(audio) : audio, .durationUs = 5'973'333, .tracks = {track}};
  };
}

INSTANTIATE_TEST_SUITE_P(
    Dts, Playback,
    Values(Clip{"core.dts", kStereo, kSingleFrames}.format(FILE_SOURCE_DTS), Clip{"stream.dts", kStereo, kByteStream},
           Clip{"extended.dts", extended(false), kSingleFrames | kJoined | kEveryFault}.format(FILE_SOURCE_DTS),
           Clip{"wrapped.wav", extended(true), kSingleFrames | kJoined}.timeSlackMs(3).format(FILE_SOURCE_DTS),
           Clip{"wrapped-stream.wav", extended(true), kByteStream}));

TEST(Dts, DescribesAndDeliversEveryKindOfStream) {
  const Bytes lbr = ByteBuilder().hex("0A801921 02 0C 00 02 000000 01F400").fill(386);
  const struct {
    Bytes frame;
    uint32_t kind, channels, bitRate;
  } cases[] = {
      {swapped(coreFrame()), 0, 6, 768'000},
      {in14Bits(longer(coreFrame(420))), 8, 6, 768'000},
      {swapped(in14Bits(longer(coreFrame(420)))), 8, 6, 768'000},
      {in14Bits(coreFrame(420)), 8, 6, 768'000},
      {swapped(in14Bits(coreFrame(420))), 8, 6, 768'000},
      {substream(coreFrame()), 0, 6, 768'000},
      {substream(lbr), 6, 2, 128'000},
      {swapped(lbr), 6, 2, 128'000},
      {coreFrame(400, 30), 0, 6, 0},
  };
  for (const auto& stream : cases) {
    SCOPED_TRACE(&stream - cases);
    const Bytes audio = repeated(stream.frame, 50);
    Client client;
    ASSERT_TRUE(client.open(inWave(audio, ByteBuilder().text("fact").sizedLe(4, Bytes(4))), FILE_SOURCE_DTS));
    const uint32_t id = client.audio().id;
    FileSourceDTSParams params{};
    client->GetStreamParameter(id, FS_IndexParamAudioDTS, &params);
    EXPECT_EQ(std::tuple(params.dtsKind, params.samplingRate, params.numChannels, params.bitRate),
              std::tuple(stream.kind, 48000U, stream.channels, stream.bitRate));
    ASSERT_TRUE(client.setMode(id, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME));
    // Swapped and 14-bit frames come out in the form they went in, not converted.
    EXPECT_EQ(client.readAll(id).joined(), audio);
    // Rate code 30 gives no bit rate, so the last case reports 0 and cannot seek.
    EXPECT_EQ(client.seek(100), stream.bitRate != 0);
  }
}

TEST(Dts, PacksWholePaddedFrames) {
  const Bytes frame = coreFrame(400) + Bytes(6, 1);
  Client client;
  ASSERT_TRUE(client.open(repeated(frame, 6) + slice(frame, 0, 30), FILE_SOURCE_DTS));
  const uint32_t id = client.audio().id;
  ASSERT_TRUE(client.setMode(id, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME));
  EXPECT_EQ(client.readOnce(id, 405).status, FILE_SOURCE_DATA_INSUFFICIENT);
  EXPECT_EQ(client.readOnce(id, 406).data, frame);
  // Given the room, a frame of 406 bytes is filled up to 408. In 813 bytes the second frame is one
  // byte short and waits for the next read.
  EXPECT_EQ(client.readOnce(id, 408 + 405).data, frame + Bytes(2));
  EXPECT_FALSE(client.seek(500));
  // The failed seek moves nothing: four of the six frames remain, and the 30-byte stub behind them
  // is not delivered.
  EXPECT_EQ(client.readOnce(id, 9000).data, repeated(frame + Bytes(2), 4));
}

TEST(Dts, FindsTheFirstFrameBehindATagOfAnySize) {
  const Bytes audio = repeated(coreFrame(), 20);
  for (const std::string_view title : {"four", "three"}) {
    for (const FileSourceFileFormat hint : {FILE_SOURCE_UNKNOWN, FILE_SOURCE_DTS}) {
      SCOPED_TRACE(title);
      Client client;
      ASSERT_TRUE(client.open(id3v2Tag(3, id3Text(3, "TIT2", title)) + audio, hint));
      // The division comes first and truncates: 10240 / 48 is 213, so 213,000 us and not 213,333.
      EXPECT_EQ(client->GetClipDuration(), 20 * 512 / 48 * 1000U) << "the tag takes no time";
      EXPECT_EQ(client.readAll(client.audio().id).joined(), audio);
    }
  }
}

TEST(Dts, ReadsAuxiliaryDataAndIgnoresALateRiffTag) {
  const Bytes frame = coreFrame(400, 15, fromHex("7004C070 0B 64 E0 000000"));
  Client client;
  // RIFF stands at offset 48 here, with the first frame at 52, so it must not be taken for a WAVE
  // header.
  ASSERT_TRUE(client.open(ByteBuilder().fill(48).text("RIFF").bytes(repeated(frame, 3))));
  FileSourceDTSParams params{};
  client->GetStreamParameter(client.audio().id, FS_IndexParamAudioDTS, &params);
  EXPECT_EQ(params.auxDataSize, 6);
  EXPECT_EQ(Bytes(params.auxFlags, std::end(params.auxFlags)), Bytes(3, 1));
  EXPECT_EQ(params.hasDialogueNormalization, 1);
}

}  // namespace
}  // namespace sarn::test
