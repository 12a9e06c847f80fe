#include <cstring>

#include "support/playback.h"
#include "support/xiph.h"

namespace sarn::test {
namespace {

using Packets = std::vector<Bytes>;

constexpr uint64_t kNoGranule = UINT64_MAX;
constexpr uint8_t kContinued = 1;
constexpr uint8_t kFirst = 2;
constexpr uint32_t kPreSkip = 312;

struct Page {
  operator Bytes() const {
    ByteBuilder lacing;
    ByteBuilder body;
    for (const Bytes& packet : packets) {
      lacing.fill(packet.size() / 255, 255).u8(packet.size() % 255);
      body.bytes(packet);
    }
    const Bytes head = ByteBuilder().text("OggS").u8(version).u8(flags).le64(granule).le32(serial).le32(0);
    const Bytes rest = ByteBuilder().sizedLe(1, lacing.fill(begun.size() / 255, 255)).bytes(body).bytes(begun);
    return head + ByteBuilder().le32(crcOf(head + Bytes(4) + rest, 32, 0x04C11DB7)) + rest;
  }

  uint64_t granule = 0;
  Packets packets;
  Bytes begun;  // whole segments of a packet that goes on
  uint8_t flags = 0;
  uint32_t serial = 1;
  uint8_t version = 0;
};

Bytes joined(const std::vector<Bytes>& pages) {
  ByteBuilder clip;
  for (const Bytes& page : pages) clip.bytes(page);
  return clip;
}

Bytes firstPage(const Bytes& packet, uint32_t serial = 1) {
  return Page{.packets = {packet}, .flags = kFirst, .serial = serial};
}

uint64_t opusGranule(uint64_t timeMs) { return 48 * timeMs + kPreSkip; }
Bytes opusHead() { return ByteBuilder().text("OpusHead").u8(1).u8(2).le16(kPreSkip).le32(44100).fill(3); }
Bytes opusTags(const std::vector<std::string>& tags = {}) {
  return ByteBuilder().text("OpusTags").bytes(commentList(tags));
}
// Its table of contents claims more than an Opus packet may hold, so the stream that it begins is timed from 0 as its
// granule positions tell, however long its first page.
Bytes unmeasuredOpus(size_t size, uint32_t seed = 1) { return ByteBuilder().hex("FB3F").bytes(noise(size - 2, seed)); }
Bytes opus(const std::vector<Bytes>& pages, const Bytes& tags = opusTags()) {
  return firstPage(opusHead()) + Page{.packets = {tags}} + joined(pages);
}

Packets vorbisHeaders(const std::vector<std::string>& tags = {}) {
  return {ByteBuilder().text("\1vorbis").le32(0).u8(1).le32(1000).le32(0).le32(64000).le32(0).u8(0xB8).u8(1),
          ByteBuilder().text("\3vorbis").bytes(commentList(tags)), ByteBuilder().text("\5vorbis").bytes(noise(40))};
}

Bytes flacHead() {
  return ByteBuilder().text("\177FLAC").hex("0100 0001").text("fLaC").bytes(flacBlock(0, flacStreamInfo(0)));
}

Reading play(const Bytes& clip, uint32_t trackId = 0) {
  Client client;
  EXPECT_TRUE(client.open(clip, FILE_SOURCE_OGG));
  return client.readAll(trackId);
}

TEST(Ogg, AssemblesAndTimesPackets) {
  const Packets headers = vorbisHeaders();
  const Bytes large = noise(255 * 600);
  const Bytes clip = joined({
      firstPage(headers[0]),
      Page{400, {headers[1], headers[2], noise(10), noise(11)}},
      Page{800, {noise(12), noise(13), {}}, slice(large, 0, 255)},
      Page{kNoGranule, {}, slice(large, 255, 255 * 255), kContinued},
      Page{kNoGranule, {}, slice(large, 255 * 256, 255 * 255), kContinued},
      Page{900, {slice(large, 255 * 511)}, {}, kContinued},
  });
  const Reading reading = play(clip);
  EXPECT_TRUE(reading.payloads() ==
              (Packets{headers[0], headers[1], headers[2], noise(10), noise(11), noise(12), noise(13), {}, large}));
  // Inside a page, a packet's time is that of its first segment. An empty packet keeps the time before it.
  EXPECT_EQ(reading.timesUs(), (std::vector<int64_t>{0, 0, 0, 0, 300'000, 400'000, 500'000, 500'000, 800'000}));
}

TEST(Ogg, DropsOnlyThePacketsThatDamageTouches) {
  const Bytes before = Page{1000, {noise(10)}, noise(255)};
  const Page middle{2000, {noise(20), noise(21)}, noise(510), kContinued};
  const Bytes after = Page{kNoGranule, {}, noise(255), kContinued} + Page{3000, {noise(30), noise(31)}, {}, kContinued};
  const auto flipped = [&](size_t at) {
    Bytes page = middle;
    page[at] ^= 1;
    return page;
  };
  Page later = middle;
  later.version = 1;
  for (const Bytes& damage : {flipped(0), flipped(60), Bytes(later), noise(300'000)}) {
    const Reading reading = play(opus({before, damage, after}));
    EXPECT_EQ(reading.payloads(), (Packets{noise(10), noise(31)}));
    EXPECT_EQ(reading.end, FILE_SOURCE_DATA_END);
  }
}

// Packets of 20 ms, 960 samples, each on a segment of its own. The packet that begins on the first page is lost with
// the page that it continues on. A range lost from that page leaves its lacing claiming bytes of the next one, whose
// own capture pattern and checksum still find it.
TEST(Ogg, TimesThePageAfterDamageFromItsOwnPosition) {
  Packets packets;
  for (uint32_t n = 0; n < 15; ++n) packets.push_back(ByteBuilder().u8(0xF8).bytes(noise(40, n + 1)));
  const Bytes tail = noise(300);
  const Bytes first = Page{4 * 960, {packets[0], packets[1], packets[2], packets[3]}, slice(tail, 0, 255)};
  const Bytes lost = Page{9 * 960, {slice(tail, 255), packets[4], packets[5], packets[6], packets[7]}, {}, kContinued};
  const Bytes after = Page{14 * 960, {packets[8], packets[9], packets[10], packets[11], packets[12]}};
  Bytes flipped = lost;
  flipped[40] ^= 1;
  for (const Bytes& damaged : {flipped, slice(lost, 0, 40) + slice(lost, 140)}) {
    const Reading reading = play(opus({first, damaged, after}));
    EXPECT_EQ(reading.payloads(), (Packets{packets[0], packets[1], packets[2], packets[3], packets[8], packets[9],
                                           packets[10], packets[11], packets[12]}));
    // Less the pre-skip of 312 samples, at 48 kHz, in whole milliseconds. On the first page the lost packet's segment
    // takes its share of the page's time, 768 samples each.
    EXPECT_EQ(reading.timesUs(),
              (std::vector<int64_t>{0, 9'000, 25'000, 41'000, 173'000, 193'000, 213'000, 233'000, 253'000}));
    // A seek times the page as play does, by name and through a port that streams.
    for (const bool streaming : {false, true}) {
      MemoryPort port(opus({first, damaged, after}), {.streaming = streaming});
      Client client;
      ASSERT_TRUE(client.open(port, FILE_SOURCE_OGG));
      ASSERT_TRUE(client.seek(180));
      const Read landed = client.read(0);
      EXPECT_EQ(landed.data, packets[8]) << "streaming " << streaming;
      EXPECT_EQ(landed.timeUs, 173'000) << "streaming " << streaming;
    }
  }
}

TEST(Ogg, ServesItsOwnStreamsAndTheFirstLink) {
  const Packets headers = vorbisHeaders({"TITLE=first"});
  const Bytes clip = joined({
      firstPage(ByteBuilder().text("\200theora").fill(35), 9),
      firstPage(headers[0]),
      firstPage(opusHead(), 2),
      firstPage(flacHead(), 3),
      firstPage(flacHead(), 4),
      firstPage(headers[0], 6),
      Page{.packets = {opusTags({"TITLE=second", "ALBUM=more"})}, .serial = 2},
      Page{.packets = {headers[1], headers[2]}, .serial = 6},
      Page{.packets = {flacBlock(1, Bytes(9)), flacBlock(4, commentList({}), true), fromHex("FFF8")}, .serial = 3},
      Page{.packets = {headers[1], headers[2]}},
      Page{.granule = opusGranule(1500), .packets = {noise(20)}, .serial = 2},
      Page{2500, {noise(10)}},
      Page{.granule = 2000, .packets = {noise(11)}, .serial = 6},
      Page{.granule = 99'999, .packets = {noise(60'000)}, .serial = 9},
      firstPage(headers[0], 5),
      Page{.granule = 9000, .packets = {noise(50)}, .serial = 5},
  });
  Client client;
  ASSERT_TRUE(client.open(clip));
  EXPECT_EQ(client.tracks().size(), 4U);
  EXPECT_EQ(client->GetClipDuration(), 2'500'000U);
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TITLE), "first");
  EXPECT_EQ(client.formatBlock(0), joined(headers));
  EXPECT_EQ(client.readAll(0).joined(), joined(headers) + noise(10));
  EXPECT_EQ(play(clip, 1).payloads(), Packets{noise(20)});
  EXPECT_EQ(play(clip, 2).payloads(), (Packets{slice(flacHead(), 13) + fromHex("FF000000"), fromHex("FFF8")}));
  EXPECT_EQ(play(clip, 3).joined(), joined(headers) + noise(11));
}

// Some writers begin the stream again before its first audio packet; once audio has passed, a new start is a new link.
TEST(Ogg, PlaysOnAfterHeadersThatBeginAgain) {
  const Packets first = vorbisHeaders({"TITLE=first"});
  Packets again = vorbisHeaders({"TITLE=again"});
  again[2] = ByteBuilder().text("\5vorbis").bytes(noise(41));
  const Bytes vorbis = joined({
      firstPage(first[0]),
      Page{.packets = {first[1], first[2]}},
      firstPage(again[0]),
      Page{.packets = {again[1], again[2]}},
      Page{1000, {noise(10)}},
      Page{2000, {noise(11)}},
  });
  const Bytes link = joined({firstPage(first[0]), Page{.packets = {first[1], first[2]}}, Page{3000, {noise(12)}}});
  Client client;
  ASSERT_TRUE(client.open(vorbis, FILE_SOURCE_OGG));
  EXPECT_EQ(client->GetClipDuration(), 2'000'000U);
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TITLE), "again");
  EXPECT_EQ(client.formatBlock(0), joined(again));
  ASSERT_TRUE(client.open(vorbis + link, FILE_SOURCE_OGG));
  EXPECT_EQ(client.readAll(0).payloads(), (Packets{again[0], again[1], again[2], noise(10), noise(11)}));

  const Bytes twice = opus({}) + opus({Page{opusGranule(1000), {unmeasuredOpus(20)}}}, opusTags({"TITLE=again"}));
  ASSERT_TRUE(client.open(twice, FILE_SOURCE_OGG));
  EXPECT_EQ(client->GetClipDuration(), 1'000'000U);
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TITLE), "again");
  EXPECT_EQ(client.readAll(0).payloads(), Packets{unmeasuredOpus(20)});
}

