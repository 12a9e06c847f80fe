/*
 * Checks the playback of APE clips that are built here, since the header, the seek table and the
 * frames all have to be under the tests' control. One struct describes a clip and yields both its
 * bytes and the samples expected from them; ffprobe is asked whether it reads the same clips
 * alike. The remaining tests damage the table or the header, hold back data or the clip's length,
 * and surround the audio with tags, to see that samples, buffer sizes and metadata stay right.
 */
#include <numeric>

#include "support/playback.h"

namespace sarn::test {
namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFinalBlocks = 1000;

struct Ape {
  // From 3980 on the header starts with a descriptor. Below 3900 a frame has fewer blocks, and
  // below 3810 a second table follows the seek table.
  uint16_t version = 3990;
  uint16_t flags = 0;
  // Mostly no multiples of four, so that frames begin and end inside a word.
  std::vector<int32_t> frameSizes = {1002, 1101, 3000, 2047, 1500, 901};
  Bytes before;
  Bytes after;
  uint32_t rate = kRate;        // as the header states it
  uint32_t missingEntries = 0;  // from the table's stated size

  uint32_t blocksPerFrame() const { return version < 3900 ? 9216 : 73728; }
  Bytes audio() const { return noise(std::accumulate(frameSizes.begin(), frameSizes.end(), 0)); }

  Bytes header() const {
    const size_t frames = frameSizes.size();
    ByteBuilder out;
    out.text("MAC ").le16(version);
    if (version >= 3980) {
      // The descriptor has 52 bytes and the header behind it 24, so the seek table starts at byte
      // 76. Its size is given in bytes, four for each entry.
      out.le16(0).le32(52).le32(24).le32(4 * (frames - missingEntries)).le32(0).le64(audio().size()).le32(0).fill(16);
      return out.le16(2000)
          .le16(flags)
          .le32(blocksPerFrame())
          .le32(kFinalBlocks)
          .le32(frames)
          .le16(16)
          .le16(2)
          .le32(rate);
    }
    out.le16(2000).le16(flags).le16(2).le32(rate).le32(0).le32(0).le32(frames).le32(kFinalBlocks);
    // Flags 4 and 16 each lengthen the old header by a word, from 32 bytes to 40 with both, and
    // the table moves back with it.
    if ((flags & 4) != 0) out.le32(0);
    if ((flags & 16) != 0) out.le32(frames);
    return out;
  }

  Bytes file() const {
    const size_t bitTable = version < 3810 ? frameSizes.size() : 0;
    ByteBuilder table;
    // Offsets count from the header's first byte and leave out whatever stands before it, so a tag
    // in front shifts the whole clip without changing the table.
    auto offset = static_cast<int64_t>(header().size() + 4 * frameSizes.size() + bitTable);
    // Writes where the frame begins, then moves on by its size. With the default clip the entries
    // start 100, 1102, 2203.
    for (const int32_t size : frameSizes) table.le32(std::exchange(offset, offset + size));
    return before + header() + table.fill(bitTable) + audio() + after;
  }

