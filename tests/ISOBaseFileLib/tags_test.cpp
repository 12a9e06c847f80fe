/*
 * Checks the metadata that a clip's tags give, mostly by building small MP4 clips whose tag boxes
 * are written byte by byte. The helpers nest: a value goes into a data box, that into an item or a
 * keyed list, and clipWith puts the result into the udta box of a movie with one AAC track. The
 * tests open such a clip through Client and compare its answers with the expected text, bytes or
 * sizes. One test has ffmpeg write the tags instead, and another lets the header arrive a few
 * bytes at a time.
 */
#include <cmath>
#include <cstring>

#include "support/mp4.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

using namespace std::string_literals;

// Taking a std::string keeps zero bytes inside the text, provided the literal carries the s
// suffix; without it the text would end at the first zero.
Bytes text(const std::string& characters) { return ByteBuilder().text(characters); }

/// A 3GPP box: the fields before the language, English, and a terminated text.
Bytes userData(std::string_view type, const std::string& characters, size_t fields = 0) {
  // The language packs three letters into five bits each, counted from a = 1: e, n, g are 5, 14,
  // 7, which gives 0x15C7. Only one zero byte is added at the end, so a UTF-16 text must bring the
  // first byte of its two-byte terminator itself.
  return fullBox(type, ByteBuilder().fill(fields, 'x').be16(0x15C7).text(characters).u8(0));
}

// The second zero word is the locale, which stands between the data type and the value.
Bytes dataBox(uint32_t dataType, const Bytes& value) {
  return box("data", ByteBuilder().be32(dataType).be32(0).bytes(value));
}
// Data type 1 marks the value as UTF-8.
Bytes item(std::string_view type, const std::string& value) { return box(type, dataBox(1, text(value))); }
Bytes binaryItem(std::string_view type, uint32_t dataType, std::string_view hex) {
  return box(type, dataBox(dataType, fromHex(hex)));
}
Bytes meta(const Bytes& children) { return fullBox("meta", children); }
Bytes items(const Bytes& list) { return meta(box("ilst", list)); }

// A "----" item has no type of its own: its owner and its name together identify it. The owner is
// a parameter so that a test can keep the name and change the owner alone.
Bytes gapless(const std::string& value, const std::string& owner = "com.apple.iTunes") {
  return box("----", fullBox("mean", text(owner)) + fullBox("name", text("iTunSMPB")) + dataBox(1, text(value)));
}

// Gives the tag a version 2.3 header. ID3 stores the tag size with seven bits to a byte, which
// equals the plain big-endian number written here only below 128, so the frame with its 10-byte
// header must stay shorter than that. The longest one here takes 64 bytes.
Bytes id3(std::string_view frameId, const Bytes& payload) {
  const Bytes frame = ByteBuilder().text(frameId).be32(payload.size()).be16(0).bytes(payload);
  return fullBox("ID32", ByteBuilder().be16(0x15C7).text("ID3").hex("03 00 00").sizedBe(4, frame));
}

// Each list entry has the index of its key, counted from 1, where an ordinary item has its type.
// The bytes of keysBefore go in front of the keys but are counted neither in the table's entry
// count nor in the indexes.
Bytes keyed(const std::vector<std::pair<std::string, Bytes>>& values, const Bytes& keysBefore = {}) {
  ByteBuilder keys, list;
  for (uint32_t index = 1; const auto& [name, value] : values) {
    keys.bytes(box("mdta", text(name)));
    list.be32(8 + value.size()).be32(index++).bytes(value);
  }
  return box("meta",
             fullBox("keys", ByteBuilder().be32(values.size()).bytes(keysBefore).bytes(keys)) + box("ilst", list));
}

// The claimed length is separate from the text so that it can be wrong: "+1.0+2.0" has 8
// characters, and a claim of 9 reaches past the end of the box.
Bytes location(const std::string& position, size_t claimed) {
  return box("\251xyz", ByteBuilder().be16(claimed).be16(0x15C7).text(position));
}

