#include "streams.h"

namespace sarn::test {
namespace {

int64_t landing(Client& client, uint32_t trackId, int64_t targetMs) {
  return client.seek(targetMs) ? client.read(trackId).timeUs / 1000 : -1;
}

// A minute whose first seconds take most of the bytes, with a key frame every three seconds up to 51. The audio may
// begin later, as it does in most clips.
Bytes unevenClip(bool program, int64_t audioLagMs = 0) {
  TransportWriter ts({{0x02, kVideoPid}, {0x0F, kAudioPid}});
  ByteBuilder ps;
  ps.bytes(firstPack(1, 1));
  for (int n = 0; n < 600; ++n) {
    const Bytes video = picture(n % 30 == 0 && n <= 510, n < 40 ? 20'000 : 200);
    const uint64_t audio = pts(100 * n + audioLagMs);
    ts.video(pts(100 * n), video).audio(n % 10 != 5 ? std::optional(audio) : std::nullopt, adts(50));
    ps.bytes(pack() + pes(0xE0, pts(100 * n), video) + pes(0xC0, audio, adts(50)));
  }
  return program ? Bytes(ps) : Bytes(ts);
}

TEST(TransportSeek, LandsWhateverTheBitRate) {
  MemoryPort port(unevenClip(false));
  Client client;
  ASSERT_TRUE(client.open(port));
  const uint64_t before = port.bytesDelivered();
  EXPECT_EQ(landing(client, kVideoPid, 40'000), 39'000);
  EXPECT_LT(port.bytesDelivered() - before, 500'000U) << "the clip was read from its start";
  EXPECT_EQ(client.read(kAudioPid).timeUs, 40'000'000);
  EXPECT_EQ(landing(client, kAudioPid, 20'450), 20'600) << "a packet without a time is no place to land";
  EXPECT_EQ(landing(client, kVideoPid, 2'500), 3'000);
  EXPECT_EQ(landing(client, kVideoPid, 58'000), 51'000);
  EXPECT_EQ(landing(client, kAudioPid, 900'000), 59'900);
}

// The estimate is made from where the track stands, but the landing is not: the last key frame up to two seconds
// before the target, else the first after that.
TEST(TransportSeek, LandsOnTheSameKeyFrameFromWhereverTheTrackStood) {
  MemoryPort port(unevenClip(false));
  Client client;
  ASSERT_TRUE(client.open(port));
  for (const int64_t fromMs : {0, 48'000, 40'500, 39'000, 10'000, 59'000}) {
    SCOPED_TRACE("from " + std::to_string(fromMs) + " ms");
    ASSERT_TRUE(client.seek(fromMs));
    client.readAll(kVideoPid, 3);
    EXPECT_EQ(landing(client, kVideoPid, 40'500), 39'000);
    EXPECT_EQ(landing(client, kVideoPid, 41'900), 42'000);
  }
}

TEST(TransportSeek, MovesNothingWhenItFails) {
  MemoryPort port(unevenClip(false), {.arrived = 50'000});
  Client client;
  ASSERT_TRUE(client.open(port));
  EXPECT_EQ(client.readAll(kVideoPid).samples.size(), 1U);
  EXPECT_FALSE(client.seek(30'000));
  EXPECT_EQ(client.outcome(), FILE_SOURCE_SEEK_UNDERRUN);
  port.advance(30'000);
  EXPECT_EQ(client.readAll(kVideoPid).samples, (std::vector<Sample>{{picture(false, 20'000), 100'000, false}}));

  port.advance();
  ASSERT_TRUE(client.seek(30'000));
  EXPECT_EQ(client.read(kVideoPid).data, picture(true, 200)) << "bytes kept across the under-run came along";
}

// A download opens before its end has come, so its duration is only a guess: from the first time stamps of a
// transport stream, from the rate bound of a program stream. Once all of it is there, a seek past a track's last
// entry point lands where it does in the file.
TEST(Seek, LandsPastTheLastEntryPointOfADownloadAsInTheFile) {
  for (const bool program : {false, true}) {
    SCOPED_TRACE(program ? "program stream" : "transport stream");
    const uint32_t video = program ? 0xE0 : kVideoPid;
    MemoryPort port(unevenClip(program, 40), {.arrived = 50'000});
    Client client;
    ASSERT_TRUE(client.open(port));
    EXPECT_LT(client->GetClipDuration(), 59'000'000U) << "the end was read";
    port.advance();
    EXPECT_EQ(landing(client, video, 58'000), 51'000);
    EXPECT_EQ(landing(client, video, 900'000), 51'000);
    EXPECT_EQ(landing(client, program ? 0xC0 : kAudioPid, 900'000), 59'940);
  }
}

// The guess holds only while the end is missing: once all of the clip has come, its durations are those of the file,
// whichever track is asked, and whether a sample was read or a seek made first. This minute was 40 ms long to the
// end, the lag of its audio, and a program stream as long as its rate bound allowed.
TEST(Seek, TimesADownloadAsTheFileOnceItsEndHasCome) {
  for (const bool program : {false, true}) {
    const Bytes clip = unevenClip(program, 40);
    const std::array<uint32_t, 2> tracks =
        program ? std::array<uint32_t, 2>{0xE0, 0xC0} : std::array<uint32_t, 2>{kVideoPid, kAudioPid};
    MemoryPort whole(clip);
    Client file;
    ASSERT_TRUE(file.open(whole));
    if (!program) {
      EXPECT_EQ(file->GetClipDuration(), 59'940'000U) << "from the clip's first time stamp to its last";
    }

    for (const int askedBy : {0, 1, 2}) {
      SCOPED_TRACE(std::string(program ? "program stream" : "transport stream") + ", way " + std::to_string(askedBy));
      MemoryPort port(clip, {.arrived = 50'000});
      Client client;
      ASSERT_TRUE(client.open(port));
      EXPECT_LT(client->GetClipDuration(), 59'000'000U) << "the end was read";
      port.advance();
      if (askedBy == 1) client.read(tracks[1]);
      if (askedBy == 2) {
        ASSERT_TRUE(client.seek(30'000));
      }
      for (const uint32_t id : tracks) EXPECT_EQ(client->GetTrackMediaDuration(id), file->GetTrackMediaDuration(id));
      EXPECT_EQ(client->GetClipDuration(), file->GetClipDuration());
    }
  }
}

// Whichever read of the open meets an under-run, the durations end as the file's once all has come: an instance that
// opens after it takes the end times of one that opened before, which may be a guess.
TEST(Seek, TimesADownloadAsTheFileWhereverItsOpenRanShort) {
  const Bytes clip = unevenClip(false, 40);
  MemoryPort whole(clip);
  Client file;
  ASSERT_TRUE(file.open(whole));
  for (uint64_t nth = 1; nth <= 200; ++nth) {
    SCOPED_TRACE("read " + std::to_string(nth));
    MemoryPort port(clip);
    port.failRead(nth, video::iStreamPort::kDataNotAvailable);
    Client client;
    client.onUnderrun = [] { return true; };
    ASSERT_TRUE(client.open(port));
    for (const uint32_t id : {kVideoPid, kAudioPid}) {
      EXPECT_EQ(client->GetTrackMediaDuration(id), file->GetTrackMediaDuration(id)) << "track " << id;
    }
  }
}

// Past the last key frame a seek lands on it, however near the one before it lies.
TEST(ProgramSeek, LandsOnTheLastKeyFrameWhenItIsPast) {
  ByteBuilder clip;
  clip.bytes(firstPack(0, 1));
  for (int n = 0; n < 30; ++n) clip.bytes(pack() + pes(0xE0, pts(100 * n), picture(n % 4 == 0)));
  Client client;
  ASSERT_TRUE(client.open(clip));
  EXPECT_EQ(landing(client, 0xE0, 2'850), 2'800);
  EXPECT_EQ(landing(client, 0xE0, 60'000), 2'800);
}

TEST(ProgramSeek, LandsOnTheNextKeyFrameOrTheLastOne) {
  MemoryPort port(unevenClip(true));
  Client client;
  ASSERT_TRUE(client.open(port));
  EXPECT_EQ(landing(client, 0xE0, 20'000), 21'000);
  EXPECT_EQ(landing(client, 0xC0, 45'050), 45'100);
  EXPECT_EQ(landing(client, 0xE0, 58'000), 51'000);
  EXPECT_EQ(client.read(0xC0).timeUs, 58'000'000) << "each track goes to the time asked for";
  EXPECT_EQ(landing(client, 0xC0, 900'000), 59'900);
}

TEST(ProgramSeek, FindsAPictureHeaderWhereverThePacketsCutIt) {
  const Bytes key = filler(5) + picture(true);
  for (size_t cut = 0; cut < 36; ++cut) {
    ByteBuilder clip;
    clip.bytes(firstPack(0, 1) + pes(0xE0, pts(0), picture(true)));
    for (int n = 1; n < 5; ++n) {
      const Bytes video = n == 3 ? key : filler(20) + picture(false);
      clip.bytes(pack() + pes(0xE0, pts(100 * n), slice(video, 0, cut)) + pes(0xE0, std::nullopt, slice(video, cut)));
    }
    MemoryPort port(clip);
    Client client;
    ASSERT_TRUE(client.open(port));
    EXPECT_EQ(landing(client, 0xE0, 50), 300) << "cut at " << cut;
  }
}

// A packet of a program stream may hold several pictures, and its time stamp is that of the first: in HEVC as in
// H.264, a key frame behind another picture is passed over where the pictures after it do not tell when it is shown,
// as here, where they all count the same.
TEST(ProgramSeek, JoinsHevcWhereThePacketsFirstPictureIsAKeyFrame) {
  const Bytes sets = fromHex(
      "00000001 40010C01FFFF01600000030090000003000003001E959809"
      "00000001 42010101600000030090000003000003001EA020810596566924CAF0168080000003008000000C84"
      "00000001 4401C172B42240");
  const Bytes key = sets + fromHex("00000001 2A01AF1D80BCD7C38D") + filler(40);
  const Bytes other = fromHex("00000001 0201D02149E1118EC0") + filler(40);
  ByteBuilder clip;
  clip.bytes(firstPack(0, 1) + pes(0xE0, pts(0), key));
  for (int n = 1; n < 10; ++n)
    clip.bytes(pack() + pes(0xE0, pts(100 * n), n == 5 ? other + key : n == 8 ? key : other));
  Client client;
  ASSERT_TRUE(client.open(clip));
  ASSERT_EQ(client.video().codec, FILE_SOURCE_MN_TYPE_HEVC);
  ASSERT_TRUE(client.seek(350));
  const Read first = client.read(0xE0);
  EXPECT_EQ(first.timeUs, 800'000);
  EXPECT_TRUE(first.sync);
}

// The packet that times a key frame may begin with the last slices of the picture before it, which a seek there
// cannot give whole: the first unit is the key frame alone, as reading through gives it.
TEST(ProgramSeek, StartsTheFirstUnitAtThePictureRatherThanAtTheSlicesBeforeIt) {
  const Bytes tail = fromHex("00000102") + filler(60, 9) + fromHex("00000103") + filler(30, 8);
  ByteBuilder clip;
  clip.bytes(firstPack(0, 1));
  std::vector<Bytes> units;
  Bytes rest;
  for (int n = 0; n < 6; ++n) {
    units.push_back(picture(n % 3 == 0, 200, static_cast<uint32_t>(n)) + tail);
    clip.bytes(pack() + pes(0xE0, pts(40 * n), rest + slice(units[n], 0, units[n].size() - tail.size())));
    rest = tail;
  }
  clip.bytes(pack() + pes(0xE0, pts(240), rest + picture(false, 50, 7)));
  for (const bool byName : {true, false}) {
    Client client;
    ASSERT_TRUE(byName ? client.openFile(writeClip("tails.mpg", clip), kPs) : client.open(clip, kPs));
    ASSERT_TRUE(client.seek(130));
    const Read first = client.read(0xE0);
    EXPECT_EQ(Sample(first), (Sample{units[3], 120'000, true})) << (byName ? "by name" : "by port");
    EXPECT_EQ(Sample(client.read(0xE0)), (Sample{units[4], 160'000, false}));
  }
}

// A picture of video that a seek may land on inside a packet: where its unit begins, when it is shown, and what
// reading from the start hands out for it.
struct CodedPicture {
  Bytes unit;
  int64_t shownMs = 0;
  bool key = false;
};

// A packet's time stamp is that of the first picture to begin in it, and a key picture behind others is shown later:
// a seek lands on it with its own time and hands it out first, whole. The packets hold the decode order's pictures
// as `packets` groups them.
void expectLandingsInsidePackets(const std::vector<CodedPicture>& pictures, const std::vector<size_t>& packets) {
  ByteBuilder clip;
  clip.bytes(firstPack(0, 1));
  std::vector<size_t> packetOf;
  for (size_t first = 0, packet = 0; first < pictures.size(); first += packets[packet++]) {
    Bytes payload;
    for (size_t n = first; n < first + packets[packet]; ++n) {
      payload = payload + pictures[n].unit;
      packetOf.push_back(first);
    }
    clip.bytes(pack() + pes(0xE0, 90 * (10'000 + pictures[first].shownMs), payload));
  }
  // Times count from the clip's first time stamp.
  const auto timeUs = [&pictures](size_t n) { return (pictures[n].shownMs - pictures.front().shownMs) * 1000; };
  std::vector<size_t> keys;
  for (size_t n = 0; n < pictures.size(); ++n) {
    if (pictures[n].key) keys.push_back(n);
  }
  for (const bool byName : {true, false}) {
    Client client;
    ASSERT_TRUE(byName ? client.openFile(writeClip("inside.mpg", clip), kPs) : client.open(clip, kPs));
    for (size_t key = 1; key < keys.size(); ++key) {
      const int64_t dueMs = timeUs(keys[key]) / 1000;
      for (const int64_t targetMs : {timeUs(keys[key - 1]) / 1000 + 1, dueMs - 30, dueMs}) {
        SCOPED_TRACE((byName ? "by name, seek to " : "by port, seek to ") + std::to_string(targetMs) + " ms");
        ASSERT_TRUE(client.seek(targetMs));
        EXPECT_EQ(Sample(client.read(0xE0)), (Sample{pictures[keys[key]].unit, timeUs(keys[key]), true}));
        const size_t next = keys[key] + 1;
        if (next < pictures.size() && packetOf[next] == next) {
          EXPECT_EQ(Sample(client.read(0xE0)), (Sample{pictures[next].unit, timeUs(next), false}));
        }
      }
    }
    ASSERT_TRUE(client.seek(timeUs(pictures.size() - 1) / 1000 + 500));
    EXPECT_EQ(client.read(0xE0).timeUs, timeUs(keys.back())) << "the last key frame";
  }
}

// Groups of six pictures at 25 a second behind packets of one to three pictures, the last of three a key picture.
const std::vector<size_t> kPackets = {1, 2, 1, 3, 1, 2, 3, 1, 2, 3, 1, 2, 2};

// temporal_reference numbers the pictures of a group in the order in which they are shown, which may differ from the
// order of decoding: a group of B pictures is shown before the reference picture that precedes them.
TEST(ProgramSeek, LandsOnAnMpeg2KeyPictureBehindOthersInItsPacket) {
  constexpr uint32_t kIntra = 1;
  constexpr uint32_t kPredicted = 2;
  constexpr uint32_t kBidirectional = 3;
  struct Coded {
    uint32_t type;
    uint32_t reference;
  };
  const std::vector<Coded> plain = {{kIntra, 0},     {kPredicted, 1}, {kPredicted, 2},
                                    {kPredicted, 3}, {kPredicted, 4}, {kPredicted, 5}};
  const std::vector<Coded> open = {{kIntra, 2},     {kBidirectional, 0}, {kBidirectional, 1},
                                   {kPredicted, 5}, {kBidirectional, 3}, {kBidirectional, 4}};
  for (const auto& [name, group] : {std::pair{"without B pictures", plain}, std::pair{"with B pictures", open}}) {
    SCOPED_TRACE(name);
    std::vector<CodedPicture> pictures;
    for (int64_t start = 0; start < 24; start += 6) {
      for (const Coded& coded : group) {
        const bool key = coded.type == kIntra;
        const Bytes header = BitBuilder().bits(10, coded.reference).bits(3, coded.type).bits(16, 0xFFFF).align();
        const Bytes unit = fromHex(key ? "000001B3 1400F0 23 00FA2018 000001B8 00080040" : "") + fromHex("00000100") +
                           header + fromHex("00000101") + filler(30, static_cast<uint32_t>(pictures.size()));
        pictures.push_back({unit, 40 * (start + coded.reference), key});
      }
    }
    expectLandingsInsidePackets(pictures, kPackets);
  }
}

// The pictures of this MPEG-4 video are timed in 25ths of a second.
constexpr uint32_t kVopResolution = 25;

// Its headers down to the video object layer, of 320x240.
Bytes mpeg4Headers() {
  const Bytes layer = BitBuilder()
                          .bits(1, 0)
                          .bits(8, 1)
                          .bits(1, 0)
                          .bits(4, 1)
                          .bits(1, 0)
                          .bits(2, 0)
                          .bits(1, 1)
                          .bits(16, kVopResolution)
                          .bits(3, 0b101)
                          .bits(13, 320)
                          .bits(1, 1)
                          .bits(13, 240)
                          .bits(3, 0b101)
                          .align();
  return fromHex("000001B0 01 000001B5 09 00000100 00000120") + layer;
}

Bytes groupOfVops(uint32_t seconds) {
  return fromHex("000001B3") + BitBuilder().bits(11, 0).bits(1, 1).bits(6, seconds).bits(2, 0).align();
}

// A picture: I (0), P (1) or B (2), shown `seconds` after its time base, and at `tick` in its second.
Bytes vop(uint32_t type, uint32_t seconds, uint32_t tick, uint32_t seed) {
  const Bytes header = BitBuilder()
                           .bits(2, type)
                           .bits(seconds + 1, ((uint64_t{1} << seconds) - 1) << 1)
                           .bits(1, 1)
                           .bits(5, tick)
                           .bits(2, 0b11)
                           .align();
  return fromHex("000001B6") + header + filler(30, seed);
}

// An MPEG-4 picture is timed in ticks of its layer's resolution within a second, and modulo_time_base counts the
// seconds on from the reference picture before it or from the time code of a group.
TEST(ProgramSeek, LandsOnAnMpeg4KeyPictureBehindOthersInItsPacket) {
  std::vector<CodedPicture> pictures;
  for (uint32_t n = 0, seconds = 0; n < 40; ++n) {
    const bool key = n % 5 == 0;
    const uint32_t base = std::exchange(seconds, n / kVopResolution);
    const Bytes headers = key ? mpeg4Headers() + groupOfVops(seconds) : Bytes();
    pictures.push_back({headers + vop(key ? 0 : 1, key ? 0 : seconds - base, n % kVopResolution, n), 40 * n, key});
  }
  expectLandingsInsidePackets(pictures, {1, 2, 3, 1, 1, 3, 1, 2, 1, 1, 1, 2, 2, 1, 1, 3, 2, 3, 1, 1, 3, 2, 2});
}

// A packet may begin inside the headers in front of a key picture, whose access unit then began in the packet
// before, and its time stamp is that of the next picture. A seek lands on the key picture, timed from that one, and
// hands it out from the first of its headers in the packet.
TEST(ProgramSeek, TimesAKeyPictureWhoseHeadersBeginInThePacketBefore) {
  struct Packet {
    Bytes payload;
    int64_t ms;
  };
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    int64_t keyMs;
    Bytes key;
  };
  const auto mpeg2 = [](uint32_t type, uint32_t reference, uint32_t seed) {
    const Bytes header = BitBuilder().bits(10, reference).bits(3, type).bits(16, 0xFFFF).align();
    return fromHex("00000100") + header + fromHex("00000101") + filler(30, seed);
  };
  // The sequence header, its extension and the group's header.
  const Bytes sequence = fromHex("000001B3 1400F0 23 00FA2018");
  const Bytes rest = fromHex("000001B5 148A00010000 000001B8 00080040");
  const Bytes userData = fromHex("000001B2") + filler(8);
  std::vector<Case> cases = {
      // Without B pictures: the key picture is shown a frame before the next.
      {"MPEG-2",
       {{sequence + rest + mpeg2(1, 0, 0), 0},
        {mpeg2(2, 1, 1), 40},
        {mpeg2(2, 2, 2) + sequence, 80},
        {rest + mpeg2(1, 0, 3) + mpeg2(2, 1, 4), 160},
        {mpeg2(2, 2, 5), 200}},
       120,
       fromHex("000001B8 00080040") + mpeg2(1, 0, 3)},
      // The B picture behind the key picture is shown before it.
      {"MPEG-4 with B pictures",
       {{mpeg4Headers() + userData + groupOfVops(0) + vop(0, 0, 0, 0), 0},
        {vop(1, 0, 2, 1), 80},
        {vop(2, 0, 1, 2) + mpeg4Headers(), 40},
        {userData + groupOfVops(0) + vop(0, 0, 4, 3) + vop(2, 0, 3, 4), 120},
        {vop(1, 0, 6, 5), 240},
        {vop(2, 0, 5, 6), 200}},
       160,
       groupOfVops(0) + vop(0, 0, 4, 3)},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ByteBuilder clip;
    clip.bytes(firstPack(0, 1));
    for (const Packet& packet : row.packets) clip.bytes(pack() + pes(0xE0, pts(packet.ms), packet.payload));
    for (const int64_t targetMs : {row.keyMs - 30, row.keyMs}) {
      Client client;
      ASSERT_TRUE(client.open(clip, kPs));
      ASSERT_TRUE(client.seek(targetMs));
      EXPECT_EQ(Sample(client.read(0xE0)), (Sample{row.key, row.keyMs * 1000, true})) << "seek to " << targetMs;
    }
  }
}

// H.264 and HEVC count the order in which pictures are shown from each IDR picture on, two counts a frame in the
// first and one in the second. Groups of six pictures at 25 a second, decoded I0 P3 B1 B2 P5 B4, whose key picture
// lies behind the last two pictures of the group before in its packet. A seek lands on it with its own time.
TEST(ProgramSeek, LandsOnAnH264OrHevcKeyPictureBehindOthersInItsPacket) {
  struct Codec {
    const char* name;
    bool hevc;
  };
  constexpr int kShownInDecodeOrder[] = {0, 3, 1, 2, 5, 4};
  for (const Codec codec : {Codec{"H.264", false}, Codec{"HEVC", true}}) {
    SCOPED_TRACE(codec.name);
    const auto unit = [](const Bytes& header, const BitBuilder& fields) {
      return fromHex("00000001") + header + Bytes(BitBuilder(fields).bits(1, 1).align());
    };
    Bytes sets;
    if (codec.hevc) {
      const Bytes profile =
          BitBuilder().bits(3, 1).bits(5, 1).bits(32, 0x7FFFFFFF).bits(48, 0x9AAAAAAAAAAA).bits(8, 60);
      sets = fromHex("00000001 40010C01FFFF01600000030090000003000003001E959809") +
             unit(fromHex("4201"), BitBuilder()
                                       .bits(4, 0)
                                       .bits(3, 0)
                                       .bits(1, 1)
                                       .bytes(profile)
                                       .ue(0)
                                       .ue(1)
                                       .ue(320)
                                       .ue(240)
                                       .bits(1, 0)
                                       .ue(0)
                                       .ue(0)
                                       .ue(4)) +
             unit(fromHex("4401"), BitBuilder().ue(0).ue(0).bits(1, 0).bits(1, 0).bits(3, 0).bits(4, 0xF));
    } else {
      sets = unit(fromHex("674D001E"),
                  BitBuilder().ue(0).ue(0).ue(0).ue(2).ue(2).bits(1, 0).ue(19).ue(14).bits(3, 0b110).bits(1, 0)) +
             unit(fromHex("68"),
                  BitBuilder().ue(0).ue(0).bits(2, 0).ue(0).ue(0).ue(0).bits(3, 0).se(0).se(0).se(0).bits(3, 0b100));
    }
    // The first picture of each group is the key picture, the next two reference pictures.
    const auto picture = [&](int group, int n) {
      const int shown = kShownInDecodeOrder[n];
      const uint32_t seed = static_cast<uint32_t>(6 * group + n);
      Bytes slice;
      if (codec.hevc) {
        const uint8_t type = n == 0 ? 19 : n == 1 || n == 4 ? 1 : 0;
        BitBuilder fields;
        fields.bits(1, 1);
        if (n == 0) fields.bits(1, 0);
        fields.ue(0).ue(n == 0 ? 2 : n == 1 || n == 4 ? 1 : 0);
        if (n != 0) fields.bits(8, static_cast<uint64_t>(shown));
        slice = fromHex("00000001") + Bytes{static_cast<uint8_t>(type << 1), 1} + Bytes(fields.bits(2, 0b11).align());
      } else {
        const uint8_t header = n == 0 ? 0x65 : n == 1 || n == 4 ? 0x41 : 0x01;
        BitBuilder fields;
        fields.ue(0).ue(n == 0 ? 7 : n == 1 || n == 4 ? 5 : 6).ue(0).bits(4, n == 0 ? 0 : n == 4 ? 2 : 1);
        if (n == 0) fields.ue(0);
        slice = fromHex("00000001") + Bytes{header} + Bytes(fields.bits(6, 2 * shown).bits(2, 0b11).align());
      }
      return CodedPicture{(n == 0 ? sets : Bytes()) + slice + filler(40, seed), 40 * (6 * group + shown), n == 0};
    };
    std::vector<CodedPicture> pictures;
    for (int group = 0; group < 5; ++group) {
      for (int n = 0; n < 6; ++n) pictures.push_back(picture(group, n));
    }
    expectLandingsInsidePackets(pictures, {1, 1, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 3, 1, 1, 1, 2});
  }
}

// Twenty units of half a second, each in a sector. The links of unit `broken` have a distance of 0, and the DSI of
// unit `damaged` gives `damagedEnd` for the end of the VOB.
Bytes dvd(int broken, int damaged = -1, uint32_t damagedEnd = 0) {
  ByteBuilder clip;
  const auto sector = [&](const Bytes& items) {
    clip.bytes(items + startCoded(0xBE, Bytes(2042 - items.size(), 0xFF)));
  };
  for (int n = 0; n < 20; ++n) {
    const uint32_t link = n == broken ? 0x80000000 : 0x80000001;
    const Bytes pci = ByteBuilder().u8(0).fill(12).be32(pts(500 * n)).be32(pts(500 * n + 500)).fill(40);
    ByteBuilder dsi;
    const uint32_t end = n == damaged ? damagedEnd : static_cast<uint32_t>(pts(10'000));
    dsi.u8(1).fill(44).be32(pts(0)).be32(end).fill(182).be32(n < 19 ? link : 0xBFFFFFFF);
    dsi.fill(160).be32(n > 0 ? link : 0xBFFFFFFF);
    sector(firstPack(0, 1) + startCoded(0xBF, pci) + startCoded(0xBF, dsi) + pes(0xE0, pts(500 * n), picture(true)));
  }
  return clip;
}

TEST(ProgramSeek, FollowsTheLinksOfADvdAsFarAsTheyGo) {
  Client client;
  ASSERT_TRUE(client.open(dvd(15)));
  EXPECT_EQ(client->GetClipDuration(), 10'000'000U);
  client.read(0xE0);
  EXPECT_EQ(landing(client, 0xE0, 6'200), 6'000);
  EXPECT_EQ(landing(client, 0xE0, 5'200), 5'000);
  EXPECT_EQ(landing(client, 0xE0, 1'200), 500);
  EXPECT_EQ(landing(client, 0xE0, 8'200), 8'500);
}

TEST(ProgramSeek, TakesTheDurationFromTheDsiPacketsThatAgree) {
  for (const int damaged : {0, 1, 7, 19}) {
    for (const uint32_t end : {0U, 0x3FFFFFFFU}) {
      SCOPED_TRACE("unit " + std::to_string(damaged) + " ends at " + std::to_string(end));
      Client client;
      ASSERT_TRUE(client.open(dvd(-1, damaged, end)));
      EXPECT_EQ(client->GetClipDuration(), 10'000'000U);
      EXPECT_EQ(client.readAll(0xE0).samples.size(), 20U);
      EXPECT_EQ(client->GetClipDuration(), 10'000'000U) << "after all of them";
    }
  }
}

struct KeyFrame {
  const char* name;
  const char* registration;
  const char* sequence;
  const char* other;
  const char* key;
};

void PrintTo(const KeyFrame& row, std::ostream* out) { *out << row.name; }

class Vc1KeyFrames : public testing::TestWithParam<KeyFrame> {};

TEST_P(Vc1KeyFrames, AreToldByTheirPictureHeaders) {
  const KeyFrame& row = GetParam();
  TransportWriter ts({{0xEA, kVideoPid, row.registration}});
  ts.video(pts(0), fromHex("0000010F") + fromHex(row.sequence));
  for (int n = 1; n < 10; ++n) ts.video(pts(1000 * n), fromHex("0000010D") + fromHex(n == 7 ? row.key : row.other));
  Client client;
  ASSERT_TRUE(client.open(ts));
  EXPECT_EQ(landing(client, kVideoPid, 4000), 7000);
}

INSTANTIATE_TEST_SUITE_P(TransportSeek, Vc1KeyFrames,
                         Values(KeyFrame{"Progressive", "05 06 56432D31 0191", "CA00 27F1 6780", "60", "C0"},
                                KeyFrame{"FieldPairs", "05 06 56432D31 0191", "CA00 27F1 67C0", "F0", "C8"},
                                KeyFrame{"MainProfile", "05 06 56432D31 0151", "0140 00F0 000000 90 00", "04", "08"},
                                // The profile is that of the sequence header, whatever the registration says.
                                KeyFrame{"ProgressiveUnregistered", "05 04 56432D31", "CA00 27F1 6780", "60", "C0"},
                                KeyFrame{"FieldPairsUnregistered", "05 04 56432D31", "CA00 27F1 67C0", "F0", "C8"},
                                KeyFrame{"ProgressiveMisregistered", "05 06 56432D31 0151", "CA00 27F1 6780", "60",
                                         "C0"}));

}  // namespace
}  // namespace sarn::test
