/*
 * Builds QCP clips in memory from a struct of settings and checks how the library plays, seeks in
 * and refuses them. Calling a Qcp yields the bytes of a clip together with the track expected from
 * it, so a test changes a setting and compares what a Client reads with the same samples. The
 * suite instances go through the shared Playback checks, while the separate tests cover broken
 * headers, partial arrival, a stray octet and an estimated duration.
 */
#include "support/playback.h"

namespace sarn::test {
namespace {

constexpr std::string_view kQcelp = "416D7F5E 15B1 D011 BA9100805FB4B97E";
constexpr std::string_view kEvrc = "8DD489E6 7690 B546 91EF736A5100CEB4";

Bytes chunk(std::string_view id, const Bytes& body, int64_t extra = 0) {
  return ByteBuilder().text(id).sizedLe(4, body, extra);
}

struct Qcp {
  std::string_view guid = kQcelp;
  // Empty leaves the vrat chunk out and 0 writes one with a zero flag; either way every packet
  // then has rate 4.
  std::optional<uint32_t> varRate = 1;
  size_t formatSize = 150;
  Bytes beforeData;
  // Added to the declared size of the data chunk alone, which then claims more octets than the
  // packets fill.
  int64_t dataExcess = 0;
  Bytes afterData = chunk("cnfg", {}) + chunk("text", {});