/// A 3GPP location: its terminated name, a role, and longitude, latitude and altitude in 16.16 fixed point.
Bytes place(const std::string& name, double longitude, double latitude) {
  // Rounds to the nearest step: 59.91 * 65536 is 3926261.76 and becomes 3926262. The step through
  // int32_t matters for south and west, since converting a negative double straight to an unsigned
  // type is undefined.
  const auto fixed = [](double degrees) {
    return static_cast<uint32_t>(static_cast<int32_t>(std::lround(degrees * 65536)));
  };
  // The name must contain its own terminator, one zero for UTF-8 or two for UTF-16, because the
  // zero written after it is already the role. The last two zeros end "earth" and stand for empty
  // notes.
  return fullBox("loci", ByteBuilder()
                             .be16(0x15C7)
                             .text(name)
                             .u8(0)
                             .be32(fixed(longitude))
                             .be32(fixed(latitude))
                             .be32(0)
                             .text("earth")
                             .u8(0)
                             .u8(0));
}

Bytes clipWith(const Bytes& userBoxes) {
  return Mp4Movie{.tracks = {aacTrack()}, .movieBoxes = box("udta", userBoxes)};
}

// The second field is the delay and the third the padding. Each field takes 9 characters with its
// space, so the first 26 characters end one digit short of a complete padding.
const std::string kGapless = " 00000000 00000840 000001CA 00000000003F31F6";

