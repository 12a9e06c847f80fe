/*
 * Builds ID3v2 and ID3v1 tags byte by byte and checks what ID3Tags and the free parse functions
 * make of them. The fixture's read() takes a clip through its leading tags and then the ID3v1 tag,
 * and keeps the results for item() and image() to query. Both helpers ask for the size first and
 * fetch second. They leave the encoding and the picture's details in members, so a test looks at
 * those after the query.
 */
#include "support/id3.h"

#include <gtest/gtest.h>

#include "id3tags.h"
#include "support/memory_port.h"

namespace sarn::test {
namespace {

Bytes ascii(std::string_view text) { return ByteBuilder().text(text); }

// Puts a zero behind each FF, even where one follows already: FF FE becomes FF 00 FE, and FF 00
// becomes FF 00 00.
Bytes unsynchronised(const Bytes& plain) {
  Bytes stored;
  for (const uint8_t byte : plain) {
    stored.push_back(byte);
    if (byte == 0xFF) stored.push_back(0);
  }
  return stored;
}

class Id3 : public testing::Test {
 protected:
  // Port and reader end with this call, so later queries are answered from tags alone. An ASSERT
  // that fails here leaves read() only; the test itself goes on.
  void read(const Bytes& clip) {
    MemoryPort port(clip);
    ClipReader reader({.port = &port});
    tags = {};
    const Result<uint64_t> end = tags.readLeadingTags(reader);
    ASSERT_TRUE(end);
    tagsEnd = *end;
    ASSERT_EQ(tags.readID3v1(reader), PARSER_ErrorNone);
  }

  void TearDown() override { tags = {}; }

  // The stored bytes of an item, with their terminator.
  Bytes item(FileSourceMetaDataType type) {
    uint32_t size = 0;
    if (tags.findMetaData(type, nullptr, size, encoding) != PARSER_ErrorNone) return {};
    // With a nonzero filler, a terminator that was not written shows up as AA.
    Bytes buffer(size, 0xAA);
    EXPECT_EQ(tags.findMetaData(type, wide(buffer), size, encoding), PARSER_ErrorNone);
    // The size allows four bytes for each stored byte, but the stored bytes lie packed at the
    // front: "abc" and two zeros report 20 and fill the first 5.
    return test::slice(buffer, 0, size / 4);
  }

  // The buffer begins with the details, which go to art, and the picture follows them. Without a
  // picture, art keeps its earlier values.
  Bytes image() {
    uint32_t size = 0;
    if (tags.findAlbumArt(nullptr, size) != PARSER_ErrorNone) return {};
    Bytes buffer(size);
    EXPECT_EQ(tags.findAlbumArt(wide(buffer), size), PARSER_ErrorNone);
    std::memcpy(&art, buffer.data(), sizeof art);
    return test::slice(buffer, sizeof art);
  }

  static wchar_t* wide(Bytes& buffer) { return reinterpret_cast<wchar_t*>(buffer.data()); }