// Cut from a longer stream with its granule positions kept, a clip is timed from where its audio begins. The decoder
// tells how long it lasts.
TEST(Ogg, TimesAStreamFromWhereItsAudioBegins) {
  for (const std::string codec : {"libvorbis", "libopus"}) {
    const std::string late =
        makeClip("late-" + codec + ".ogg", "ffmpeg $TONE -c:a " + codec +
                                               " whole.ogg && ffmpeg -ss 2 -copyts -i whole.ogg -c "
                                               "copy $OUT");
    const Bytes pcm = clipBytes("late-" + codec + ".pcm", "ffmpeg -i " + late + " -f s16le -ac 1 -ar 48000 $OUT");
    const auto decodedUs = static_cast<int64_t>(pcm.size() / 2 * 1'000 / 48);
    Client client;
    ASSERT_TRUE(client.open(readFile(late), FILE_SOURCE_OGG));
    EXPECT_LE(std::abs(static_cast<int64_t>(client->GetClipDuration()) - decodedUs), 25'000) << codec;
    const std::vector<int64_t> times = client.readAll(0).timesUs();
    EXPECT_EQ(times.front(), 0) << codec;
    EXPECT_LE(std::abs(times.back() - decodedUs), 50'000) << codec;
    ASSERT_TRUE(client.seek(2'000)) << codec;
    EXPECT_LE(std::abs(client.read(0).timeUs - 2'000'000), 500'000) << codec;
  }

  // FLAC frames of 800 samples, 100 ms, from 3 s into their stream on.
  const auto frame = [](uint8_t number) {
    const Bytes head = ByteBuilder().hex("FFF8 7408").u8(number).be16(799);
    return head + ByteBuilder().u8(crcOf(head, 8, 0x07)).bytes(noise(20, number));
  };
  const Bytes flac = joined({firstPage(flacHead()), Page{.packets = {flacBlock(4, commentList({}), true)}},
                             Page{25'600, {frame(30), frame(31)}}, Page{27'200, {frame(32), frame(33)}}});
  Client client;
  ASSERT_TRUE(client.open(flac, FILE_SOURCE_OGG));
  EXPECT_EQ(client->GetClipDuration(), 400'000U);
  EXPECT_EQ(client.readAll(0).timesUs(), (std::vector<int64_t>{0, 0, 100'000, 200'000, 300'000}));

  // A cut that keeps the audio before its start gives the page on which that audio ends a negative granule
  // position: the times that the stream tells begin on the page after it.
  const Bytes early = joined({firstPage(flacHead()), Page{.packets = {flacBlock(4, commentList({}), true)}},
                              Page{0 - uint64_t{800}, {frame(0), frame(1)}}, Page{800, {frame(2), frame(3)}},
                              Page{2'400, {frame(4), frame(5)}}});
  Client cut;
  ASSERT_TRUE(cut.open(early, FILE_SOURCE_OGG));
  EXPECT_EQ(cut->GetClipDuration(), 300'000U);
  EXPECT_EQ(cut.readAll(0).timesUs(), (std::vector<int64_t>{0, 0, 0, 0, 50'000, 100'000, 200'000}));
}

TEST(Ogg, RefusesClipsWithoutWholeHeaders) {
  const Packets headers = vorbisHeaders();
  const Bytes rest = Page{.packets = {headers[1], headers[2]}};
  for (const Bytes& clip : {firstPage(noise(42)) + rest, rest, firstPage(slice(headers[0], 0, 20)) + rest,
                            firstPage(headers[0]) + Page{.packets = {headers[1], noise(99)}},
                            firstPage(headers[0]) + firstPage(headers[0], 2) + rest}) {
    EXPECT_FALSE(Client().open(clip, FILE_SOURCE_OGG));
  }
}

// A page for each second, the first half of them small. Packet n is the first that begins on page n; on a continued
// page its time is a share of the page's second, as many as the segments before it.
struct LongClip {
  explicit LongClip(bool continued) {
    std::vector<Bytes> pages;
    for (uint32_t n = 0; n < 200; ++n) {
      packets.push_back(unmeasuredOpus(n < 100 ? 30 : 5000, n + 1));
      Page page{opusGranule(1000 * (n + 1)), {packets.back()}, continued && n < 199 ? noise(255) : Bytes()};
      if (continued && n > 0) {
        page.flags = kContinued;
        page.packets.insert(page.packets.begin(), noise(7));
      }
      pages.push_back(page);
      const int64_t segments = Bytes(page)[26];
      timesUs.push_back(1'000'000 * int64_t{n} + (continued && n > 0 ? 1'000'000 / segments : 0));
    }
    bytes = opus(pages);
  }

  Packets packets;
  std::vector<int64_t> timesUs;
  Bytes bytes;
};

TEST(Ogg, SeeksToTheNearestPage) {
  for (const bool continued : {false, true}) {
    const LongClip clip(continued);
    for (const bool streaming : {false, true}) {
      MemoryPort port(clip.bytes, {.streaming = streaming});
      Client client;
      ASSERT_TRUE(client.open(port, FILE_SOURCE_OGG));
      EXPECT_EQ(client->GetClipDuration(), 200'000'000U);
      struct Row {
        int64_t target;
        size_t page;
        size_t continuedPage;
      };
      for (const auto& [target, page, continuedPage] : {Row{150'499, 150, 150},
                                                        {150'500, 151, 150},
                                                        {20'700, 21, 20},
                                                        {20'000, 20, 20},
                                                        {999'000, 199, 199},
                                                        {0, 0, 0}}) {
        ASSERT_TRUE(client.seek(target));
        const Read first = client.read(0);
        const size_t expected = continued ? continuedPage : page;
        EXPECT_TRUE(first.data == clip.packets[expected]) << target << " ms gives " << first;
        EXPECT_LE(std::abs(first.timeUs - clip.timesUs[expected]), 1'000) << target << " ms gives " << first;
      }
    }
  }
}

// A goal that has not arrived is waited for, not traded for the last page that has.
TEST(Ogg, WaitsForASeekGoalThatHasNotArrivedAndStaysPutWhenAReadFails) {
  const LongClip clip(false);
  // Up to page 150.
  MemoryPort port(clip.bytes, {.arrived = clip.bytes.size() - 50 * 5047, .streaming = true});
  Client client;
  ASSERT_TRUE(client.open(port, FILE_SOURCE_OGG));
  EXPECT_EQ(client->GetClipDuration(), 0U);
  ASSERT_TRUE(client.seek(140'000));
  EXPECT_EQ(Sample(client.read(0)), (Sample{clip.packets[140], 140'000'000}));
  EXPECT_FALSE(client.seek(190'000));
  EXPECT_EQ(client.outcome(), FILE_SOURCE_SEEK_UNDERRUN);
  EXPECT_EQ(Sample(client.read(0)), (Sample{clip.packets[141], 141'000'000}));
  port.failRead(1);
  EXPECT_FALSE(client.seek(110'000));
  EXPECT_EQ(Sample(client.read(0)), (Sample{clip.packets[142], 142'000'000}));
  port.advance();
  ASSERT_TRUE(client.seek(190'000));
  EXPECT_EQ(Sample(client.read(0)), (Sample{clip.packets[190], 190'000'000}));
}

// A download opened before its last pages had come is not timed, but it is once they have: it lasted 0 s to the end.
TEST(Ogg, TimesADownloadOnceItsLastPagesHaveCome) {
  const LongClip clip(false);
  for (const bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "streaming" : "not streaming");
    MemoryPort port(clip.bytes, {.arrived = clip.bytes.size() - 50 * 5047, .streaming = streaming});
    Client client;
    ASSERT_TRUE(client.open(port, FILE_SOURCE_OGG));
    EXPECT_EQ(client->GetClipDuration(), 0U);
    port.advance();
    EXPECT_EQ(client->GetClipDuration(), 200'000'000U);
    EXPECT_EQ(client->GetTrackMediaDuration(0), 200'000'000U);
  }
}

// Whether the goal lies nearer the page before it or the one after can only be told once the one after has come.
TEST(Ogg, WaitsForThePageAfterAGoalOfAges) {
  constexpr int64_t kAges = int64_t{1} << 44;
  const Bytes missing = Page{opusGranule(2 * kAges + 1), {noise(12)}};
  const Bytes clip =
      opus({Page{opusGranule(9000), {unmeasuredOpus(10)}}, Page{opusGranule(2 * kAges), {noise(11)}}, missing});
  MemoryPort port(clip, {.arrived = clip.size() - missing.size(), .streaming = true});
  Client client;
  ASSERT_TRUE(client.open(port, FILE_SOURCE_OGG));
  EXPECT_FALSE(client.seek(kAges));
  EXPECT_EQ(client.outcome(), FILE_SOURCE_SEEK_UNDERRUN);
  EXPECT_EQ(Sample(client.read(0)), (Sample{unmeasuredOpus(10), 0}));
  port.advance();
  ASSERT_TRUE(client.seek(kAges));
  EXPECT_EQ(Sample(client.read(0)), (Sample{noise(11), 9'000'000}));
}

// Six gigabytes of pages of 1000 bytes and a second each, made as they are read.
TEST(Ogg, SeeksBeyondFourGigabytes) {
  constexpr uint64_t kPageSize = 1000;
  constexpr uint64_t kPages = 6'000'000;
  const Bytes head = opus({});
  const auto pageAt = [](uint64_t n) {
    return Bytes(Page{opusGranule(1000 * (n + 1)), {unmeasuredOpus(kPageSize - 31, static_cast<uint32_t>(n))}});
  };
  MadePort port(head, kPageSize, kPages, pageAt);
  ASSERT_EQ(pageAt(0).size(), kPageSize);
  Client client;
  ASSERT_TRUE(client.open(port, FILE_SOURCE_OGG));
  EXPECT_EQ(client->GetClipDuration(), 6'000'000'000'000U);
  ASSERT_TRUE(client.seek(5'000'000'000));
  EXPECT_EQ(Sample(client.read(0)), (Sample{slice(pageAt(5'000'000), 31), 5'000'000'000'000}));
}

TEST(Ogg, SeeksWithinTheFirstLink) {
  const LongClip first(false);
  std::vector<Bytes> second(60, Page{.granule = 1000, .packets = {noise(30'000)}, .serial = 2});
  second[0] = firstPage(opusHead(), 2);
  Client client;
  ASSERT_TRUE(client.open(first.bytes + joined(second), FILE_SOURCE_OGG));
  EXPECT_EQ(client->GetClipDuration(), 200'000'000U);
  ASSERT_TRUE(client.seek(198'000));
  EXPECT_EQ(client.readAll(0).payloads(), (Packets{first.packets[198], first.packets[199]}));
}

TEST(Ogg, AnswersTagsAndOpusParameters) {
  Client client;
  ASSERT_TRUE(client.open(opus({}, opusTags({"artist=A", "ANDROID_LOOP=true", "ARTIST=Bc"})), FILE_SOURCE_OGG));
  Bytes artists = ByteBuilder().text("A").u8(0).text("~Bc");
  artists.resize(4 * (2 + 3 + 4 + 2));
  EXPECT_EQ(client.metadataBytes(FILE_SOURCE_MD_ARTIST), artists);
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_ANDROID_LOOP), "true");
  FileSourceOpusParams params{};
  client->GetStreamParameter(0, FS_IndexParamAudioOpus, &params);
  EXPECT_EQ(params.codecDelay, 6'500'000U);
  EXPECT_EQ(params.seekPreRoll, 80'000'000U);

  const Bytes longVendor = ByteBuilder().text("OpusTags").le32(12).text("TITLE=abc");
  ASSERT_TRUE(client.open(opus({}, longVendor), FILE_SOURCE_OGG));
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TITLE), "");
}

TEST(Ogg, DecodesItsFirstSoundPicture) {
  const auto tagOf = [](const Bytes& block) {
    const Bytes text = clipBytes("picture.txt", "base64 -w0 " + writeClip("picture.bin", block) + " > $OUT");
    return "METADATA_BLOCK_PICTURE=" + std::string(text.begin(), text.end());
  };
  const Bytes image = noise(301);
  const Bytes block = pictureBlock("image/gif", std::string(80, 'x'), image);
  Client client;
  ASSERT_TRUE(client.open(opus({}, opusTags({tagOf(block) + "A", tagOf(block)})), FILE_SOURCE_OGG));
  const Bytes art = client.metadataBytes(FILE_SOURCE_MD_ALBUM_ART);
  ASSERT_EQ(art.size(), (block.size() + 2) / 3 * 3 + 4 + 120);
  FileSourceAlbumArtInfo head{};
  std::memcpy(&head, art.data(), sizeof head);
  EXPECT_STREQ(head.mimeType, "image/gif");
  EXPECT_EQ(head.imageFormat, FILE_SOURCE_IMAGE_GIF);
  EXPECT_EQ(head.pictureType, 3U);
  EXPECT_EQ(head.textEncoding, 3);  // UTF-8
  EXPECT_EQ(head.description, std::string(67, 'x'));
  EXPECT_EQ(slice(art, sizeof head, head.imageSize), image);

  for (const Bytes& refused : {pictureBlock("-->", "", image), slice(block, 0, 300)}) {
    ASSERT_TRUE(client.open(opus({}, opusTags({tagOf(refused)})), FILE_SOURCE_OGG));
    EXPECT_EQ(client.metadataBytes(FILE_SOURCE_MD_ALBUM_ART), Bytes());
  }
}

}  // namespace
}  // namespace sarn::test
