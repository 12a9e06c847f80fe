/*
 * Checks the playback of narrow-band and wide-band AMR on clips built frame by frame. One builder
 * makes both the bytes of a clip and the samples expected from it, so the shared Playback suite
 * and the tests here compare against the same frames. The tests after the suite cover output
 * modes, seeks into data that has not arrived, the estimated duration of a large clip and a last
 * frame that is cut off.
 */
#include "support/id3.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

struct Band {
  std::string_view magic;
  uint32_t sampleRate;
  FileSourceMnMediaType codec;
  std::vector<size_t> payloadSizes;  // RFC 4867, by frame type
  // A type that has no frame in this band; its header byte serves as junk between frames.
  uint8_t invalidType;
};

const Band kNarrow{"#!AMR\n", 8000, FILE_SOURCE_MN_TYPE_GSM_AMR, {12, 13, 15, 17, 19, 20, 26, 31, 5}, 13};
const Band kWide{"#!AMR-WB\n", 16000, FILE_SOURCE_MN_TYPE_AMR_WB, {17, 23, 32, 36, 40, 46, 50, 58, 60, 5}, 10};

// Every frame type in turn, "no data" among them.
ExpectedClip build(const Band& band, bool withJunk = false, const Bytes& tag = {}) {
  ExpectedTrack track{.codec = band.codec, .sampleRate = band.sampleRate, .channels = 1};
  ByteBuilder file = ByteBuilder().bytes(tag).text(band.magic);
  for (uint32_t n = 0; n < 300; ++n) {
    const size_t type = n % (band.payloadSizes.size() + 1);
    // Type 15 with the quality bit set: a frame that is its header byte and nothing else.
    Bytes frame = {0x7C};
    if (type < band.payloadSizes.size()) {
      // The type sits above the three low bits and 4 is the quality bit, so type 7 gives 0x3C. In
      // the narrow band 31 bytes follow it, 32 in all.
      frame = ByteBuilder().u8(type << 3 | 4).bytes(noise(band.payloadSizes[type], n));
    }
    // Zero, one or two junk bytes follow a frame in turn. They are left out of the expected
    // samples and take no time.
    file.bytes(frame).fill(withJunk ? n % 3 : 0, static_cast<uint8_t>(band.invalidType << 3));
    track.samples.push_back({frame, int64_t{n} * 20'000});
  }
  return {.bytes = file, .durationUs = 6'000'000, .tracks = {track}};
}

INSTANTIATE_TEST_SUITE_P(
    Amr, Playback,
    Values(Clip{"narrow.amr", [] { return build(kNarrow); }, kSingleFrames | kEveryFault}.format(FILE_SOURCE_AMR_NB),
           Clip{"wide.awb", [] { return build(kWide); }, kSingleFrames}.format(FILE_SOURCE_AMR_WB),
           Clip{"narrow-junk.amr", [] { return build(kNarrow, true); }, kSingleFrames},
           Clip{"wide-junk.awb", [] { return build(kWide, true); }, kSingleFrames},
           Clip{"stream.amr", [] { return build(kNarrow); }, kByteStream},
           Clip{"tagged.awb", [] { return build(kWide, false, id3v2Tag(3, id3Text(3, "TIT2", "speech"))); },
                kSingleFrames}));

TEST(Amr, KeepsItsHeadersAndSeeksToTheLaterFrame) {
  const ExpectedClip clip = build(kNarrow);
  Client client;
  ASSERT_TRUE(client.open(clip.bytes));
  const uint32_t id = client.audio().id;
  EXPECT_TRUE(client.setMode(id, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME));
  EXPECT_FALSE(client.setMode(id, FILE_SOURCE_MEDIA_OUTPUT_BYTES_STREAM));
  EXPECT_TRUE(client.setMode(id, FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER));
  ASSERT_TRUE(client.seek(1010));
  // Frames start every 20 ms, so 1010 ms lies between frames 50 and 51, and the later one starts
  // at 1020 ms. It still has its header byte, although the mode that strips it was accepted.
  EXPECT_EQ(client.readAll(id, 1).samples.at(0), clip.tracks[0].samples[51]);
}

TEST(Amr, StaysPutWhenASeekLeadsIntoMissingData) {
  const ExpectedClip clip = build(kWide);
  MemoryPort port(clip.bytes, {.arrived = 2000});
  Client client;
  ASSERT_TRUE(client.open(port));
  // Frame 250 begins at byte 8635, far behind the 2000 that have arrived. The failed seek must
  // leave the reading at the first frame, so that the whole clip follows once the rest is there.
  EXPECT_FALSE(client.seek(5000));
  port.advance();
  EXPECT_EQ(client.readAll(client.audio().id).joined(), slice(clip.bytes, kWide.magic.size()));
}

TEST(Amr, EstimatesAHugeClipFromItsFirstFrame) {
  // A first frame of 32 bytes, then a hundred of 13. The expected duration counts the clip as if
  // each frame had 32 bytes: 59,999,995 / 32 gives 1,874,999 frames of 20 ms.
  Bytes clip = ByteBuilder().text(kNarrow.magic).u8(0x3C).fill(31).fill(13 * 100, 0x04);
  clip.resize(60'000'001);
  MemoryPort port(std::move(clip), {.arrived = 2000});
  Client client;
  ASSERT_TRUE(client.open(port));
  EXPECT_EQ(client->GetClipDuration(), uint64_t{59'999'995} / 32 * 20'000);
}

TEST(Amr, SeeksToTheEndOfAClipThatIsCutShort) {
  Client client;
  // The 300 whole frames end at 6000 ms. The three bytes behind them begin a frame of 32, so a
  // seek to 6010 ms finds the end and not a sample.
  ASSERT_TRUE(client.open(build(kNarrow).bytes + Bytes{0x3C, 1, 2}));
  const uint32_t id = client.audio().id;
  ASSERT_TRUE(client.setMode(id, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME));
  ASSERT_TRUE(client.seek(6010));
  EXPECT_EQ(client.read(id).status, FILE_SOURCE_DATA_END);
}

}  // namespace
}  // namespace sarn::test