  ID3Tags tags;
  uint64_t tagsEnd = 0;
  FS_TEXT_ENCODING_TYPE encoding = FS_ENCODING_TYPE_UNKNOWN;
  FileSourceAlbumArtInfo art{};
};

const Bytes kEnd = {0, 0};

TEST_F(Id3, AnswersEachItemFromItsFrame) {
  const std::tuple<FileSourceMetaDataType, const char*, const char*> items[] = {
      {FILE_SOURCE_MD_TITLE, "TT2", "TIT2"},     {FILE_SOURCE_MD_AUTHOR, "TPB", "TPUB"},
      {FILE_SOURCE_MD_GENRE, "TCO", "TCON"},     {FILE_SOURCE_MD_ARTIST, "TP1", "TPE1"},
      {FILE_SOURCE_MD_ALBUM, "TAL", "TALB"},     {FILE_SOURCE_MD_YEAR, "TYE", "TYER"},
      {FILE_SOURCE_MD_COMPOSER, "TCM", "TCOM"},  {FILE_SOURCE_MD_ALBUM_ARTIST, "TP2", "TPE2"},
      {FILE_SOURCE_MD_TRACK_NUM, "TRK", "TRCK"}, {FILE_SOURCE_MD_DISK_NUM, "TPA", "TPOS"}};
  const std::string tail(200, '.');  // the sizes of versions 3 and 4 differ from 128 on
  for (const int version : {2, 3, 4}) {
    Bytes frames;
    for (const auto& [type, shortId, longId] : items) {
      const char* id = version == 2 ? shortId : longId;
      // The first frame with text wins: neither the empty one before it nor the "later" one behind
      // it may answer.
      frames = frames + id3Text(version, id, "") + id3Text(version, id, longId + tail) + id3Text(version, id, "later");
    }
    read(id3v2Tag(version, frames + Bytes(50)));
    for (const auto& [type, shortId, longId] : items) EXPECT_EQ(item(type), ascii(longId + tail) + kEnd) << version;
    EXPECT_EQ(encoding, FS_ENCODING_TYPE_ISO8859_1);
    EXPECT_EQ(item(FILE_SOURCE_MD_COPYRIGHT), Bytes());
  }
}

TEST_F(Id3, FindsTheTextWhateverSurroundsIt) {
  // The last character is stored as FF 00, the pair that undoing the unsynchronisation shortens to
  // FF. Where no flag asks for that, its zero must stay.
  const Bytes text = fromHex("FF FE 41 00 FF 00");
  const Bytes payload = Bytes{1} + text;
  const Bytes cover = id3Picture("image/png", fromHex("FF 00 FF FF E0 FF"));
  const Bytes junk = ascii("\1junk");
  // Versions 2 and 3 unsynchronise the tag body as a whole, so frame sizes count restored bytes;
  // in version 4 each frame is treated by itself. Flags 0x43 put a group byte and a four-byte
  // length, 7 for this payload, before the text. The junk frames are marked as compressed or
  // encrypted and must be passed over. An extended header's size leaves out its own four bytes in
  // version 3 and includes them in version 4, hence 6 in both.
  const std::pair<const char*, Bytes> cases[] = {
      {"unsynchronised 2", id3v2Tag(2, unsynchronised(id3Frame(2, "XXX", cover) + id3Frame(2, "TT2", payload)), 0x80)},
      {"unsynchronised 3",
       id3v2Tag(3, unsynchronised(id3Frame(3, "APIC", cover) + id3Frame(3, "TIT2", payload)), 0x80)},
      {"unsynchronised 4",
       id3v2Tag(4, id3Frame(4, "APIC", unsynchronised(cover)) + id3Frame(4, "TIT2", unsynchronised(payload)), 0x80)},
      {"every flag of 4", id3v2Tag(4, id3Frame(4, "TIT2", unsynchronised(fromHex("FF 00000007") + payload), 0x43))},
      {"grouped 3", id3v2Tag(3, id3Frame(3, "TIT2", Bytes{9} + payload, 0x20))},
      {"unreadable 3",
       id3v2Tag(3, id3Frame(3, "TIT2", junk, 0x80) + id3Frame(3, "TIT2", junk, 0x40) + id3Frame(3, "TIT2", payload))},
      {"unreadable 4",
       id3v2Tag(4, id3Frame(4, "TIT2", junk, 0x08) + id3Frame(4, "TIT2", junk, 0x04) + id3Frame(4, "TIT2", payload))},
      {"extended 3", id3v2Tag(3, fromHex("00000006 0000 00000000") + id3Frame(3, "TIT2", payload), 0x40)},
      {"extended 4", id3v2Tag(4, fromHex("00000006 0100") + id3Frame(4, "TIT2", payload), 0x40)},
      {"overlong frame behind",
       id3v2Tag(3, id3Frame(3, "TIT2", payload) + ascii("TALB") + fromHex("FFFFFFFF 0000 00"))},
      {"second tag", id3v2Tag(4, id3Text(4, "TALB", "x"), 0x10) + id3v2Tag(3, id3Frame(3, "TIT2", payload))},
  };
  for (const auto& [name, clip] : cases) {
    SCOPED_TRACE(name);
    read(clip);
    EXPECT_EQ(tagsEnd, clip.size());
    EXPECT_EQ(item(FILE_SOURCE_MD_TITLE), text + kEnd);
    EXPECT_EQ(encoding, FS_ENCODING_TYPE_UTF16);
    if (const Bytes picture = image(); !picture.empty()) {
      EXPECT_EQ(picture, fromHex("FF 00 FF FF E0 FF"));
    }
  }
}

TEST_F(Id3, CutsTheRecordingTimeByCharacters) {
  read(id3v2Tag(4, id3Text(4, "TDRC", "2011-03-04T10:20:30")));
  // The cut year ends in a single zero in a one-byte encoding, while uncut text ends in kEnd.
  EXPECT_EQ(item(FILE_SOURCE_MD_YEAR), ascii("2011") + Bytes{0});
  EXPECT_STREQ(textOf(tags.id3v2()[0].text(fourCC("TDAT"))->data).data(), "03-04");
  EXPECT_STREQ(textOf(tags.id3v2()[0].text(fourCC("TIME"))->data).data(), "10:20:30");

  // "2011-03" in UTF-16: the year keeps the byte order mark and four characters of two bytes, and
  // without a day there is no TDAT.
  read(id3v2Tag(4, id3Frame(4, "TDRC", fromHex("01 FFFE 3200 3000 3100 3100 2D00 3000 3300"))));
  EXPECT_EQ(item(FILE_SOURCE_MD_YEAR), fromHex("FFFE 3200 3000 3100 3100 0000"));
  EXPECT_EQ(tags.id3v2()[0].text(fourCC("TDAT")), nullptr);
}

TEST_F(Id3, KeepsTheLastPictureOfAListedType) {
  const Bytes jpeg = noise(5000);
  Bytes description = fromHex("FFFE");
  // The characters 0041 and 0100 are stored as 41 00 00 01. The zeros in the middle belong to two
  // characters, so the search for the terminator has to step by two bytes.
  for (int n = 0; n < 100; ++n) description = description + fromHex("4100 0001");
  const Bytes described = ByteBuilder().u8(1).text("image/jpg").u8(0).u8(4).bytes(description + kEnd + jpeg);
  read(id3v2Tag(3, id3Frame(3, "APIC", id3Picture("image/gif", noise(9))) + id3Frame(3, "APIC", described) +
                       id3Frame(3, "APIC", id3Picture("image/webp", noise(9)))));
  EXPECT_EQ(image(), jpeg);
  EXPECT_EQ(std::tuple(art.textEncoding, art.imageFormat, art.pictureType), std::tuple(1, FILE_SOURCE_IMAGE_JPEG, 4U));
  EXPECT_STREQ(art.mimeType, "image/jpg");

  read(id3v2Tag(2, id3Frame(2, "PIC", ByteBuilder().u8(0).text("BMP").u8(3).text("cover").u8(0).text("pixels"))));
  EXPECT_EQ(image(), ascii("pixels"));
  EXPECT_EQ(art.imageFormat, FILE_SOURCE_IMAGE_BMP);
  EXPECT_STREQ(art.description, "cover");
}

TEST_F(Id3, RefusesASmallBuffer) {
  read(id3v2Tag(3, id3Text(3, "TIT2", "abc") + id3Frame(3, "APIC", id3Picture("image/png", noise(9)))) +
       id3v1Tag("abcdef"));
  // The title needs (3 + 2) * 4 = 20 bytes, one more than this.
  Bytes buffer(19);
  uint32_t size = 19;
  EXPECT_EQ(tags.findAlbumArt(wide(buffer), size), PARSER_ErrorInsufficientBufSize);
  EXPECT_EQ(ParseID3V1MetaData(*tags.id3v1(), FILE_SOURCE_MD_TITLE, wide(buffer), size),
            PARSER_ErrorInsufficientBufSize);
  EXPECT_EQ(size, 19U);
  EXPECT_EQ(tags.findMetaData(FILE_SOURCE_MD_TITLE, wide(buffer), size, encoding), PARSER_ErrorInsufficientBufSize);
  EXPECT_EQ(size, 20U);
}

TEST_F(Id3, ReadsGaplessDataTimestampsAndUnknownText) {
  const Bytes gapless = ByteBuilder().u8(0).text("engiTunSMPB").u8(0).text(" 00000000 00000840 000001CA 0000");
  const Bytes owner = ascii("com.apple.streaming.transportStreamTimestamp");
  // 0x15F90 is 90000 ticks of a 90 kHz clock, hence the 1000 ms below.
  read(id3v2Tag(4, id3Frame(4, "COMM", gapless) + id3Frame(4, "PRIV", owner + fromHex("00 0000000000015F90")) +
                       id3Text(4, "TXXX", "no") + id3Text(4, "TSOA", "sort")));
  Bytes digits(8);
  uint32_t size = 8;
  EXPECT_EQ(tags.findMetaData(FILE_SOURCE_MD_ENC_DELAY, wide(digits), size, encoding), PARSER_ErrorNone);
  EXPECT_EQ(digits, ascii("00000840"));
  EXPECT_EQ(tags.findMetaData(FILE_SOURCE_MD_PADDING_DELAY, wide(digits), size, encoding), PARSER_ErrorNone);
  EXPECT_EQ(digits, ascii("000001CA"));
  EXPECT_EQ(tags.id3v2()[0].hlsTimestampMs, 1000U);
  ASSERT_EQ(tags.id3v2()[0].genericFrames.size(), 1U);
  EXPECT_EQ(tags.id3v2()[0].genericFrames[0].frameId, fourCC("TSOA"));
}

TEST_F(Id3, ReadsATrackNumberOnlyFromVersion1Point1) {
  // Version 1.1 keeps the track in the last of the comment's 30 bytes, with a zero before it. The
  // second comment has 29 characters, which leaves no such zero, so the 65 is text.
  for (const auto& [comment, track] : {std::pair{"short", "65"}, {"a comment that fills it all..", "0"}}) {
    read(noise(10) + id3v1Tag("title", "", 65, comment));
    Bytes buffer(16);
    uint32_t size = 16;
    ASSERT_EQ(ParseID3V1MetaData(*tags.id3v1(), FILE_SOURCE_MD_TRACK_NUM, wide(buffer), size), PARSER_ErrorNone);
    EXPECT_STREQ(textOf(buffer).data(), track);
    EXPECT_EQ(ParseID3V1MetaData(*tags.id3v1(), FILE_SOURCE_MD_GENRE, nullptr, size), PARSER_ErrorNone);
    EXPECT_EQ(size, 16U) << "255 and a terminator, four bytes each";
    EXPECT_EQ(ParseID3V1MetaData(*tags.id3v1(), FILE_SOURCE_MD_ALBUM, nullptr, size), PARSER_ErrorDefault);
  }
}

TEST(Id3Chunk, IsHeldAgainstTheClipAndALimit) {
  const auto parse = [](size_t tagSize) {
    MemoryPort port(
        ByteBuilder().text("ID3").hex("030000").be32(syncsafe(tagSize)).text("APIC").be32(tagSize - 10).fill(99));
    ClipReader reader({.port = &port});
    return ParseID3v2(reader, 0);
  };
  // With the ten-byte header this tag takes exactly 3 MiB, which the limit allows, and the short
  // clip then runs out. One byte more gives a success that holds no tag.
  EXPECT_EQ(parse(0x2FFFF6).error(), PARSER_ErrorEndOfFile);
  const auto oversized = parse(0x2FFFF7);
  EXPECT_TRUE(oversized && !*oversized);
}

}  // namespace
}  // namespace sarn::test