  // Each sample runs from the word in which its frame begins to the word in which the next does.
  ExpectedClip expected() const {
    ExpectedTrack track{.codec = FILE_SOURCE_MN_TYPE_APE, .sampleRate = kRate, .channels = 2};
    size_t start = 0;
    for (size_t i = 0; i < frameSizes.size(); start += frameSizes[i++]) {
      const size_t next = start + frameSizes[i];
      // The second default frame covers bytes 1002 to 2103. Its sample takes the words from 1000
      // to 2100 and states a length of 1098 and a skip of 2. The last frame has no successor and
      // runs to its exact end.
      const size_t end = i + 1 < frameSizes.size() ? next / 4 * 4 : next;
      const Bytes words = slice(audio(), start / 4 * 4, end - start / 4 * 4);
      track.samples.push_back({ByteBuilder().le32(end - start).le32(start % 4).le32(i).bytes(words),
                               static_cast<int64_t>(i * blocksPerFrame() * 1'000'000 / kRate)});
    }
    track.formatBlock = ByteBuilder()
                            .le16(version)
                            .le16(2000)
                            .le32(flags)
                            .le32(blocksPerFrame())
                            .le32(kFinalBlocks)
                            .le32(frameSizes.size())
                            .le16(16)
                            .le16(2)
                            .le32(kRate)
                            .le32(1);
    // All frames but the last are full: 5 * 73728 + 1000 = 369,640 blocks, or 8,381,859
    // microseconds, for the default clip.
    const uint64_t blocks = (frameSizes.size() - 1) * blocksPerFrame() + kFinalBlocks;
    return {.bytes = file(), .durationUs = static_cast<int64_t>(blocks * 1'000'000 / kRate), .tracks = {track}};
  }
};

Bytes item(std::string_view key, const Bytes& value) {
  return ByteBuilder().le32(value.size()).le32(0).text(key).u8(0).bytes(value);
}
Bytes item(std::string_view key, std::string_view value) { return item(key, ByteBuilder().text(value)); }

Bytes apeTag(const Bytes& items) {
  const auto block = [&](uint32_t flags) -> Bytes {
    // The size counts the items and the 32 bytes of the footer, but not the header. The item count
    // stays 1 however many items there are, so a reader has to go by the size to find the later
    // ones.
    return ByteBuilder().text("APETAGEX").le32(2000).le32(items.size() + 32).le32(1).le32(flags).fill(8);
  };
  return block(0xA0000000) + items + block(0x80000000);
}

Clip row(const char* name, const Ape& ape, uint32_t flags = 0) {
  // The lambda holds its own copy of `ape`, because it runs after this call has returned and the
  // argument may be a temporary.
  return Clip{name, [=] { return ape.expected(); }, flags | kOpenEnded}.format(FILE_SOURCE_APE);
}

INSTANTIATE_TEST_SUITE_P(Ape, Playback,
                         Values(row("descriptor.ape", {}, kEveryFault),
                                row("counted-table.ape", {.version = 3800, .flags = 4 | 16}),
                                row("old.ape", {.version = 3930})));

TEST(Ape, TheFixturesAreWhatFfprobeTakesForTheFormat) {
  for (const Ape& ape : {Ape{}, Ape{.version = 3800, .flags = 4 | 16}, Ape{.version = 3930}}) {
    const ExpectedClip probed = probeClip(writeClip("fixture.ape", ape.file()));
    EXPECT_EQ(probed.tracks.at(0).samples.size(), ape.frameSizes.size());
    // The two durations may differ by a microsecond of rounding.
    EXPECT_NEAR(static_cast<double>(probed.durationUs), static_cast<double>(ape.expected().durationUs), 1);
  }
}

TEST(Ape, RefusesWhatItCannotPlay) {
  // A size of -8 makes the table run backwards: its entries are 88, 2088 and 2080. The rate of
  // zero is tried in both forms of header. A missing entry leaves the table's stated size one
  // short of the frame count.
  const std::vector<Ape> clips = {{.version = 3799},     {.version = 4111}, {.frameSizes = {2000, -8, 2000}},
                                  {.frameSizes = {100}}, {.rate = 0},       {.version = 3930, .rate = 0},
                                  {.missingEntries = 1}};
  for (size_t i = 0; i < clips.size(); ++i) EXPECT_FALSE(Client().open(clips[i].file())) << "clip " << i;
}

// Its seek table reaches to within a kilobyte of the clip's end.
TEST(Ape, PlaysASmallClipWithALongTable) {
  // The table ends at byte 1276 of 1876. With frames of two bytes, each even-numbered one ends in
  // the word in which it began, so its sample is just the three leading words and no audio.
  const Ape ape{.frameSizes = std::vector<int32_t>(300, 2)};
  ASSERT_LT(ape.file().size(), 2048U);
  Client client;
  ASSERT_TRUE(client.open(ape.file()));
  EXPECT_EQ(client.readAll(1).samples, ape.expected().tracks[0].samples);
}

// Through a port that tells no length, a frame that the table makes larger than the clip meets the clip's end, or waits
// for the download, as its read would, rather than telling the client to make room for it.
TEST(Ape, AsksForRoomOnlyForAFrameThatTheClipHolds) {
  const Ape ape{.frameSizes = {1002, 1101, 3000}};
  Bytes clip = ape.file();
  // The third entry of the table, behind the header, where the second frame ends.
  const size_t table = ape.header().size();
  // The first frame ends at 88 + 1002 = 1090, so the second now claims 50,000,000 bytes.
  const Bytes far = ByteBuilder().le32(table + 4 * ape.frameSizes.size() + ape.frameSizes[0] + 50'000'000);
  std::copy(far.begin(), far.end(), clip.begin() + static_cast<ptrdiff_t>(table + 8));
  for (const bool arrived : {true, false}) {
    SCOPED_TRACE(arrived ? "all there" : "downloading");
    UnsizedPort port(clip, arrived);
    Client client;
    ASSERT_TRUE(port.open(client));
    EXPECT_EQ(client.readOnce(1, 2000).data, ape.expected().tracks[0].samples[0].data);
    // The status has to be the end or an underrun; asking for a larger buffer would make the
    // client allocate those 50 million bytes.
    EXPECT_EQ(client.readOnce(1, 2000).status, arrived ? FILE_SOURCE_DATA_END : FILE_SOURCE_DATA_UNDERRUN);
  }
}

// Without the clip's length, the last frame runs as far as its count of blocks lets it, and that count is a claim: the
// room offered for it is no more than the port holds, or, while more may come, one allocation.
TEST(Ape, AsksForRoomForTheLastFrameWithinWhatThePortHolds) {
  constexpr size_t kFinalBlocksAt = 60;
  const Ape ape{.frameSizes = {1002, 1101, 3000}};
  Bytes clip = ape.file();
  // The largest possible count of final blocks. The expected samples come from `ape`, which this
  // change to the bytes does not touch.
  std::fill_n(clip.begin() + kFinalBlocksAt, 4, 0xFF);
  const Bytes last = ape.expected().tracks[0].samples.back().data;
  for (const bool arrived : {true, false}) {
    SCOPED_TRACE(arrived ? "all there" : "downloading");
    UnsizedPort port(clip, arrived);
    Client client;
    ASSERT_TRUE(port.open(client));
    // Passes the first two samples, so that the next read meets the last frame.
    client.readAll(1, 2);
    const Read refused = client.readOnce(1, 100);
    ASSERT_EQ(refused.status, FILE_SOURCE_DATA_INSUFFICIENT);
    // A sample begins with three words of its own.
    EXPECT_LE(refused.size, arrived ? clip.size() : (120 << 20) + 16);
    if (arrived) {
      // The size that was asked for must also be enough, and the sample must end with the clip in
      // spite of the count.
      EXPECT_EQ(client.readOnce(1, refused.size).data, last);
    }
  }
  // The buffer advised follows the port too, once all of the clip has come after the open.
  MemoryPort port(clip, {.arrived = clip.size() / 2, .knownLength = false});
  Client client;
  ASSERT_TRUE(client.open(port));
  port.advance();
  EXPECT_LE(client->GetTrackMaxFrameBufferSize(1), clip.size() + 1024);
}

TEST(Ape, KeepsATagOutOfTheLastFrameThoughItArrivesLate) {
  const Ape ape{.after = apeTag(item("Title", "Late"))};
  MemoryPort port(ape.file(), {.arrived = 2000});
  Client client;
  ASSERT_TRUE(client.open(port));
  // Each underrun lets 500 more bytes in, so the last frame's bytes come before the tag behind
  // them is complete. The tag must not be taken for audio or change the duration.
  client.onUnderrun = [&] { return port.advance(500); };
  EXPECT_EQ(client.readAll(1).samples, ape.expected().tracks[0].samples);
  EXPECT_EQ(client->GetClipDuration(), static_cast<uint64_t>(ape.expected().durationUs));
}

TEST(Ape, AnswersWithTheItemWhoseKeyFitsBest) {
  const Bytes picture = ByteBuilder().text("..jpg...").bytes(noise(100));
  // Near misses come first: "Album Artist" must not answer for the album, nor "TrackTotal" for the
  // track. Case does not matter, as "album" shows, and the first of two equal keys wins. The key
  // with a control character ends the reading, so the title behind it is not found.
  const Bytes items = item("Album Artist", "Various") + item("TrackTotal", "12") + item("Track", "3") +
                      item("Track", "4") + item("album", "Hits") +
                      item("Cover Art (Front)", ByteBuilder().text("jpg/a.jpg").u8(0).bytes(picture)) +
                      item("Bad\x01", "") + item("Title", "Lost");
  Client client;
  ASSERT_TRUE(client.open(Ape{.after = apeTag(items)}.file()));
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_ALBUM_ARTIST), "Various");
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_ALBUM), "Hits");
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TRACK_NUM), "3");
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TITLE), "");

  unsigned size = 0;
  // A call without a buffer asks for the size alone: 10 + 108 + 112 = 230 bytes here.
  client->GetClipMetaData(nullptr, &size, FILE_SOURCE_MD_ALBUM_ART);
  ASSERT_EQ(size, 10 + picture.size() + 112);
  Bytes record(size);
  ASSERT_EQ(client->GetClipMetaData(reinterpret_cast<wchar_t*>(record.data()), &size, FILE_SOURCE_MD_ALBUM_ART),
            FILE_SOURCE_SUCCESS);
  // The picture stands at byte 112 behind its own length, without the file name that preceded it
  // in the item.
  EXPECT_EQ(slice(record, 112, 4 + picture.size()), Bytes(ByteBuilder().sizedLe(4, picture)));
}

TEST(Ape, ID3v1AnswersOnlyWhatItHas) {
  const Bytes frames =
      ByteBuilder().text("TCOM").be32(5).be16(0).u8(3).text("Bach").text("TIT2").be32(4).be16(0).u8(3).text("Two");
  const Ape ape{.before = ByteBuilder().text("ID3").u8(4).be16(0).sizedBe(4, frames),
                .after = ByteBuilder().text("TAGOne").fill(122)};
  Client client;
  ASSERT_TRUE(client.open(ape.file()));
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_COMPOSER), "Bach");
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TITLE), "One");
  EXPECT_EQ(client.readAll(1).samples, ape.expected().tracks[0].samples);
}

}  // namespace
}  // namespace sarn::test
