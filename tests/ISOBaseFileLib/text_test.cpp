/*
 * Checks text, subtitle and timed metadata tracks: which are listed, what format block they give,
 * and what comes along with their samples. Most clips are built from sample entries, partly
 * damaged on purpose, and opened through Client; one is made by ffmpeg. The text area of a sample,
 * read with textArea, is where a changed sample entry or the subsample table is expected.
 */
#include "support/mp4.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

using namespace std::string_literals;

Bytes text(const std::string& characters) { return ByteBuilder().text(characters); }

// Writes a single font with ID 1 whatever the count says, so a larger count claims fonts that are
// not there. The name's length takes one byte, which limits it to 255.
Bytes fontTable(uint16_t count, const std::string& name) {
  return box("ftab", ByteBuilder().be16(count).be16(1).sizedBe(1, text(name)));
}

// The 30 bytes stand for the fixed fields before the font table, the last 12 of them the default
// style. With 29 the style is cut.
Bytes tx3g(const Bytes& fonts) { return sampleEntry("tx3g", noise(30) + fonts); }

Bytes textArea(const Read& sample) {
  const FileSourceTextSampleModifiers& area = sample.info.textSampleModifiers;
  return {area.text_data, area.text_data + area.text_data_size};
}

TEST(Mp4Text, SubtitlesThatFfmpegWritesKeepTheirWordsAndTimes) {
  const Bytes clip = clipBytes(
      "subtitles.mp4",
      R"(printf '1\n00:00:00,000 --> 00:00:01,000\nHello\n\n2\n00:00:01,500 --> 00:00:02,000\nBye\n' > in.srt)"
      " && ffmpeg -i in.srt -c:s mov_text $OUT");
  Client client;
  ASSERT_TRUE(client.open(clip));
  const Track track = client.track(FILE_SOURCE_MJ_TYPE_TEXT);
  EXPECT_EQ(track.codec, FILE_SOURCE_MN_TYPE_TIMED_TEXT_3GPP);
  // Bytes 4 to 7 of a box are its type, so the format block is the whole sample entry with its
  // header.
  EXPECT_EQ(slice(client.formatBlock(track.id), 4, 4), text("tx3g"));
  const Reading reading = client.readAll(track.id, 3);
  // Each sample starts with a two-byte text length. The pause from 1 s to 1.5 s is a sample of its
  // own with length 0, which clears the words on screen.
  EXPECT_EQ(reading.payloads(), (std::vector{text("\0\5Hello"s), text("\0\0"s), text("\0\3Bye"s)}));
  EXPECT_EQ(reading.timesUs(), (std::vector<int64_t>{0, 1'000'000, 1'500'000}));
}

// A sample entry comes in the text area of the first sample that uses it and is not repeated while
// it stays the same. The format block follows the reading: sans at first, mono once the third
// sample has been read.
TEST(Mp4Text, EachTrackBringsItsOwnEntriesWhenTheyChange) {
  const Bytes serif = tx3g(fontTable(1, "Serif")), sans = tx3g(fontTable(1, "Sans")), mono = tx3g(fontTable(1, "Mono"));
  const std::vector<Bytes> samples(4, text("\0\1A"s));
  Client client;
  ASSERT_TRUE(client.open(Mp4Movie{
      .tracks = {
          {.handler = "text", .entries = {serif}, .samples = samples},
          {.handler = "text", .entries = {sans, mono}, .samples = samples, .descriptionIndexes = {1, 1, 2, 2}}}}));
  EXPECT_EQ(client.formatBlock(1), serif);
  EXPECT_EQ(client.formatBlock(2), sans);
  for (const Bytes& entry : {sans, Bytes(), mono, Bytes()}) EXPECT_EQ(textArea(client.read(2)), entry);
  EXPECT_EQ(client.formatBlock(2), mono);

  ASSERT_EQ(client->SetSelectedTrackID(2), FILE_SOURCE_SUCCESS);
  ASSERT_TRUE(client.seek(100, FS_SEEK_PREVIOUS_SYNC));
  // The seek goes back from mono to a sample that uses sans, so the entry has changed again and
  // must be delivered anew.
  EXPECT_EQ(textArea(client.read(2)), sans);
}

