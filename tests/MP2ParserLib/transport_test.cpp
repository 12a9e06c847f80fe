/*
 * Checks that clips made with TransportWriter come back through Client, or through MP2Stream
 * itself, with the frames, times and tracks that went in. A typical test writes the tables, adds
 * PES packets with known stamps, opens the clip and compares what the reads deliver. MemoryPort
 * and RingPort serve where a test limits what has arrived or measures how much an open reads.
 * Times count from the clip's first stamp under kTs, but stay the sender's under
 * FILE_SOURCE_MP2TS_WFD. A new map that changes a track surfaces as FILE_SOURCE_DATA_CODEC_INFO,
 * which those tests catch with readOnce().
 */
#include "mp2stream.h"
#include "streams.h"

namespace sarn::test {
namespace {

using Times = std::vector<int64_t>;

// Being the last entry, the audio is also named as the carrier of the clock.
const std::vector<MapEntry> kAacOnly = {{0x0F, kAudioPid}};

// `apply` changes the finished packets in place, while `delivered` counts them by their places
// before that change. `lost` is the sum over all reads.
struct Damage {
  const char* name;
  std::function<void(std::vector<Bytes>&)> apply;
  std::vector<int> delivered;  // the packets whose payloads come out
  uint32_t lost;
};

// Packets 0 and 1 are the tables. Then come three PES packets of three packets each, and more.
void PrintTo(const Damage& row, std::ostream* out) { *out << row.name; }

class DamagedPackets : public testing::TestWithParam<Damage> {};

TEST_P(DamagedPackets, CostOnlyThemselves) {
  TransportWriter ts(kAacOnly);
  // 538 bytes and the 14 of the PES header make 552, three payloads of 184, so each PES packet
  // covers three packets with no stuffing.
  const Bytes frames[] = {adts(538, 1), adts(538, 2), adts(538, 3), adts(538, 4)};
  for (int n = 0; n < 4; ++n) ts.audio(pts(100 * n), frames[n]);
  Bytes expected = frames[0];
  // Packet 5 opens with 4 header bytes and the 14 of the PES header, the other two with 4 alone.
  // This has to run before apply(), which may shift the places.
  for (const int packet : GetParam().delivered) expected = expected + slice(ts.packets[packet], packet == 5 ? 18 : 4);
  GetParam().apply(ts.packets);

  Client client;
  ASSERT_TRUE(client.open(ts, kTs));
  Bytes delivered;
  uint32_t lost = 0;
  for (Read read; (read = client.read(kAudioPid)).status == FILE_SOURCE_DATA_OK;) {
    delivered = delivered + read.data;
    lost += read.info.formatSpecificWord;
  }
  EXPECT_EQ(delivered, expected + frames[2] + frames[3]);
  EXPECT_EQ(lost, GetParam().lost);
}

// A gap in the counter costs one packet, 188 bytes. Without its first packet a PES packet has no
// header, so the other two go as well: 3 * 188. A repeated packet has the counter of the one
// before it and is dropped at no loss. An adaptation length of 200 overruns the 183 bytes behind
// it. The five inserted bytes hold two false sync bytes. The packet added by ClockOnly comes from
// a fresh writer with counter 15, between neighbours with 3 and 4; having no payload, it must not
// pass for a gap.
INSTANTIATE_TEST_SUITE_P(
    Transport, DamagedPackets,
    Values(Damage{"Dropped", [](auto& p) { p.erase(p.begin() + 6); }, {5, 7}, 188},
           Damage{"DroppedStart", [](auto& p) { p.erase(p.begin() + 5); }, {}, 3 * 188},
           Damage{"Repeated", [](auto& p) { p.insert(p.begin() + 6, Bytes(p[6])); }, {5, 6, 7}, 0},
           Damage{"RepeatedStart", [](auto& p) { p.insert(p.begin() + 5, Bytes(p[5])); }, {5, 6, 7}, 0},
           Damage{"Scrambled", [](auto& p) { p[6][3] |= 0x80; }, {5, 7}, 188},
           Damage{"OverlongAdaptation", [](auto& p) { p[6][3] |= 0x20, p[6][4] = 200; }, {5, 7}, 188},
           Damage{"GarbledSyncByte", [](auto& p) { p[6][0] = 0x48; }, {5, 7}, 188},
           Damage{"GarbledPesHeader", [](auto& p) { p[5][6] = 2; }, {}, 3 * 188},
           Damage{"InsertedBytes", [](auto& p) { p[6] = fromHex("00 47 01 01 47") + p[6]; }, {5, 6, 7}, 5},
           Damage{"ClockOnly",
                  [](auto& p) { p[6] = TransportWriter().packet(kAudioPid, false, {}).packets[0] + p[6]; },
                  {5, 6, 7},
                  0}));

TEST(Transport, DescribesEachSample) {
  TransportWriter ts(kAacOnly);
  // The clock reads 90,000 ticks of 90 kHz and 54 of 27 MHz: 1 s and 2 microseconds, the 1'000'002
  // expected below.
  ts.unit(kAudioPid, pes(0xC0, pts(0), adts(50)), BitBuilder().bits(8, 0x10).bits(33, 90'000).bits(15, 54));
  const Bytes headerAlone = pes(0xC0, pts(40), adts(60));
  // The PES header fills a packet by itself and the frame follows in the next; stamp and frame
  // must still come together.
  ts.packet(kAudioPid, true, slice(headerAlone, 0, 14)).packet(kAudioPid, false, slice(headerAlone, 14));
  ts.audio(std::nullopt, adts(70)).audio(pts(-5), adts(80));
  Client client;
  ASSERT_TRUE(client.open(ts, kTs));
  // Object type 2, rate index 3 and 2 channels, in 5, 4 and 4 bits: 00010 0011 0010 000.
  EXPECT_EQ(client.formatBlock(kAudioPid), fromHex("11 90"));
  EXPECT_EQ(client.read(kAudioPid).info.formatSpecificValues[0], 1'000'002U);
  const Read second = client.read(kAudioPid);
  EXPECT_EQ(second.data, adts(60));
  EXPECT_EQ(second.info.delta, 40'000U);
  // The frame without a stamp keeps the 40 ms of the one before it. The last is stamped 5 ms ahead
  // of the clip's start and comes out at 0, not at a negative time.
  EXPECT_EQ(client.readAll(kAudioPid).timesUs(), (Times{40'000, 0}));
}

// While an audio sample is under way, a clock arrives on the video PID, which the map names for it
// as its last entry, and then a new map. The read must heed both: it ends at the map and still
// hands over what it has gathered.
TEST(Transport, HearsTheClockAndTheTablesInTheMidstOfASample) {
  const Bytes first = pes(0xC0, pts(0), adts(1000, 1));
  TransportWriter ts({{0x0F, kAudioPid}, {0x02, kVideoPid}});
  ts.unit(kAudioPid, slice(first, 0, 368)).packet(kVideoPid, false, filler(184));
  ts.packet(kVideoPid, false, {}, BitBuilder().bits(8, 0x10).bits(33, 90'000).bits(15, 0));
  ts.packet(kAudioPid, false, slice(first, 368, 184)).tables({{0x81, kAudioPid}}, 1);
  ts.packet(kAudioPid, false, slice(first, 552, 184));
  Client client;
  ASSERT_TRUE(client.open(ts, FILE_SOURCE_MP2TS_WFD));
  const Read cut = client.readOnce(kAudioPid, 2000);
  EXPECT_EQ(cut.status, FILE_SOURCE_DATA_CODEC_INFO);
  // Three payloads of 184 come before the new map, less the PES header. The fourth, behind the
  // map, is not part of the sample.
  EXPECT_EQ(cut.size, 552U - 14);
  EXPECT_EQ(cut.info.formatSpecificValues[0], 1'000'000U);
}

// Between its samples a track's walk lets the runs of the other streams' packets pass by their PID; the clock in the
// adaptation field of one of them still counts.
TEST(Transport, HearsTheClockInARunOfAnotherStreamsPackets) {
  // Seven bytes: the flag for a clock, its 33-bit base, then reserved bits and extension as 0.
  const auto clock = [](uint64_t ticks) { return BitBuilder().bits(8, 0x10).bits(33, ticks).bits(15, 0); };
  TransportWriter ts({{0x0F, kAudioPid}, {0x02, kVideoPid}});
  ts.audio(pts(0), adts(100, 1)).packet(kVideoPid, false, filler(184)).packet(kVideoPid, false, filler(184));
  // The clock sits in the third of four video packets, beside a payload. A walk that ignored the
  // whole run would leave the second sample at 0 like the first.
  ts.packet(kVideoPid, false, filler(100), clock(90'000)).packet(kVideoPid, false, filler(184));
  ts.audio(pts(24), adts(100, 2));
  Client client;
  ASSERT_TRUE(client.open(ts, FILE_SOURCE_MP2TS_WFD));
  EXPECT_EQ(client.read(kAudioPid).info.formatSpecificValues[0], 0U);
  EXPECT_EQ(client.read(kAudioPid).info.formatSpecificValues[0], 1'000'000U);
}

// Each PES packet holds two frames. Stripping takes the header off the first alone, 7 bytes or 9
// with a checksum, and the second keeps its own. The mode is changed between two reads and holds
// from the next sample on.
TEST(Transport, StripsTheFirstAdtsHeaderForACallerOfTheParserItself) {
  for (const bool crc : {false, true}) {
    const Bytes frames = adts(50, 1, crc) + adts(50, 2, crc);
    MemoryPort port(TransportWriter(kAacOnly).audio(pts(0), frames).audio(pts(40), frames));
    MP2Stream stream({.source = {.port = &port}, .bPlayAudio = true});
    ASSERT_TRUE(stream.parseHTTPStream());
    const auto next = [&] {
      Bytes sample(200);
      uint32_t size = 200;
      EXPECT_EQ(stream.getNextADTSAudioSample(kAudioPid, sample.data(), &size), PARSER_ErrorNone);
      return slice(sample, 0, size);
    };
    EXPECT_EQ(next(), frames);
    stream.SetAudioOutputMode(FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER);
    EXPECT_EQ(next(), slice(frames, crc ? 9 : 7));
  }
}

// Channel configuration 7 is 7.1, eight channels; the configuration that a decoder is given keeps the 7.
TEST(Transport, CountsTheEightChannelsOfAacConfiguration7) {
  // This differs from the header in adts() in the three channel bits alone: 0x1370 has 7 where
  // 0x1320 has 2.
  const Bytes header = BitBuilder().bits(15, 0x7FF8).flag(true).bits(14, 0x1370).bits(13, 60).bits(13, 0x1FFC);
  const Bytes frame = header + filler(60 - header.size());
  Client client;
  ASSERT_TRUE(client.open(TransportWriter(kAacOnly).audio(pts(0), frame).audio(pts(21), frame)));
  EXPECT_EQ(client.audio().info.audioTrackInfo.numChannels, 8U);
  EXPECT_EQ(client.formatBlock(kAudioPid), fromHex("11B8"));
}

// The modes form two independent pairs: single frames or a byte stream, and header stripped or
// kept. Setting one turns its partner off and leaves the other pair as it is. NAL output is
// refused here and never reported as in force.
TEST(Transport, ConfirmsEitherAudioModeInForceTheDefaultsAmongThem) {
  MemoryPort port(TransportWriter(kAacOnly).audio(pts(0), adts(50)));
  MP2Stream stream({.source = {.port = &port}, .bPlayAudio = true});
  const auto inForce = [&](FileSourceConfigItemEnum item) {
    bool isSet = false;
    return stream.GetAudioOutputMode(&isSet, item) == FILE_SOURCE_SUCCESS && isSet;
  };
  const auto inForceNow = [&] {
    return std::vector<bool>{inForce(FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME),
                             inForce(FILE_SOURCE_MEDIA_OUTPUT_BYTES_STREAM),
                             inForce(FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER),
                             inForce(FILE_SOURCE_MEDIA_RETAIN_AUDIO_HEADER), inForce(FILE_SOURCE_MEDIA_OUTPUT_NAL)};
  };
  EXPECT_EQ(inForceNow(), (std::vector<bool>{false, true, false, true, false}));
  EXPECT_EQ(stream.SetAudioOutputMode(FILE_SOURCE_MEDIA_OUTPUT_NAL), FILE_SOURCE_FAIL);
  EXPECT_EQ(stream.SetAudioOutputMode(FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(stream.SetAudioOutputMode(FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(inForceNow(), (std::vector<bool>{true, false, true, false, false}));
  EXPECT_EQ(stream.GetAudioOutputMode(nullptr, FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER), FILE_SOURCE_FAIL);
}

TEST(Transport, CountsOnAcrossTheWrapOfItsClock) {
  // The wrap falls between the starts of the two tracks.
  constexpr uint64_t kStart = (uint64_t{1} << 33) / 90 * 90 - 90 * 20;
  // kStart lies 1,862 ticks, about 21 ms, before 2^33. The first picture is stamped ahead of the
  // wrap; the first audio frame, 50 ms later, has a small number behind it and must not be taken
  // for the earlier one.
  TransportWriter ts({{0x02, kVideoPid}, {0x0F, kAudioPid}});
  for (int n = 0; n < 100; ++n)
    ts.video(kStart + 9000 * n, picture(n % 10 == 0)).audio(kStart + 9000 * n + 4500, adts(50));
  Client client;
  ASSERT_TRUE(client.open(ts, kTs));
  EXPECT_EQ(client->GetClipDuration(), 9'950'000U);
  EXPECT_EQ(client.readAll(kVideoPid, 2).timesUs(), (Times{0, 100'000}));
  EXPECT_EQ(client.readAll(kAudioPid, 2).timesUs(), (Times{50'000, 150'000}));
  // Picture 70 is a key frame at exactly 7 s, and its audio follows 50 ms later.
  ASSERT_TRUE(client.seek(7000));
  EXPECT_EQ(client.read(kAudioPid).timeUs, 7'050'000);
}

TEST(Transport, BridgesADiscontinuityOnlyInNalMode) {
  TransportWriter ts(kAacOnly);
  for (const int ms : {0, 20, 40}) ts.audio(pts(ms), adts(50));
  // 0x80 sets the discontinuity flag on the packet that jumps from 40 ms to 5 s.
  ts.unit(kAudioPid, pes(0xC0, pts(5000), adts(50)), {0x80}).audio(pts(5020), adts(50));
  Client client;
  ASSERT_TRUE(client.open(ts, kTs));
  EXPECT_EQ(client.readAll(kAudioPid).timesUs(), (Times{0, 20'000, 40'000, 5'000'000, 5'020'000}));
  ASSERT_TRUE(client.open(ts, kTs) && client.setMode(kAudioPid, FILE_SOURCE_MEDIA_OUTPUT_NAL));
  // The step before the jump takes its place: 40 + 20 = 60 ms. The next stamp lies 5020 - 5000 =
  // 20 ms further on, at 80.
  EXPECT_EQ(client.readAll(kAudioPid).timesUs(), (Times{0, 20'000, 40'000, 60'000, 80'000}));
}

TEST(Transport, ListsTheFirstWholeMapOfSeveralPrograms) {
  // The descriptor has 202 bytes, which brings the section to 223. Behind the pointer field 183
  // fit into one packet, so 40 are left for a second.
  const Bytes longMap = TransportWriter::programMap({{0x0F, kAudioPid, "FE C8" + std::string(400, '0')}}, 0, "", 2);
  Bytes refused = TransportWriter::programMap({{0x02, kVideoPid}});
  // Clears the bit that marks the long section syntax; without it the map must not be taken.
  refused[1] &= 0x7F;
  TransportWriter ts;
  // Program 0 names the network table at 0x10, not a map; programs 1 and 2 have theirs at 0x20 and
  // 0x21.
  ts.unit(0, Bytes{0} + TransportWriter::section(0, 1, 0, fromHex("0000 0010  0001 0020  0002 0021")));
  ts.unit(0x20, Bytes{0} + refused).packet(0x21, true, Bytes{0} + slice(longMap, 0, 183));
  // The pointer field is 40: the rest of the first section comes before the beginning of another,
  // which breaks off after 20 bytes. Program 2 thus has a whole map before program 1 has a good
  // one, and it lists the audio alone.
  ts.unit(0x21, ByteBuilder().sizedBe(1, slice(longMap, 183)).bytes(slice(longMap, 0, 20)));
  ts.unit(0x20, Bytes{0} + TransportWriter::programMap({{0x02, kVideoPid}}))
      .video(pts(0), picture(true))
      .audio(pts(0), adts(50));
  Client client;
  ASSERT_TRUE(client.open(ts, kTs));
  ASSERT_EQ(client.tracks().size(), 1U);
  EXPECT_EQ(client.audio().id, kAudioPid);
}

// A broadcast's services of data alone (here an object carousel) list nothing to play.
TEST(Transport, PassesOverAProgramWithNothingToPlay) {
  TransportWriter ts;
  // Program 5 stands first in the table and its map is also the first to be complete, so only the
  // content of that map can rule it out.
  ts.unit(0, Bytes{0} + TransportWriter::section(0, 1, 0, fromHex("0005 0020  0001 0021")));
  ts.unit(0x20, Bytes{0} + TransportWriter::programMap({{0x0B, 0x300}}, 0, "", 5));
  ts.unit(0x21, Bytes{0} + TransportWriter::programMap({{0x0F, kAudioPid}}));
  for (int n = 0; n < 5; ++n) ts.audio(pts(100 * n), adts(50, n));
  Client client;
  ASSERT_TRUE(client.open(ts, kTs));
  ASSERT_EQ(client.tracks().size(), 1U);
  EXPECT_EQ(client.audio().id, kAudioPid);
  EXPECT_EQ(client.readAll(kAudioPid).samples.size(), 5U);
}

TEST(Transport, WaitsForLateStreamsAndGivesUpThoseThatNeverCome) {
  // The AAC audio comes last of all, at 2 s. PID 0x102 never comes, and 0x103 brings bytes without
  // an AC-3 frame, so neither becomes a track.
  TransportWriter ts({{0x02, kVideoPid}, {0x06, 0x103, "6A 00"}, {0x81, 0x102}, {0x0F, kAudioPid}});
  for (int n = 0; n <= 20; ++n) ts.video(pts(100 * n), picture(true));
  ts.unit(0x103, pes(0xBD, pts(1900), filler(30))).audio(pts(2000), adts(50));
  Client client;
  ASSERT_TRUE(client.open(ts, kTs));
  ASSERT_EQ(client.tracks().size(), 2U);
  EXPECT_EQ(client.audio().id, kAudioPid);
  EXPECT_EQ(client->GetClipDuration(), 2'000'000U);
}

// A clip may begin with pictures alone, as one whose sound was laid under it from a later point.
TEST(Transport, ListsAStreamThatBeginsLateInTheClip) {
  TransportWriter ts({{0x02, kVideoPid}, {0x0F, kAudioPid}});
  // 200 pictures of this size pass 8 million bytes. The first audio frame lies some 6 million in,
  // at 150 * 40 ms = 6 s.
  const Bytes large = filler(40'000);
  for (int n = 0; n < 200; ++n) {
    ts.video(pts(40 * n), picture(n % 25 == 0, 0) + large);
    if (n >= 150) ts.audio(pts(40 * n), adts(50, n));
  }
  ASSERT_GT(ts.packets.size() * kPacket, 8'000'000U);
  Client client;
  ASSERT_TRUE(client.open(ts, kTs));
  ASSERT_EQ(client.tracks().size(), 2U);
  const Read first = client.read(kAudioPid);
  EXPECT_EQ(first.data, adts(50, 150));
  EXPECT_EQ(first.timeUs, 6'000'000);
}

TEST(Transport, RefusesAClipWithoutAMap) {
  TransportWriter unmapped;
  // Of these 10,010 null packets 10,005 have arrived and the length is unknown, so the open has to
  // give up on what is there instead of waiting for more.
  for (int n = 0; n < 10'010; ++n) unmapped.packet(0x1FFF, false, {1});
  MemoryPort endless(unmapped, {.arrived = 10'005 * kPacket, .knownLength = false});
  Client client;
  EXPECT_FALSE(client.open(endless, kTs));
  EXPECT_EQ(client.outcome(), OPEN_FAIL);
}

// Broadcasts list services that are off the air, and reception drops bytes.
TEST(Transport, GivesUpASilentStreamSoonAndPassesOverLostBytes) {
  TransportWriter ts({{0x02, kVideoPid}, {0x81, kAudioPid}});
  // 100 bytes without a sync byte push all later packets off the grid of 188, which the open has
  // to find again.
  ts.packets.push_back(filler(100));
  const Bytes large = filler(100'000);
  for (int n = 0; n < 500; ++n) ts.video(pts(40 * n), picture(n % 25 == 0, 0) + large);
  MemoryPort port(ts);
  Client client;
  ASSERT_TRUE(client.open(port, kTs));
  EXPECT_EQ(client.tracks().size(), 1U);
  // The clip has about 51 million bytes. A third of it leaves room to wait for the audio, but not
  // to read everything.
  EXPECT_LT(port.bytesDelivered(), Bytes(ts).size() / 3) << "the open waited too long for the audio";
  EXPECT_EQ(client.read(kVideoPid).data, picture(true, 0) + large);
}

// A live stream, whose length nobody knows, is waited for in real time: a service that is off the air must not hold
// its open for long, whereas the sound of a file may begin well into it.
TEST(Transport, WaitsLessForASilentStreamOfALiveStreamThanOfAFile) {
  TransportWriter ts({{0x02, kVideoPid}, {0x81, kAudioPid}});
  const Bytes large = filler(100'000);
  // Both opens get the same 15 million bytes, in which the audio never comes. The live one has to
  // stop short of 6 MiB and the file's has to pass 12 MiB, so the clip must stay longer than that.
  for (int n = 0; n < 150; ++n) ts.video(pts(40 * n), picture(n % 25 == 0, 0) + large);
  const Bytes clip = ts;
  MemoryPort live(clip, {.knownLength = false, .streaming = true});
  Client client;
  ASSERT_TRUE(client.open(live, FILE_SOURCE_MP2TS_LIVE));
  EXPECT_EQ(client.tracks().size(), 1U);
  EXPECT_LT(live.bytesDelivered(), size_t{6} << 20) << "the open of a live stream waited too long for the audio";
  MemoryPort file(clip);
  Client ofFile;
  ASSERT_TRUE(ofFile.open(file, kTs));
  EXPECT_GT(file.bytesDelivered(), size_t{12} << 20) << "the open of a file gave up the audio too soon";
}

// Offsets from the right and bottom edges; the left and top ones are written as 0.
struct ConformanceWindow {
  uint32_t right, bottom;
};

// Main profile at level 3.1, one layer; the window, in units of the chroma, is left out when it is empty.
Bytes hevcKeyFrame(uint32_t chromaFormat, uint32_t width, uint32_t height, ConformanceWindow window) {
  BitBuilder sps;
  // Ones in the long profile fields keep out pairs of zero bytes, which could call for an
  // emulation prevention byte.
  sps.bits(16, 0x4201).bits(4, 0).bits(3, 0).flag(true).bits(8, 0x01).bits(32, 0x60FFFFFF).bits(48, 0x90FFFFFFFFFF);
  sps.bits(8, 93).ue(0).ue(chromaFormat);
  // Chroma format 3 alone has this flag, for separate colour planes. Without it a parser would
  // read the width one bit off.
  if (chromaFormat == 3) sps.flag(false);
  sps.ue(width).ue(height).flag(window.right != 0 || window.bottom != 0);
  if (window.right != 0 || window.bottom != 0) sps.ue(0).ue(window.right).ue(0).ue(window.bottom);
  sps.ue(0).ue(0).ue(0).flag(true).align();
  return fromHex("00000001 400101 00000001") + Bytes(sps) + fromHex("00000001 440101 00000001 2601AF");
}

// Encoders pad a picture to whole coding blocks, and the window of its parameter set says what to show.
TEST(Transport, ListsHevcAtTheSizeOfItsConformanceWindow) {
  // In 4:2:0 a unit is two lines: 1088 - 4 * 2 = 1080. In 4:2:2 only the columns go in pairs: 856
  // - 1 * 2 = 854. In 4:4:4 and monochrome a unit is one sample: 648 - 6 = 642.
  const struct {
    uint32_t chromaFormat, width, height;
    ConformanceWindow window;
    uint32_t shownWidth, shownHeight;
  } rows[] = {
      {1, 1920, 1088, {0, 4}, 1920, 1080},  // 4:2:0, in pairs of lines
      {2, 856, 480, {1, 0}, 854, 480},      // 4:2:2, in pairs of columns
      {3, 648, 368, {6, 6}, 642, 362},      // 4:4:4
      {0, 648, 368, {6, 6}, 642, 362},      // monochrome
      {1, 640, 360, {0, 0}, 640, 360},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "chroma format " << row.chromaFormat << ", " << row.width << "x" << row.height);
    TransportWriter ts({{0x24, kVideoPid}});
    const Bytes key = hevcKeyFrame(row.chromaFormat, row.width, row.height, row.window);
    for (int n = 0; n < 10; ++n) ts.video(pts(40 * n), n == 0 ? key : fromHex("00000001 0201D0"));
    Client client;
    ASSERT_TRUE(client.open(ts, kTs));
    const Track video = client.video();
    EXPECT_EQ(video.codec, FILE_SOURCE_MN_TYPE_HEVC);
    EXPECT_EQ(std::pair(video.info.videoTrackInfo.frameWidth, video.info.videoTrackInfo.frameHeight),
              std::pair(row.shownWidth, row.shownHeight));
  }
}

Bytes interlacedSps();

// A map may also list a video stream that is off the air, ahead of the one that plays.
TEST(Transport, PlaysTheVideoThatComesWhenOneListedBeforeItNeverDoes) {
  const Bytes h264Key = fromHex("0000000167") + interlacedSps() + fromHex("0000000168CE 000000016588");
  // Its sequence parameter set is three bytes long and tells no size, so the size is checked for
  // H.264 alone.
  const Bytes hevcKey = fromHex("00000001 400101 00000001 420101 00000001 440101 00000001 2601AF");
  // The silent stream has the type of the playing one or that of another codec, so neither its
  // type nor its place in the map may decide which video is listed.
  const struct {
    uint8_t absent, present;
    Bytes key, other;
    FileSourceMnMediaType codec;
  } rows[] = {
      {0x1B, 0x1B, h264Key, fromHex("00000001 419A11"), FILE_SOURCE_MN_TYPE_H264},
      {0x24, 0x1B, h264Key, fromHex("00000001 419A11"), FILE_SOURCE_MN_TYPE_H264},
      {0x02, 0x1B, h264Key, fromHex("00000001 419A11"), FILE_SOURCE_MN_TYPE_H264},
      {0x1B, 0x24, hevcKey, fromHex("00000001 0201D0"), FILE_SOURCE_MN_TYPE_HEVC},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "absent type " << int{row.absent} << ", present " << int{row.present});
    TransportWriter ts({{row.absent, 0x104}, {row.present, kVideoPid}, {0x0F, kAudioPid}});
    for (int n = 0; n < 10; ++n) ts.video(pts(40 * n), n == 0 ? row.key : row.other).audio(pts(40 * n), adts(50, n));
    Client client;
    ASSERT_TRUE(client.open(ts, kTs));
    ASSERT_EQ(client.tracks().size(), 2U);
    const Track video = client.video();
    EXPECT_EQ(video.id, kVideoPid);
    EXPECT_EQ(video.codec, row.codec);
    if (row.codec == FILE_SOURCE_MN_TYPE_H264) {
      EXPECT_EQ(std::pair(video.info.videoTrackInfo.frameWidth, video.info.videoTrackInfo.frameHeight),
                std::pair(1920U, 1080U));
    }
    const Reading samples = client.readAll(kVideoPid);
    ASSERT_EQ(samples.samples.size(), 10U);
    EXPECT_EQ(samples.payloads().front(), row.key);
    EXPECT_EQ(client.readAll(kAudioPid).samples.size(), 10U);
  }
}

// Broadcasters move a service's audio to another PID, and announce that with a new version of the map.
TEST(Transport, FollowsAudioThatMovesToAnotherStream) {
  constexpr uint16_t kMovedPid = 0x102;
  TransportWriter ts({{0x02, kVideoPid}, {0x0F, kAudioPid}});
  std::vector<Bytes> before, after;
  for (int n = 0; n < 10; ++n) {
    if (n == 5) ts.tables({{0x02, kVideoPid}, {0x81, kMovedPid, "6A 01 00"}}, 1);
    ts.video(pts(100 * n), picture(n % 5 == 0));
    if (n < 5) ts.audio(pts(100 * n), before.emplace_back(adts(100, n)));
    if (n >= 5) ts.unit(kMovedPid, pes(0xBD, pts(100 * n), after.emplace_back(ac3(n))));
  }
  Client client;
  ASSERT_TRUE(client.open(ts, kTs));
  for (const Bytes& frame : before) EXPECT_EQ(client.readOnce(kAudioPid, 1000).data, frame);
  // The change is told once the five old frames are out, not before. The tracks have to be looked
  // up again after it, since the audio now has another id.
  EXPECT_EQ(client.readOnce(kAudioPid, 1000).status, FILE_SOURCE_DATA_CODEC_INFO);
  ASSERT_EQ(client.audio().id, kMovedPid);
  EXPECT_EQ(client.audio().codec, FILE_SOURCE_MN_TYPE_AC3);
  EXPECT_EQ(client.audio().info.audioTrackInfo.samplingRate, 48000U) << "from its first frame";
  EXPECT_EQ(client.audio().info.audioTrackInfo.numChannels, 2U);
  const Reading moved = client.readAll(kMovedPid);
  // No frame is lost at the change: the first one behind the new map is the first one delivered.
  EXPECT_EQ(moved.payloads(), after);
  EXPECT_EQ(moved.end, FILE_SOURCE_DATA_END);
  const Reading video = client.readAll(kVideoPid);
  EXPECT_EQ(video.samples.size(), 10U) << "the video has not changed";
  EXPECT_EQ(video.end, FILE_SOURCE_DATA_END);
}

// A clip recorded from the middle of a broadcast, or one cut by hand, begins inside a packet.
TEST(Transport, OpensWhenCutInsideAPacket) {
  // The first frame lies ahead of the tables, in the packet that is cut, so it is not expected
  // back. Times then count from the second frame's stamp, which makes the clip 100 ms long and
  // puts the third frame at 100 ms.
  TransportWriter ts;
  ts.audio(pts(0), adts(100, 1)).tables({{0x0F, kAudioPid}}, 0).audio(pts(100), adts(100, 2));
  ts.audio(pts(200), adts(100, 3));
  for (const bool m2ts : {false, true}) {
    ByteBuilder whole;
    for (const Bytes& packet : ts.packets) whole.bytes(m2ts ? fromHex("00000000") + packet : packet);
    // The byte before the cut may happen to be a sync byte, or to stand where that of M2TS would.
    const std::pair<size_t, const char*> cuts[] = {{5, ""}, {100, ""}, {187, ""}, {100, "47"}, {30, "00000000 47"}};
    for (const auto& [cut, lead] : cuts) {
      // With an unknown format the kind has to be told from the four whole packets that are left.
      for (const FileSourceFileFormat hint : {FILE_SOURCE_UNKNOWN, kTs}) {
        SCOPED_TRACE(std::string(m2ts ? "M2TS" : "TS") + " cut at " + std::to_string(cut) + " behind " + lead +
                     (hint == kTs ? ", named" : ", by its packets"));
        const Bytes clip = fromHex(lead) + slice(whole, cut);
        Client client;
        ASSERT_TRUE(client.open(clip, hint));
        EXPECT_EQ(client.readAll(kAudioPid).payloads(), (std::vector<Bytes>{adts(100, 2), adts(100, 3)}));
        EXPECT_EQ(client->GetClipDuration(), 100'000U);
        ASSERT_TRUE(client.seek(100));
        EXPECT_EQ(client.read(kAudioPid).data, adts(100, 3));
      }
    }
  }
}

struct Announced {
  const char* name;
  MapEntry entry;
  Bytes payload;
  FileSourceMnMediaType codec;
  uint32_t first;   // the sample rate or the width
  uint32_t second;  // the channels or the height
  std::string programDescriptors = "";
};

void PrintTo(const Announced& row, std::ostream* out) { *out << row.name; }

class AnnouncedStreams : public testing::TestWithParam<Announced> {};

TEST_P(AnnouncedStreams, AreListedWithTheirParameters) {
  // Each row has its stream at PID 1000, where the single PES packet goes. Its stream id is 0xBD
  // for audio, video and image alike, so the format must follow from the map and the payload.
  const Announced& row = GetParam();
  // An image track alone opens only by name.
  const Bytes clip = TransportWriter({row.entry}, row.programDescriptors).unit(1000, pes(0xBD, pts(0), row.payload));
  Client client;
  ASSERT_TRUE(client.openFile(writeClip(std::string(row.name) + ".ts", clip), kTs));
  saveSeed(clip, kTs, kTs);
  const Track track = client.tracks().at(0);
  const auto& [audio, video, image] =
      std::tie(track.info.audioTrackInfo, track.info.videoTrackInfo, track.info.imageTrackInfo);
  EXPECT_EQ(track.codec, row.codec);
  EXPECT_EQ(track.type == FILE_SOURCE_MJ_TYPE_AUDIO   ? std::pair(audio.samplingRate, audio.numChannels)
            : track.type == FILE_SOURCE_MJ_TYPE_VIDEO ? std::pair(video.frameWidth, video.frameHeight)
                                                      : std::pair(image.width, image.height),
            std::pair(row.first, row.second));
}

// As a program descriptor this changes what a stream type means: in the rows below 0x83 is AC-3
// with it and LPCM without it.
const std::string kHdmv = "05 04 48444D56";
// 12 bytes: the sync word, a size of 8 and the 8 bytes it counts. The AC-4 test splits a frame
// after the fifth.
const Bytes kAc4Frame = fromHex("AC40 0008 8004 2000 0000 0000");

// High profile with a scaling list and a cycle of picture order counts: 1920x1088 interlaced, cropped to 1080.
Bytes interlacedSps() {
  BitBuilder sps;
  // The scaling list stops early: 8 + 3 = 11, then 11 - 11 = 0 ends it. The seven zero bits say
  // that the other lists are absent. A parser that miscounts here reads all later fields wrong.
  sps.bits(24, 0x640028).ue(0).ue(1).ue(0).ue(0).flag(false).flag(true).flag(true).se(3).se(-11).bits(7, 0);
  // The order counts bring a cycle of two offsets, 4 and 5, to be passed over. 119 + 1 macroblocks
  // make 1920 columns. 33 + 1 map units of 16 lines count for one field, so the frame has 34 * 16
  // * 2 = 1088.
  sps.ue(0).ue(1).flag(false).se(1).se(-1).ue(2).se(4).se(5).ue(4).flag(false).ue(119).ue(33).bits(4, 7);
  // Interlaced 4:2:0 crops in units of 4 lines: 1088 - 2 * 4 = 1080.
  return sps.ue(0).ue(0).ue(0).ue(2).bits(2, 1);
}

// 48 kHz, 5.1.
Bytes dtsCore() {
  BitBuilder header;
  // The size field says 1023 + 1 = 1024 bytes though the whole is 51, so the parameters have to
  // come from the header.
  header.bits(32, 0x7FFE8001).bits(1, 1).bits(5, 31).bits(1, 0).bits(7, 15).bits(14, 1023);
  return Bytes(header.bits(6, 9).bits(4, 13).bits(5, 15).bits(10, 0).bits(2, 1).bits(1, 0)) + filler(40);
}

// Rows with filler(20) hold no frame, so their parameters can only come from the descriptors. A
// frame that is there counts for more than a descriptor. Type 0x86 gives 7 channels by its
// descriptor, but 6 by the core in its payload under kHdmv. An ID3 tag is 10 bytes and the 15 it
// announces, and the frame behind it must be found. The false sync word claims one channel and a
// frame of 128 bytes, yet the true frame begins 37 bytes after it; believing it would list 1
// channel in place of 2.
INSTANTIATE_TEST_SUITE_P(
    Transport, AnnouncedStreams,
    Values(Announced{"DtsByDescriptor",
                     {0x06, 1000, "05 04 44545332  7B 05 D3C3 C7FE 48"},
                     filler(20),
                     FILE_SOURCE_MN_TYPE_DTS,
                     48000,
                     5},
           Announced{"DvbDts", {0x06, 1000, "7B 05 D3C3 C7FE 48"}, filler(20), FILE_SOURCE_MN_TYPE_DTS, 48000, 5},
           Announced{
               "DvbDtsHd", {0x06, 1000, "7F 08 0E C0 02 0560 02 0268"}, filler(20), FILE_SOURCE_MN_TYPE_DTS, 48000, 7},
           Announced{"DtsHdByDescriptor",
                     {0x86, 1000, "7F 08 0E C0 02 0560 02 0268"},
                     filler(20),
                     FILE_SOURCE_MN_TYPE_DTS,
                     48000,
                     7},
           Announced{
               "Ac3DespiteItsDescriptor", {0x81, 1000, "81 04 28 38 0E 00"}, ac3(), FILE_SOURCE_MN_TYPE_AC3, 48000, 2},
           Announced{"Ac3InHdmvType83", {0x83, 1000}, ac3(), FILE_SOURCE_MN_TYPE_AC3, 48000, 2, kHdmv},
           Announced{"Ac3BehindAnId3Tag",
                     {0x81, 1000},
                     fromHex("494433 0400 00000000 0F") + filler(15) + ac3(),
                     FILE_SOURCE_MN_TYPE_AC3,
                     48000,
                     2},
           Announced{"DvbAc3BehindAnId3Tag",
                     {0x06, 1000, "6A 01 00"},
                     fromHex("494433 0400 00000000 0F") + filler(15) + ac3(),
                     FILE_SOURCE_MN_TYPE_AC3,
                     48000,
                     2},
           Announced{"Ac3BehindAFalseSyncWord",
                     {0x81, 1000},
                     filler(5) + fromHex("0B77 0000 00 40 20") + filler(30) + ac3(),
                     FILE_SOURCE_MN_TYPE_AC3,
                     48000,
                     2},
           Announced{"DtsBehindTheEndOfAFrame", {0x82, 1000}, filler(9) + dtsCore(), FILE_SOURCE_MN_TYPE_DTS, 48000, 6},
           // Blu-ray's types of DTS and of DTS-HD, which carry a core.
           Announced{"BluRayDts", {0x82, 1000}, dtsCore(), FILE_SOURCE_MN_TYPE_DTS, 48000, 6, kHdmv},
           Announced{"BluRayDtsHdHighResolution", {0x85, 1000}, dtsCore(), FILE_SOURCE_MN_TYPE_DTS, 48000, 6, kHdmv},
           Announced{"BluRayDtsHdMaster", {0x86, 1000}, dtsCore(), FILE_SOURCE_MN_TYPE_DTS, 48000, 6, kHdmv},
           Announced{"HdmvLpcmByDescriptor",
                     {0x80, 1000, "05 08 48444D56 FF 80 34 40"},
                     filler(20),
                     FILE_SOURCE_MN_TYPE_PCM,
                     96000,
                     2},
           Announced{"LpcmByDescriptor", {0x83, 1000, "83 02 20 20"}, filler(20), FILE_SOURCE_MN_TYPE_PCM, 44100, 2},
           Announced{"LpcmByHeader", {0x83, 1000}, fromHex("A0 06 00 11"), FILE_SOURCE_MN_TYPE_PCM, 48000, 2},
           Announced{"Ac4", {0x06, 1000, "7F 01 15"}, kAc4Frame, FILE_SOURCE_MN_TYPE_AC4, 48000, 2},
           Announced{"Vc1Advanced",
                     {0xEA, 1000, "05 08 56432D31 0200 0191"},
                     fromHex("0000010F CA00 27F1 6780"),
                     FILE_SOURCE_MN_TYPE_VC1,
                     1280,
                     720},
           // ffmpeg writes the registration without the profile and level.
           Announced{"Vc1AdvancedWithoutProfile",
                     {0xEA, 1000, "05 04 56432D31"},
                     fromHex("0000010F CA00 27F1 6780"),
                     FILE_SOURCE_MN_TYPE_VC1,
                     1280,
                     720},
           Announced{"InterlacedH264",
                     {0x1B, 1000},
                     fromHex("0000000167") + interlacedSps() + fromHex("0000000168CE 0000016588"),
                     FILE_SOURCE_MN_TYPE_H264,
                     1920,
                     1080},
           Announced{
               "Image", {0x93, 1000, "93 06 0280 01E0 01 02"}, filler(20), FILE_SOURCE_MN_TYPE_CODE_248, 640, 480}));

TEST(Transport, DeliversLpcmLittleEndian) {
  const Bytes clip = TransportWriter({{0x80, kAudioPid}}, kHdmv).audio(pts(0), fromHex("0006 31C0 010203 040506"));
  Client client;
  ASSERT_TRUE(client.open(clip, kTs));
  EXPECT_EQ(client.audio().info.audioTrackInfo.bitsPerSample, 24U);
  // Each 16-bit word of the header is turned to little-endian as well as the 24-bit samples.
  EXPECT_EQ(client.read(kAudioPid).data, fromHex("0600 C031 030201 060504"));
  ASSERT_TRUE(client.seek(0) && client.setMode(kAudioPid, FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER));
  EXPECT_EQ(client.read(kAudioPid).data, fromHex("030201 060504"));
}

// Blu-ray pads an odd number of channels with a silent one, which plain PCM leaves out.
TEST(Transport, DeliversBluRayLpcmOfEveryLayout) {
  struct Layout {
    const char* header;
    uint32_t channels;
    const char* stored;
    const char* stripped;
  };
  // 1, 3 and 7 channels are stored as 2, 4 and 8. Three channels of 16 bits, 0102 0304 0506 0000,
  // come out as 0201 0403 0605: the bytes are turned, the order of the channels is kept and the
  // last place is dropped.
  for (const Layout& row :
       {Layout{"0004 11 40", 1, "0102 0000", "0201"}, Layout{"0008 41 40", 3, "0102 0304 0506 0000", "0201 0403 0605"},
        Layout{"0008 71 40", 4, "0102 0304 0506 0708", "0201 0403 0605 0807"},
        Layout{"000C 91 40", 6, "0102 0304 0506 0708 090A 0B0C", "0201 0403 0605 0807 0A09 0C0B"},
        Layout{"0010 A1 80", 7, "010203 040506 070809 0A0B0C 0D0E0F 101112 131415 000000",
               "030201 060504 090807 0C0B0A 0F0E0D 121110 151413"},
        Layout{"0010 B1 40", 8, "0102 0304 0506 0708 090A 0B0C 0D0E 0F10",
               "0201 0403 0605 0807 0A09 0C0B 0E0D 100F"}}) {
    SCOPED_TRACE(row.header);
    const Bytes stored = fromHex(row.stored);
    // The samples are there twice, so the silent channel has to be dropped in the middle of the
    // payload as well as at its end.
    const Bytes clip = TransportWriter({{0x80, kAudioPid}}, kHdmv).audio(pts(0), fromHex(row.header) + stored + stored);
    Client client;
    ASSERT_TRUE(client.open(clip, kTs) && client.setMode(kAudioPid, FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER));
    EXPECT_EQ(client.audio().info.audioTrackInfo.numChannels, row.channels);
    EXPECT_EQ(client.read(kAudioPid).data, fromHex(row.stripped) + fromHex(row.stripped));
  }
}

TEST(Transport, FollowsThePreselectionsOfAc4WithoutInterruption) {
  const std::string before = "19 08 0008 656E67 0000", after = "19 08 0008 667261 0001";
  TransportWriter ts({{0x06, kAudioPid, "7F 01 15 7F 09" + before}});
  // The second frame is split into 5 and 7 bytes, with the new map between the parts. It begins in
  // the first PES packet and keeps that stamp, hence the times 0, 0 and 40 ms. The map changes
  // under the same version number, 0.
  ts.audio(pts(0), kAc4Frame + slice(kAc4Frame, 0, 5)).tables({{0x06, kAudioPid, "7F 01 15 7F 09" + after}}, 0);
  ts.audio(pts(40), slice(kAc4Frame, 5) + kAc4Frame);
  // By name an audio clip has no video instance to tell its format.
  for (const bool byName : {false, true}) {
    Client client;
    ASSERT_TRUE(byName ? client.openFile(writeClip("ac4.ts", ts), kTs) : client.open(ts, kTs));
    const auto preselections = [&] {
      Bytes body(9);
      FileSourceCodecDataBuffer answer{.capacity = 9, .buffer = body.data()};
      EXPECT_EQ(client->GetStreamParameter(kAudioPid, FS_IndexParamCodecData, &answer), FILE_SOURCE_SUCCESS);
      return slice(body, 0, answer.length);
    };
    EXPECT_EQ(preselections(), fromHex(before));
    // Each readOnce() must give a frame: other preselections are no change of codec and may not
    // interrupt the reading.
    for (const int64_t timeUs : {0, 0, 40'000}) {
      const Read frame = client.readOnce(kAudioPid, 100);
      EXPECT_EQ(frame.status, FILE_SOURCE_DATA_OK);
      EXPECT_EQ(frame.data, kAc4Frame);
      EXPECT_EQ(frame.timeUs, timeUs);
    }
    EXPECT_EQ(preselections(), fromHex(after));
  }
}

TEST(WifiDisplay, KeepsTheSendersTimesAndReportsProtectionAndNewMaps) {
  const Bytes counters = noise(16);
  TransportWriter ts({{0x83, kAudioPid}});
  ts.unit(kAudioPid, pes(0xBD, pts(0), fromHex("01020304 0506"), counters));
  ts.tables({{0x0F, kAudioPid}, {0x81, 0x102}}, 1).audio(pts(20), adts(50));
  Client client;
  ASSERT_TRUE(client.open(ts, FILE_SOURCE_MP2TS_WFD));
  const Read first = client.read(kAudioPid);
  // pts(0) is 900,000 ticks, 10 s; under kTs the same stamp would come out as 0.
  EXPECT_EQ(first.timeUs, 10'000'000);
  EXPECT_EQ(first.data, fromHex("01020304 0506"));
  EXPECT_TRUE(first.info.encryptionInfo.isEncrypted && client->IsDRMProtection());
  EXPECT_EQ(Bytes(first.info.encryptionInfo.iv, first.info.encryptionInfo.iv + first.info.encryptionInfo.ivSize),
            counters);
  FileSourceDrmType drm = FILE_SOURCE_NO_DRM;
  client->GetDRMType(drm);
  EXPECT_EQ(drm, FILE_SOURCE_HDCP_DRM);

  const Read change = client.readOnce(kAudioPid, 1000);
  EXPECT_EQ(change.status, FILE_SOURCE_DATA_CODEC_INFO);
  // No sample was under way when the map came, so nothing is handed over with the status.
  EXPECT_EQ(change.size, 0U);
  EXPECT_EQ(client.audio().codec, FILE_SOURCE_MN_TYPE_AAC_ADTS);
  EXPECT_EQ(client.audio(1).id, 0x102U);
  const Read next = client.read(kAudioPid);
  EXPECT_EQ(next.data, adts(50));
  EXPECT_FALSE(next.info.encryptionInfo.isEncrypted);
}

// A port that has dropped its oldest bytes. `lowest` is where reads begin to succeed and
// `admitted` is the bound it reports; kept apart, they let reads fail before the port names the
// new bound.
class RingPort : public MemoryPort {
 public:
  using MemoryPort::MemoryPort;

  int32_t ReadAt(uint8_t* buffer, int64_t size, int64_t offset, int32_t whence, int64_t* count) override {
    *count = 0;
    return offset < lowest ? kOverflow : MemoryPort::ReadAt(buffer, size, offset, whence, count);
  }
  int32_t GetBufferLowerBound(int64_t* offset, bool*) override {
    *offset = admitted;
    return kSuccess;
  }

  int64_t lowest = 0;
  int64_t admitted = 0;
};

TEST(Live, SkipsWhatThePortHasDropped) {
  TransportWriter ts(kAacOnly);
  // A frame and its PES header are 114 bytes, one packet, so frame n is packet n + 2.
  for (int n = 0; n < 30; ++n) ts.audio(pts(20 * n), adts(100, n));
  ByteBuilder m2ts;
  for (const Bytes& packet : ts.packets) m2ts.be32(0).bytes(packet);
  RingPort port(m2ts, {.arrived = 6 * 192, .knownLength = false, .streaming = true});
  Client client;
  ASSERT_TRUE(client.open(port, FILE_SOURCE_MP2TS_LIVE));
  EXPECT_EQ(client->GetClipDuration(), 0U);
  EXPECT_EQ(client.readAll(kAudioPid).end, FILE_SOURCE_DATA_UNDERRUN);
  port.advance();
  // This is 50 bytes into packet 21, so the next whole one is packet 22, which holds frame 20.
  port.lowest = 21 * 192 + 50;
  // The port still reports 0 as its bound, so there is no place to go on from until `admitted` is
  // raised.
  EXPECT_EQ(client.read(kAudioPid).status, FILE_SOURCE_DATA_ERROR);
  port.admitted = port.lowest;
  EXPECT_EQ(client.read(kAudioPid).data, adts(100, 20));
}

// The sequence header claims a picture of 4095 pixels a side: room that a player would allocate, in a clip of a few
// packets.
Bytes buildClaimingRoom() {
  Bytes key = picture(true);
  // Width and height follow the start code with 12 bits each, so three bytes of 0xFF make both
  // 4095.
  key[4] = key[5] = key[6] = 0xFF;
  TransportWriter ts({{0x02, kVideoPid}});
  return ts.video(pts(0), key).video(pts(40), picture(false));
}

void checkClaimingRoom(Client& client, bool opened) {
  ASSERT_TRUE(opened);
  // The claimed size alone must not set the buffer: 4095 * 4095 * 1.5 would be about 25 million
  // bytes, while the heap limit below is 2 MiB.
  EXPECT_EQ(client->GetTrackMaxFrameBufferSize(kVideoPid), kLeastVideoBuffer);
  EXPECT_EQ(client.readAll(kVideoPid).samples.size(), 2U);
}

INSTANTIATE_TEST_SUITE_P(
    Transport, Hostile,
    Values(HostileClip{
        .name = "claiming-room.ts", .build = buildClaimingRoom, .mostHeapBytes = 2 << 20, .check = checkClaimingRoom}));

}  // namespace
}  // namespace sarn::test