// Besides the plain reading of each box, the rows fix which source wins. A repeated 3GPP box
// replaces the earlier one, even when its version makes it unreadable, while of repeated items or
// positions the first counts. Items go before ID3, and ID3 before 3GPP.
TEST(Mp4Tags, EachKindOfBoxGivesItsText) {
  // The same title is stored as "List" in an item, as "Tag" in ID3 and as "Home" in a 3GPP box, so
  // the answer shows where it came from.
  const Bytes title = item("\251nam", "List");
  const Bytes id3Title = id3("TIT2", text("\0Tag"s));
  // Some values are converted on the way. A genre code is reported less one, so 0x0066, which is
  // 102, gives 101, and a zero gives 255. The byte 0xC8 after the album's name is track 200.
  // Coordinates are stored longitude first but reported latitude first, with two and three whole
  // digits.
  const struct {
    const char* what;
    Bytes boxes;
    FileSourceMetaDataType type;
    // Empty where no text may be reported. An item whose inner size is too large costs only
    // itself, but a size of 4, less than a box header, ends the walk through the list, so the
    // title behind it is not found.
    std::string expected;
  } cases[] = {
      {"titl", userData("titl", "Home"), FILE_SOURCE_MD_TITLE, "Home"},
      {"auth", userData("auth", "Ann"), FILE_SOURCE_MD_AUTHOR, "Ann"},
      {"dscp", userData("dscp", "About"), FILE_SOURCE_MD_DESCRIPTION, "About"},
      {"cprt", userData("cprt", "Free"), FILE_SOURCE_MD_COPYRIGHT, "Free"},
      {"gnre", userData("gnre", "Folk"), FILE_SOURCE_MD_GENRE, "Folk"},
      {"kywd", userData("kywd", "Key"), FILE_SOURCE_MD_KEYWORD, "Key"},
      {"loci", userData("loci", "Oslo"), FILE_SOURCE_MD_LOCATION, "Oslo"},
      {"a place's name", place("Oslo\0"s, 10.75, 59.91), FILE_SOURCE_MD_LOCATION, "Oslo"},
      {"its coordinates", place("Oslo\0"s, 10.75, 59.91), FILE_SOURCE_MD_GEOTAG, "+59.9100+010.7500/"},
      {"south and west", place("\xFE\xFF\0R\0i\0o\0\0"s, -43.1729, -22.9068), FILE_SOURCE_MD_GEOTAG,
       "-22.9068-043.1729/"},
      {"a position before them", place("Oslo\0"s, 10.75, 59.91) + location("+1.0+2.0/", 9), FILE_SOURCE_MD_GEOTAG,
       "+1.0+2.0/"},
      {"rtng", userData("rtng", "All", 8), FILE_SOURCE_MD_RATING, "All"},
      {"clsf", userData("clsf", "News", 6), FILE_SOURCE_MD_CLASSIFICATION, "News"},
      {"perf", userData("perf", "Band"), FILE_SOURCE_MD_PERFORMANCE, "Band"},
      {"perf as artist", userData("perf", "Band"), FILE_SOURCE_MD_ARTIST, "Band"},
      {"yrrc", fullBox("yrrc", ByteBuilder().be16(2012)), FILE_SOURCE_MD_YEAR, "2012"},
      {"albm", fullBox("albm", text("\x15\xC7Live\0\xC8"s)), FILE_SOURCE_MD_ALBUM, "Live"},
      {"its track", fullBox("albm", text("\x15\xC7Live\0\xC8"s)), FILE_SOURCE_MD_TRACK_NUM, "200"},
      {"UTF-16", userData("titl", "\xFE\xFF\0H\0\xE5\0"s), FILE_SOURCE_MD_TITLE, "Hå"},
      {"the last box", userData("titl", "One") + userData("titl", "Two"), FILE_SOURCE_MD_TITLE, "Two"},
      {"version 1", userData("titl", "One") + fullBox("titl", text("..Two\0"s), 1), FILE_SOURCE_MD_TITLE, ""},
      {"a short rtng", fullBox("rtng", text("abc")), FILE_SOURCE_MD_RATING, ""},
      {"an empty albm", fullBox("albm"), FILE_SOURCE_MD_TRACK_NUM, ""},
      {"an empty yrrc", fullBox("yrrc"), FILE_SOURCE_MD_YEAR, ""},

      {"the first position", location("+1.0+2.0", 8) + location("+3.0+4.0/", 9), FILE_SOURCE_MD_GEOTAG, "+1.0+2.0/"},
      {"an overlong position", location("+1.0+2.0", 9) + location("+3.0+4.0/", 9), FILE_SOURCE_MD_GEOTAG, "+3.0+4.0/"},

      {"items before ID3", meta(id3Title + box("ilst", title)), FILE_SOURCE_MD_TITLE, "List"},
      {"ID3 before 3GPP", userData("titl", "Home") + meta(id3Title), FILE_SOURCE_MD_TITLE, "Tag"},
      {"3GPP last", userData("auth", "Ann") + meta(id3Title + box("ilst", title)), FILE_SOURCE_MD_AUTHOR, "Ann"},
      {"the first item", items(title + item("\251nam", "Later")), FILE_SOURCE_MD_TITLE, "List"},
      {"the last list", meta(box("ilst", item("\251nam", "Old")) + box("ilst", title) + box("ilst")),
       FILE_SOURCE_MD_TITLE, "List"},
      {"a meta without version", box("meta", box("ilst", title)), FILE_SOURCE_MD_TITLE, "List"},
      {"composer", items(item("\251wrt", "Bach")), FILE_SOURCE_MD_COMPOSER, "Bach"},
      {"a genre code", items(binaryItem("gnre", 0, "0066")), FILE_SOURCE_MD_GENRE, "101"},
      {"no genre code", items(binaryItem("gnre", 0, "00")), FILE_SOURCE_MD_GENRE, "255"},
      {"a long track", items(binaryItem("trkn", 0, "0000 FFFF FFFE")), FILE_SOURCE_MD_TRACK_NUM, "65535/65534"},
      {"a short track", items(binaryItem("trkn", 0, "000003")), FILE_SOURCE_MD_TRACK_NUM, ""},
      {"an integer", items(binaryItem("\251day", 21, "07DC")), FILE_SOURCE_MD_YEAR, "2012"},
      {"behind a damaged item", items(box("\251nam", fromHex("00000099 64617461")) + title), FILE_SOURCE_MD_TITLE,
       "List"},
      {"before a damaged list", items(title + fromHex("FFFFFFFF 63707274")), FILE_SOURCE_MD_TITLE, "List"},
      {"behind one", items(fromHex("00000004") + title), FILE_SOURCE_MD_TITLE, ""},

      {"delay", items(gapless(kGapless)), FILE_SOURCE_MD_ENC_DELAY, "00000840"},
      {"padding", items(gapless(kGapless)), FILE_SOURCE_MD_PADDING_DELAY, "000001CA"},
      {"cut padding", items(gapless(kGapless.substr(0, 26))), FILE_SOURCE_MD_PADDING_DELAY, ""},
      {"another owner", items(gapless(kGapless, "org.example")), FILE_SOURCE_MD_ENC_DELAY, ""},

      {"a key behind a foreign one",
       keyed({{"com.android.manufacturer", dataBox(1, text("Maker"))}}, box("udta", text("x"))),
       FILE_SOURCE_MD_MANUFACTURER, "Maker"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    Client client;
    ASSERT_TRUE(client.open(clipWith(row.boxes)));
    EXPECT_EQ(client.metadata(row.type), row.expected);
    // Damaged tags must not harm playback: the single audio sample still has to come out.
    EXPECT_EQ(client.readAll(client.audio().id).samples.size(), 1U);
  }
}

// For each kind of tag, "queried" is the size reported for an empty buffer, "least" the smallest
// buffer that is filled, and "reportedFor100" the size reported for one of 100 bytes. The first
// may exceed the second: "Home" asks for 24 but fits into 11.
TEST(Mp4Tags, SizesAreAnsweredAndNoBufferIsOverrun) {
  const Bytes maker = keyed({{"com.android.manufacturer", dataBox(1, text("Maker"))}});
  const struct {
    Bytes boxes;
    FileSourceMetaDataType type;
    uint32_t queried, least, reportedFor100;
  } cases[] = {
      {userData("titl", "Home"), FILE_SOURCE_MD_TITLE, 24, 11, 11},
      {fullBox("yrrc", ByteBuilder().be16(2012)), FILE_SOURCE_MD_YEAR, 28, 9, 9},
      {fullBox("albm", text("..A\0\7"s)), FILE_SOURCE_MD_TRACK_NUM, 4, 4, 4},
      {items(item("\251nam", "List")), FILE_SOURCE_MD_TITLE, 5, 5, 100},
      {items(gapless(kGapless)), FILE_SOURCE_MD_ENC_DELAY, 45, 8, 100},
      {location("+1.0+2.0/", 9), FILE_SOURCE_MD_GEOTAG, 11, 10, 11},
      {maker, FILE_SOURCE_MD_MANUFACTURER, 6, 6, 6},
      {{}, FILE_SOURCE_MD_CREATION_DATE, 32, 32, 32},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.type);
    Client client;
    ASSERT_TRUE(client.open(clipWith(row.boxes)));
    // The buffer has exactly the stated size, in bytes despite the wchar_t pointer, so a memory
    // checker can notice a write beyond it. The size is passed by value, so each call starts
    // afresh and returns what was written back.
    const auto ask = [&](uint32_t size) {
      Bytes buffer(size);
      const auto status = client->GetClipMetaData(reinterpret_cast<wchar_t*>(buffer.data()), &size, row.type);
      return std::pair(status == FILE_SOURCE_SUCCESS, size);
    };
    EXPECT_EQ(ask(0), std::pair(true, row.queried));
    // One byte too few must fail and still report the size that would do.
    EXPECT_EQ(ask(row.least - 1), std::pair(false, row.least));
    EXPECT_TRUE(ask(row.least).first);
    EXPECT_EQ(ask(100), std::pair(true, row.reportedFor100));
  }
}