// An entry that lacks fonts or strings still lists its track, but one that is cut short or
// contradicts itself does not. The 7 bytes of the last row are one less than the fields that begin
// every sample entry.
TEST(Mp4Text, ADamagedEntryDropsItsTrackAlone) {
  const struct {
    const char* what;
    Bytes entry;
    bool listed;
  } cases[] = {
      {"no fonts", tx3g(box("ftab", Bytes(2))), true},
      {"no font table", tx3g({}), true},
      {"no strings", sampleEntry("stpp", {}), true},
      {"a name of 200 bytes", tx3g(fontTable(1, std::string(200, 'a'))), true},
      {"a cut style", sampleEntry("tx3g", noise(29)), false},
      {"an empty name", tx3g(fontTable(1, "")), false},
      {"more fonts than are there", tx3g(fontTable(2, "Serif")), false},
      {"32768 fonts", tx3g(fontTable(0x8000, "Serif")), false},
      {"a cut mett", box("mett", Bytes(7)), false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    const Mp4Track track{.handler = "text", .entries = {row.entry}, .samples = {Bytes(2)}};
    Client client;
    ASSERT_TRUE(client.open(Mp4Movie{.tracks = {aacTrack(), track}}));
    // The AAC track must be there in either case, so a bad entry may cost no more than its own
    // track.
    EXPECT_EQ(client.tracks().size(), row.listed ? 2U : 1U);
    EXPECT_EQ(client.audio().codec, FILE_SOURCE_MN_TYPE_AAC);
  }
}

TEST(Mp4Text, XmlSubtitlesCarryTheirSubsamples) {
  const Bytes entry = sampleEntry("stpp", text("http://www.w3.org/ns/ttml\0\0"s));
  // Version and flags, one entry, a sample delta of 1 and a count of 2 make 14 bytes, and two
  // subsamples of 8 bytes follow. Cut to 13 bytes, the count is incomplete and 0 is reported.
  const Bytes whole = fromHex("00000000 00000001 00000001 0002") + noise(16);
  for (const auto& [subs, count] : {std::pair{whole, 2}, {slice(whole, 0, 13), 0}, {whole + noise(3000), 2}}) {
    const Mp4Track track{
        .handler = "subt", .entries = {entry}, .samples = {text("<tt/>")}, .tableBoxes = box("subs", subs)};
    Client client;
    ASSERT_TRUE(client.open(Mp4Movie{.tracks = {track}}));
    EXPECT_EQ(client.track(FILE_SOURCE_MJ_TYPE_TEXT).codec, FILE_SOURCE_MN_TYPE_TTML);
    EXPECT_EQ(client.formatBlock(1), entry);
    const Read sample = client.read(1);
    EXPECT_EQ(sample.data, text("<tt/>"));
    // The text area takes at most 2048 bytes of the table, yet the count is still read when the
    // table is longer.
    EXPECT_EQ(textArea(sample), slice(subs, 0, 2048));
    EXPECT_EQ(sample.info.textSampleModifiers.subs_count, count);
    EXPECT_EQ(sample.info.textSampleModifiers.subs_marker, 28U);
  }
}

TEST(Mp4Text, EachMetadataTrackTellsItsMimeFormat) {
  // An entry holds an encoding and then the MIME format; a single string is taken as the format.
  // Text may also begin without the usual entry fields. UTF-8 becomes one byte per character, so
  // C3 A9 turns into E9, and the unfinished E4 B8 is dropped. Longer formats are cut to 255
  // characters.
  const std::pair<Bytes, std::string> cases[] = {
      {sampleEntry("mett", text("gzip\0text/plain\0"s)), "text/plain"},
      {sampleEntry("mett", text("application/only\0"s)), "application/only"},
      {box("mett", text("application/bare\0"s)), "application/bare"},
      {sampleEntry("mett", text("\0caf\xC3\xA9\xE4\xB8"s)), "caf\xE9"},
      {box("mett", text(std::string(300, 'a'))), std::string(255, 'a')},
  };
  for (const size_t samplesPerFragment : {0, 1}) {
    Mp4Movie movie{.tracks = {aacTrack()}, .samplesPerFragment = samplesPerFragment};
    for (const auto& [entry, mime] : cases) {
      movie.tracks.push_back({.handler = "meta", .entries = {entry}, .samples = {text(mime), noise(5)}});
    }
    Client client;
    ASSERT_TRUE(client.open(movie));
    for (size_t nth = 0; const auto& [entry, mime] : cases) {
      // The number counts metadata tracks only, so the AAC track in front does not shift it.
      const Track track = client.track(FILE_SOURCE_MJ_TYPE_META, nth++);
      EXPECT_EQ(client.formatBlock(track.id), text(mime + '\0'));
      EXPECT_EQ(client.readAll(track.id).payloads(), (std::vector{text(mime), noise(5)}));
    }
  }
}

}  // namespace
}  // namespace sarn::test