  ExpectedClip operator()() const {
    // Payload octets by rate, without the rate octet in front, so five packets in a row take 1 + 4
    // + 8 + 17 + 35 = 65. They must agree with the rate map in the format chunk, which pairs 0x22
    // (34) with 4, 0x10 (16) with 3, and so on.
    constexpr size_t kRateSizes[] = {0, 3, 7, 16, 34};
    const bool evrc = guid == kEvrc;
    ExpectedTrack track{.codec = evrc ? FILE_SOURCE_MN_TYPE_EVRC : FILE_SOURCE_MN_TYPE_QCELP,
                        .sampleRate = 8000,
                        .channels = 1,
                        .formatBlock = ByteBuilder().le32(2).le32(evrc ? 2 : 1)};
    for (uint32_t n = 0; n < 300; ++n) {
      const size_t rate = varRate.value_or(0) != 0 ? n % 5 : 4;
      track.samples.push_back({ByteBuilder().u8(rate).bytes(noise(kRateSizes[rate], n)), int64_t{n} * 20'000});
    }
    ByteBuilder format = ByteBuilder().hex("01 00").hex(guid).le16(2).fill(80).le16(evrc ? 6800 : 13000);
    // 35 is the largest packet with its rate octet, and 160 samples at 8000 Hz make the 20 ms
    // between packets. The body comes to 150 octets, the last 26 of them fill, so a formatSize of
    // 124 or more cuts nothing but fill.
    format.le16(35).le16(160).le16(8000).le16(16).le32(5).hex("2204 1003 0702 0301 0000").fill(26);
    ByteBuilder body = ByteBuilder().text("QLCM").bytes(chunk("fmt ", slice(format, 0, formatSize)));
    if (varRate) body.bytes(chunk("vrat", ByteBuilder().le32(*varRate).le32(300)));
    body.bytes(beforeData).bytes(chunk("data", Reading{track.samples}.joined(), dataExcess)).bytes(afterData);
    return {.bytes = chunk("RIFF", body), .durationUs = 6'000'000, .tracks = {track}};
  }
};

constexpr uint32_t kFrames = kSingleFrames | kNeedsWholeClip;

INSTANTIATE_TEST_SUITE_P(
    Qcp, Playback,
    Values(Clip{"variable.qcp", Qcp{}, kFrames | kEveryFault}.format(FILE_SOURCE_QCP),
           Clip{"evrc.qcp", Qcp{.guid = kEvrc, .beforeData = chunk("labl", Bytes(48)) + chunk("offs", Bytes(12))},
                kFrames},
           Clip{"fixed.qcp", Qcp{.varRate = 0}, kFrames},
           Clip{"overlong.qcp", Qcp{.varRate = {}, .dataExcess = 1 << 30, .afterData = {}}, kFrames},
           Clip{"stream.qcp", Qcp{}, kByteStream | kNeedsWholeClip}));

TEST(Qcp, RefusesBrokenHeaders) {
  // In order: a GUID with another first octet, one with another third group, a vrat flag with high
  // bits set, a format body that is too short, a labl size that wraps to 0 in 32 bits once the
  // 8-octet header is added, and a chunk id not accepted before the data.
  for (const Qcp& broken :
       {Qcp{.guid = "436D7F5E 15B1 D011 BA9100805FB4B97E"}, Qcp{.guid = "416D7F5E 1590 D011 BA9100805FB4B97E"},
        Qcp{.varRate = 0xFFFF0001}, Qcp{.formatSize = 128}, Qcp{.beforeData = chunk("labl", {}, 0xFFFFFFF8)},
        Qcp{.beforeData = chunk("junk", {})}}) {
    EXPECT_FALSE(Client().open(broken().bytes));
  }
  EXPECT_TRUE(Client().open(Qcp{.guid = "426D7F5E 7690 D011 91EF00805FB4CEB4", .formatSize = 130}().bytes));
}

TEST(Qcp, SeeksAtAFixedRateOnlyIntoDataThatHasArrived) {
  const ExpectedClip clip = Qcp{.varRate = 0}();
  MemoryPort port(clip.bytes, {.arrived = 3000});
  Client client;
  ASSERT_TRUE(client.open(port));
  const uint32_t id = client.audio().id;
  ASSERT_TRUE(client.setMode(id, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME));
  // 1010 ms falls in packet 50, which starts 50 x 35 = 1750 octets into the data and has arrived.
  // Packet 250, for 5000 ms, would start at 8750.
  ASSERT_TRUE(client.seek(1010));
  EXPECT_FALSE(client.seek(5000));
  const Read read = client.read(id);
  EXPECT_EQ(read.data, clip.tracks[0].samples[50].data);
  EXPECT_EQ(read.timeUs, 1'000'000) << "the time of the packet landed on";
  EXPECT_EQ(read.info.delta, 20'000U);
  EXPECT_EQ(client.read(id).timeUs, 1'020'000);
}

TEST(Qcp, StepsOverAnOctetThatTheRateMapLacks) {
  // The data chunk is one octet longer than its packets, and the octet lies before the 51st.
  ExpectedClip clip = Qcp{.dataExcess = 1, .afterData = {}}();
  const std::vector<Sample>& packets = clip.tracks[0].samples;
  const size_t before = Reading{{packets.begin(), packets.begin() + 50}}.joined().size();
  // No chunk follows the data, so the packets end the clip and subtraction finds their start.
  const size_t dataStart = clip.bytes.size() - Reading{packets}.joined().size();
  clip.bytes.insert(clip.bytes.begin() + static_cast<ptrdiff_t>(dataStart + before), 0x7F);
  Client client;
  ASSERT_TRUE(client.open(clip.bytes));
  const uint32_t id = client.audio().id;
  ASSERT_TRUE(client.setMode(id, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME));
  EXPECT_EQ(client.readAll(id).joined(), Reading{packets}.joined());
}

TEST(Qcp, AllowsSeeksAtAVariableRateBeforeTheDurationIsAsked) {
  Client client;
  ASSERT_TRUE(client.open(Qcp{}().bytes));
  EXPECT_FALSE(client->IsSeekDenied());
}

// The mean packet is taken as 3316 / 256 = 12 whole octets, and each counts for 20 ms.
TEST(Qcp, EstimatesAHugeClipAndRefusesToSeekInIt) {
  ExpectedClip clip = Qcp{.dataExcess = 1 << 30, .afterData = {}}();
  // Must come before the resize, while the difference still gives the 194 octets of headers. The
  // zeros added by the resize count as data, because the declared size reaches past the end of the
  // clip.
  const size_t dataSize = (64 << 20) + 1 - (clip.bytes.size() - Reading{clip.tracks[0].samples}.joined().size());
  clip.bytes.resize((64 << 20) + 1);
  MemoryPort port(std::move(clip.bytes));
  Client client;
  ASSERT_TRUE(client.open(port));
  // The first 256 packets have 51 x 65 + 1 bytes.
  EXPECT_EQ(client->GetClipDuration(), dataSize / 12 * 20'000);
  EXPECT_TRUE(client->IsSeekDenied());
}

}  // namespace
}  // namespace sarn::test