TEST(Mp4Tags, TheMovieTellsItsDateAndCaptureRate) {
  const Mp4Track video{
      .handler = "vide", .entries = {visualEntry("avc1", avcC())}, .samples = {fromHex("00000001 65")}};
  // Data type 23 is a 32-bit float: 0x3F800000 is 1.0 and 0x43700000 is 240.0. The foreign key
  // comes first, so a reader that ignores the indexes would take 1 for the rate.
  const Bytes slowMotion = keyed(
      {{"other", dataBox(23, fromHex("3F800000"))}, {"com.android.capture.fps", dataBox(23, fromHex("43700000"))}});
  // Seconds count from the start of 1904. To 2024 there are 120 years with 30 leap days, 43830
  // days of 86400 seconds, which makes 3786912000. The largest number has no date and must give
  // none.
  for (const auto& [seconds, date] :
       {std::pair{3'786'912'000ULL, "20240101T000000.000Z"}, {0, "19040101T000000.000Z"}, {~0ULL, ""}}) {
    Client client;
    ASSERT_TRUE(client.open(Mp4Movie{.tracks = {video}, .movieBoxes = slowMotion, .creationTime = seconds}));
    EXPECT_EQ(client.metadata(FILE_SOURCE_MD_CREATION_DATE), date);
    EXPECT_EQ(client.video().info.videoTrackInfo.capturedFrameRate, 240);
  }
}

// The answer is a head directly followed by the image. The head is copied out because the bytes
// need not be aligned for it. A failed ASSERT leaves only this function, and the calling test goes
// on.
void expectCover(Client& client, FileSourceImageFormat format, const Bytes& image) {
  const Bytes answer = client.metadataBytes(FILE_SOURCE_MD_ALBUM_ART);
  FileSourceAlbumArtInfo head{};
  ASSERT_GE(answer.size(), sizeof head);
  std::memcpy(&head, answer.data(), sizeof head);
  EXPECT_EQ(head.imageFormat, format);
  EXPECT_EQ(head.pictureType, 3U);
  EXPECT_EQ(head.imageSize, image.size());
  EXPECT_EQ(slice(answer, sizeof head), image);
}

TEST(Mp4Tags, WhatFfmpegWritesComesBackExact) {
  const std::string cover = makeClip("cover.png", "ffmpeg $PICTURE -frames:v 1 $OUT");
  const struct {
    std::string key, value;
    FileSourceMetaDataType type;
  } tags[] = {
      {"title", "Größe 中", FILE_SOURCE_MD_TITLE},    {"artist", "Artist", FILE_SOURCE_MD_ARTIST},
      {"album", "Album", FILE_SOURCE_MD_ALBUM},       {"album_artist", "Various", FILE_SOURCE_MD_ALBUM_ARTIST},
      {"composer", "Bach", FILE_SOURCE_MD_WRITER},    {"comment", "Nice", FILE_SOURCE_MD_COMMENT},
      {"genre", "Jazz", FILE_SOURCE_MD_GENRE},        {"date", "1999", FILE_SOURCE_MD_YEAR},
      {"track", "3/12", FILE_SOURCE_MD_TRACK_NUM},    {"disc", "1/2", FILE_SOURCE_MD_DISK_NUM},
      {"copyright", "CC0", FILE_SOURCE_MD_COPYRIGHT}, {"compilation", "1", FILE_SOURCE_MD_COMPILATION},
  };
  std::string options;
  // The shell sees each pair in single quotes, so no value in the table may contain one.
  for (const auto& tag : tags) options += " -metadata '" + tag.key + "=" + tag.value + "'";

  Client client;
  const std::string withCover = "ffmpeg $TONE -i " + cover + " -map 0 -map 1 -c:v copy -disposition:v attached_pic";
  ASSERT_TRUE(client.open(clipBytes("tagged.m4a", withCover + options + " $OUT", 0.2)));
  for (const auto& tag : tags) EXPECT_EQ(client.metadata(tag.type), tag.value);
  // An image from an item comes with one more zero byte, which imageSize counts; one from ID3
  // comes without it.
  expectCover(client, FILE_SOURCE_IMAGE_PNG, readFile(cover) + Bytes{0});

  ASSERT_TRUE(client.open(clipBytes("tagged.3gp", "ffmpeg $TONE -c:a aac" + options + " $OUT", 0.2)));
  for (const size_t i : {0, 1, 2, 6, 7, 10}) EXPECT_EQ(client.metadata(tags[i].type), tags[i].value);
  // The 3GPP album box has a single byte for the track, so of "3/12" the total is lost.
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TRACK_NUM), "3");
}

TEST(Mp4Tags, ACoverComesFromID3WhenNoItemHasOne) {
  const Bytes image = noise(40);
  Client client;
  // The frame holds the text encoding, the terminated MIME type, picture type 3, an empty
  // description and then the image.
  ASSERT_TRUE(client.open(clipWith(meta(id3("APIC", text("\0image/jpeg\0\3\0"s) + image)))));
  expectCover(client, FILE_SOURCE_IMAGE_JPEG, image);
}

TEST(Mp4Tags, NoneIsLostWhileTheHeaderDownloads) {
  const Bytes boxes = userData("auth", "Ann") + location("+1.0+2.0/", 9) + items(item("\251nam", "List"));
  MemoryPort port(clipWith(boxes), {.arrived = 0});
  Client client;
  // Seven bytes are fewer than a box header has, so the parser has to stop and resume inside
  // headers as well as inside the tags.
  client.onUnderrun = [&] { return port.advance(7); };
  ASSERT_TRUE(client.open(port, FILE_SOURCE_MPEG4));
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_AUTHOR), "Ann");
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_GEOTAG), "+1.0+2.0/");
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TITLE), "List");
}

}  // namespace
}  // namespace sarn::test
