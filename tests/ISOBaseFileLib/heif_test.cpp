/*
 * Assembles HEIF clips from boxes and checks which images a client lists, what it says of them and
 * which bytes it delivers. A Heif value turns its items into the children of 'meta' plus an 'mdat'
 * box; tests either open the result directly or alter single boxes from boxes() and join them with
 * assemble(). Pictures are noise made from a seed, so stored(seed) goes into a clip and
 * delivered(seed) is what must come out. Where a clip has several images, that also shows which
 * one was read. One test takes its clip from heif-enc instead and compares the decoded picture
 * with the source.
 */
#include <map>

#include "support/mp4.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

using namespace std::string_literals;

Bytes ispe(uint32_t width, uint32_t height) { return fullBox("ispe", ByteBuilder().be32(width).be32(height)); }
// A decoder configuration without parameter sets. The low two bits of its byte 21 hold the length
// size less one, so 4 gives FF and 2 gives FD; the last byte counts zero arrays.
Bytes hvcC(uint32_t nalLengthSize) {
  return box("hvcC", ByteBuilder().bytes(noise(21)).u8(0xFC | (nalLengthSize - 1)).u8(0));
}
Bytes payloadOf(const Bytes& wholeBox) { return slice(wholeBox, 8); }

// Two NAL units of 20 and 30 bytes, each behind its length. Delivery replaces each length by a
// four-byte start code, so delivered() has 58 bytes even when a length size of 1 makes the stored
// form only 52.
Bytes stored(uint32_t seed, size_t nalLengthSize = 4) {
  return ByteBuilder().sizedBe(nalLengthSize, noise(20, seed)).sizedBe(nalLengthSize, noise(30, seed));
}
Bytes delivered(uint32_t seed) { return ByteBuilder().be32(1).bytes(noise(20, seed)).be32(1).bytes(noise(30, seed)); }

Bytes reference(std::string_view type, uint16_t from, const std::vector<uint16_t>& to) {
  ByteBuilder fields;
  fields.be16(from).be16(to.size());
  for (const uint16_t id : to) fields.be16(id);
  return box(type, fields);
}

/// Item ids count from 1. Each item is stored as two extents, the second half first.
struct Heif {
  struct Item {
    std::string type;
    Bytes data;
    std::vector<Bytes> properties;
    bool inIdat = false;
    // Goes into the item's 'infe' box, where 1 marks the item as hidden.
    uint32_t flags = 0;
  };

  /// The children of 'meta' by type, and under "mdat" the data that starts at `kDataOffset`.
  std::map<std::string, Bytes> boxes() const {
    ByteBuilder infos, locations, properties, associations, mdat, idat;
    // Ids and property indexes both count from 1. The index runs on through all items, since each
    // item adds its properties anew instead of sharing them.
    for (size_t id = 1, index = 1; const Item& item : items) {
      infos.bytes(fullBox("infe", ByteBuilder().be16(id).be16(0).text(item.type), 2, item.flags));
      ByteBuilder& data = item.inIdat ? idat : mdat;
      // Exif stays in one piece, with an empty first extent, because a client is told a single
      // offset and size for it.
      const size_t half = item.type == "Exif" ? item.data.size() : item.data.size() / 2;
      const size_t rest = item.data.size() - half;
      // Method 1 counts offsets from the start of the 'idat' data, method 0 from the start of the
      // file, which is why only the latter adds kDataOffset.
      locations.be16(id).be16(item.inIdat ? 1 : 0).be16(0).be32(data.size() + (item.inIdat ? 0 : kDataOffset));
      // The first extent points behind the second. For 58 bytes they are (29, 29) and (0, 29) as
      // offset and length, so a reader that ignores the listed order gets the halves swapped.
      locations.be16(2).be32(rest).be32(half).be32(0).be32(rest);
      data.bytes(slice(item.data, half)).bytes(slice(item.data, 0, half));
      associations.be16(id++).u8(item.properties.size());
      for (const Bytes& property : item.properties) {
        properties.bytes(property);
        // The top bit marks the property as essential and leaves seven bits for the index, so a
        // clip can have at most 127 properties.
        associations.u8(0x80 | index++);
      }
    }
    return {
        {"pitm", fullBox("pitm", ByteBuilder().be16(primary))},
        {"iinf", fullBox("iinf", ByteBuilder().be16(items.size()).bytes(infos))},
        {"iloc", fullBox("iloc", ByteBuilder().hex("4440").be16(items.size()).bytes(locations), 1)},
        {"iprp",
         box("iprp", box("ipco", properties) + fullBox("ipma", ByteBuilder().be32(items.size()).bytes(associations)))},
        {"iref", fullBox("iref", references)},
        {"idat", box("idat", idat)},
        {"mdat", box("mdat", mdat)},
    };
  }

  // A box that is absent from the map adds nothing. 'mdat' comes before 'meta', so changing a
  // child of 'meta' does not move the items' data.
  static Bytes assemble(std::map<std::string, Bytes> boxes) {
    Bytes children = fullBox("hdlr", ByteBuilder().be32(0).text("pict").fill(13));
    for (const char* type : {"pitm", "iinf", "iloc", "iprp", "iref", "idat"}) children = children + boxes[type];
    return box("ftyp", ByteBuilder().text("heic").be32(0).text("mif1heic")) + boxes["mdat"] + fullBox("meta", children);
  }

  operator Bytes() const { return assemble(boxes()); }

  // The 'ftyp' box takes 8 + 4 + 4 + 8 = 24 bytes and the header of 'mdat' 8 more.
  static constexpr size_t kDataOffset = 32;

  std::vector<Item> items;
  Bytes references;
  uint16_t primary = 1;
};

Heif::Item picture(uint32_t seed, uint32_t width = 64, uint32_t height = 48, uint32_t nalLengthSize = 4) {
  return {"hvc1", stored(seed, nalLengthSize), {box("pixi"), ispe(width, height), hvcC(nalLengthSize)}};
}

Heif gridOfSixTiles() {
  // The record stores rows and columns less one: 01 02 means 2 by 3, and 00C0 by 0060 is 192 by
  // 96, just what tiles of 64 by 48 fill. The grid is item 1, so the tile of seed n is item n + 1.
  Heif file{.items = {{"grid", fromHex("0000 01 02 00C0 0060"), {ispe(192, 96), box("irot", {1})}, true}}};
  for (uint32_t seed = 1; seed <= 6; ++seed) file.items.push_back(picture(seed));
  // Lists the tiles backwards, so that their order must come from the reference and not from the
  // ids.
  file.references = reference("dimg", 1, {7, 6, 5, 4, 3, 2});
  return file;
}

bool seekToThumbnail(Client& client, uint32_t trackId) {
  // A time of -1 selects the thumbnail. The call's own result and the reported outcome must both
  // be good.
  return client->SeekAbsolutePosition(trackId, -1, false, -1, FS_SEEK_DEFAULT) == FILE_SOURCE_SUCCESS &&
         client.outcome() == FILE_SOURCE_SEEK_COMPLETE;
}

TEST(Heif, WhatHeifEncWritesDecodesInFfmpeg) {
  const std::string source = makeClip("photo.png", "ffmpeg $PICTURE -frames:v 1 -s 256x192 -pix_fmt rgba $OUT");
  const std::string clip = makeClip("photo.heic", "heif-enc -q 90 -t 128 -o $OUT " + source + " > log");
  Client client;
  ASSERT_TRUE(client.openFile(clip));
  ASSERT_EQ(client.tracks().size(), 1U) << "neither the thumbnail nor the alpha planes are images of their own";
  const Track track = client.track(FILE_SOURCE_MJ_TYPE_IMAGE);
  const FileSourceImageInfo& info = track.info.imageTrackInfo;
  EXPECT_EQ(std::tuple(info.width, info.height, info.thumbnailWidth, info.thumbnailHeight),
            std::tuple(256, 192, 128, 96));

  // x265 stores each parameter set in an array of its own.
  const Bytes record = client.formatBlock(track.id, false, FS_FORMAT_DATA_IMAGE_HVCC);
  Bytes stream;
  // The arrays start at byte 23. Each has a type, a two-byte count and a two-byte length before
  // its unit, hence + 3 and + 4 for the length and a step of 5 + size.
  for (size_t at = 23, size = 0; at < record.size(); at += 5 + size) {
    size = record.at(at + 3) << 8 | record.at(at + 4);
    stream = stream + fromHex("00000001") + slice(record, at + 5, size);
  }
  const std::string coded = writeClip("photo.hevc", stream + client.readAll(track.id).joined());
  const auto brightness = [](const std::string& path) {
    return clipBytes("photo.gray", "ffmpeg -i " + path + " -pix_fmt gray -f rawvideo $OUT");
  };
  const Bytes original = brightness(source), decoded = brightness(coded);
  ASSERT_EQ(decoded.size(), original.size());
  size_t error = 0;
  for (size_t i = 0; i < decoded.size(); ++i) error += std::abs(decoded[i] - original[i]);
  // Allows a mean difference of less than two brightness levels per pixel, as the coding is lossy.
  EXPECT_LT(error, 2 * decoded.size());
  EXPECT_TRUE(client.open(readFile(clip)));
}

TEST(Heif, AGridComesTileByTile) {
  Heif file = gridOfSixTiles();
  const Bytes profile = noise(12);
  // Item 7 is the first tile in the reference, and the grid's format blocks match its properties.
  // The 'nclx' colours must not displace the ICC profile, nor may the second 'hvcC', too short at
  // 21 bytes, displace the first.
  file.items[6].properties.push_back(box("colr", ByteBuilder().text("prof").bytes(profile)));
  file.items[6].properties.push_back(box("colr", ByteBuilder().text("nclx").fill(7)));
  file.items[6].properties.push_back(box("hvcC", Bytes(21)));
  Client client;
  ASSERT_TRUE(client.open(file));
  ASSERT_EQ(client.tracks().size(), 1U);
  const FileSourceImageInfo info = client.track(FILE_SOURCE_MJ_TYPE_IMAGE).info.imageTrackInfo;
  EXPECT_TRUE(info.isPrimary && info.isGrid);
  // The 'irot' value 1 is a quarter turn anticlockwise, reported as 270 degrees clockwise.
  EXPECT_EQ(std::tuple(info.width, info.height, info.rotation), std::tuple(192, 96, 270));
  EXPECT_EQ(std::tuple(info.gridRows, info.gridColumns, info.tileWidth, info.tileHeight), std::tuple(2, 3, 64, 48));
  EXPECT_EQ(client.formatBlock(0, false, FS_FORMAT_DATA_IMAGE_HVCC), payloadOf(hvcC(4)));
  EXPECT_EQ(client.formatBlock(0, false, FS_FORMAT_DATA_IMAGE_ICC), profile);
  EXPECT_EQ(client.formatBlock(0, false, FS_FORMAT_DATA_THUMBNAIL_HVCC), Bytes());

  for (int round = 0; round < 2; ++round) {
    const Reading tiles = client.readAll(0);
    EXPECT_EQ(tiles.payloads(),
              (std::vector{delivered(6), delivered(5), delivered(4), delivered(3), delivered(2), delivered(1)}));
    EXPECT_EQ(tiles.end, FILE_SOURCE_DATA_END);
    ASSERT_TRUE(client.seek(0));
  }
}

TEST(Heif, ReferencesBehindTheOtherBoxesGiveThumbnailAndExif) {
  // The s suffix keeps the zeros inside the literal, which would otherwise end at the first. In
  // the item, the 8 counts the bytes from behind that field to "MM": two of FF and the six of
  // "Exif\0\0". The client is pointed at "Exif", past the FF bytes.
  const Bytes exif = ByteBuilder().text("Exif\0\0MM\0*"s).bytes(noise(9));
  const Bytes file = Heif{
      .items = {picture(1),
                picture(2),
                picture(3, 16, 12, 2),
                picture(4),
                {"Exif", fromHex("00000008 FFFF") + exif},
                picture(6)},
      .references = reference("thmb", 3, {2}) + reference("auxl", 4, {2}) + reference("cdsc", 5, {2}),
      .primary = 2,
  };
  Client client;
  ASSERT_TRUE(client.open(file));
  // Items 1, 2 and 6. The thumbnail, the auxiliary picture and the Exif item get no track.
  ASSERT_EQ(client.tracks().size(), 3U);
  const FileSourceImageInfo info = client.track(FILE_SOURCE_MJ_TYPE_IMAGE, 1).info.imageTrackInfo;
  EXPECT_TRUE(info.isPrimary);
  EXPECT_FALSE(client.track(FILE_SOURCE_MJ_TYPE_IMAGE).info.imageTrackInfo.isPrimary);
  EXPECT_EQ(std::pair(info.thumbnailWidth, info.thumbnailHeight), std::pair(16U, 12U));
  EXPECT_EQ(slice(file, info.exifData, info.exifSize), exif);
  EXPECT_EQ(client.formatBlock(1, false, FS_FORMAT_DATA_THUMBNAIL_HVCC), payloadOf(hvcC(2)));

  // The thumbnail is read through its image's own track, and a seek to 0 switches that track back.
  ASSERT_TRUE(seekToThumbnail(client, 1));
  EXPECT_EQ(client.readAll(1).payloads(), std::vector<Bytes>{delivered(3)});
  ASSERT_TRUE(client.seek(0));
  EXPECT_EQ(client.readAll(1).payloads(), std::vector<Bytes>{delivered(2)});

  EXPECT_FALSE(seekToThumbnail(client, 2)) << "the image has none";
  EXPECT_EQ(client.readAll(2).payloads(), std::vector<Bytes>{delivered(6)}) << "and stays where it was";
}

TEST(Heif, ImagesTakeTheIdsThatTracksLeave) {
  Heif file{.items = {picture(1), picture(2), picture(3), picture(4)}};
  for (Heif::Item& item : file.items) item.inIdat = true;
  // Hides items 1 and 2. Item 1 is the primary one and stays listed, while item 2 disappears.
  file.items[0].flags = file.items[1].flags = 1;
  const Bytes movie = Mp4Movie{.tracks = {aacTrack(), aacTrack()}};
  // With all data in 'idat' the 'mdat' box is empty, so this slice is the 'meta' box alone. It can
  // move into the movie because 'idat' offsets do not depend on its place in the file.
  const Bytes images = slice(file, Heif::kDataOffset);
  Client client;
  // The movie's samples are not read, so it does not matter that they move.
  ASSERT_TRUE(client.open(slice(movie, 0, 24) + images + slice(movie, 24)));
  // The sound tracks have ids 1 and 2, so the three images get 0, 3 and 4.
  for (size_t nth = 0; const auto& [id, seed] : {std::pair{0U, 1U}, {3U, 3U}, {4U, 4U}}) {
    EXPECT_EQ(client.track(FILE_SOURCE_MJ_TYPE_IMAGE, nth++).id, id);
    EXPECT_EQ(client.read(id).data, delivered(seed)) << "a hidden image is listed only as the primary one";
  }
}

TEST(Heif, AReadThatFailsConsumesNothing) {
  for (const uint32_t nalLengthSize : {4, 1}) {
    // Far enough from the 'meta' box that the open has not read the image.
    MemoryPort port(Heif{.items = {picture(1, 64, 48, nalLengthSize), {"mime", Bytes(1 << 20)}}});
    Client client;
    ASSERT_TRUE(client.open(port));
    port.failRead(1);
    EXPECT_EQ(client.readOnce(0, 100).status, FILE_SOURCE_DATA_ERROR);
    // The size asked for is that of the delivered form. With one-byte lengths the 52 stored bytes
    // would fit into 57, but the 58 delivered ones do not.
    for (const uint32_t capacity : {1, 57}) {
      const Read tight = client.readOnce(0, capacity);
      EXPECT_EQ(std::pair(tight.status, tight.size), std::pair(FILE_SOURCE_DATA_INSUFFICIENT, 58U));
    }
    EXPECT_EQ(client.readOnce(0, 58).data, delivered(1));
  }
}

TEST(Heif, ExtentsAreHeldToWhatContainsThem) {
  // The first row asks for a byte of an empty 'idat'. The second adds up to an offset beyond 32
  // bits. The third names the same 256 bytes twice. The fourth reads from byte 4 of the file, so
  // the letters "ftyp" are taken for a NAL length of 0x66747970, far more than the 12 bytes behind
  // it.
  const struct {
    const char* location;  // method, reference, base, count and extents
    FileSourceMediaStatus status;
  } cases[] = {
      {"0001 0000 00000000 0001 00000000 00000001", FILE_SOURCE_DATA_ERROR},
      {"0000 0000 FFFFFFFF 0001 FFFFFFFF FFFFFFFF", FILE_SOURCE_DATA_END},
      {"0000 0000 00000000 0002 00000000 00000100 00000000 00000100", FILE_SOURCE_DATA_ERROR},
      {"0000 0000 00000000 0001 00000004 00000010", FILE_SOURCE_DATA_END},
  };
  for (const auto& row : cases) {
    auto boxes = Heif{.items = {picture(1)}}.boxes();
    boxes["iloc"] = fullBox("iloc", ByteBuilder().hex("4440 0001 0001").hex(row.location), 1);
    Client client;
    // The open succeeds with each of these locations; the fault shows only when the sample is
    // read.
    ASSERT_TRUE(client.open(Heif::assemble(boxes)));
    EXPECT_EQ(client.read(0).status, row.status) << row.location;
  }
}

// The picture's size is the 'ispe' box's claim, which a player allocates; no sample is larger than the clip.
TEST(Heif, AdviseRoomOnlyForWhatTheClipHolds) {
  const Bytes clip = Heif{.items = {picture(1, 60'000, 60'000)}};
  Client client;
  ASSERT_TRUE(client.open(clip));
  const Track image = client.track(FILE_SOURCE_MJ_TYPE_IMAGE);
  EXPECT_EQ(image.info.imageTrackInfo.width, 60'000U);
  EXPECT_LE(image.info.imageTrackInfo.maxSampleSize, clip.size());
  EXPECT_EQ(client.readAll(image.id).samples.size(), 1U);
}

TEST(Heif, DamagedItemBoxesLeaveNoImage) {
  const auto sound = gridOfSixTiles().boxes();
  const auto patched = [&](const char* type, size_t offset, uint8_t value) {
    Bytes bytes = sound.at(type);
    bytes.at(offset) = value;
    return std::pair<std::string, Bytes>(type, bytes);
  };
  // An empty value removes the box. Offsets count from the start of the box, whose header takes 12
  // bytes with version and flags: byte 13 of 'iinf' is thus the low byte of its count, and byte 22
  // the version of its first entry. At byte 35 of 'iloc' the first extent's length grows from 4 to
  // 9, which with the second makes 13.
  const std::pair<std::string, Bytes> cases[] = {
      {"pitm", {}},
      {"iref", {}},
      {"idat", {}},
      {"idat", box("idat", Bytes(7))},
      {"pitm", fullBox("pitm", {1})},
      patched("idat", 3, 99),                            // runs past the 'meta' box
      patched("iinf", 13, 6),                            // more entries than it counts
      patched("iinf", 22, 1),                            // an entry of version 1
      patched("iloc", 12, 0x24),                         // offsets of 2 bytes
      patched("iloc", 14, 0xFF),                         // more items than it holds
      patched("iloc", 17, 99),                           // no location for the grid
      patched("iloc", 21, 1),                            // data in another file
      patched("iloc", 35, 9),                            // a grid record of 13 bytes
      patched("iprp", sound.at("iprp").size() - 1, 21),  // past the last property
      patched("iref", 23, 7),                            // more tiles than it holds
  };
  for (const auto& row : cases) {
    auto boxes = sound;
    boxes[row.first] = row.second;
    EXPECT_FALSE(Client().open(Heif::assemble(boxes))) << &row - cases;
  }
  // An association of index 0 names no property.
  auto boxes = sound;
  // The last byte named property 20, the last tile's 'hvcC'. Index 21 failed above, while 0 is
  // passed over and the clip still opens.
  boxes["iprp"] = patched("iprp", sound.at("iprp").size() - 1, 0).second;
  EXPECT_TRUE(Client().open(Heif::assemble(boxes)));
}

ExpectedClip buildGrid() {
  ExpectedTrack tiles{.type = FILE_SOURCE_MJ_TYPE_IMAGE};
  // Counts down because the grid's reference lists the tiles from seed 6 to seed 1.
  for (uint32_t seed = 6; seed >= 1; --seed) tiles.samples.push_back({delivered(seed)});
  return {.bytes = gridOfSixTiles(), .tracks = {tiles}};
}

// Runs the same grid through the shared Playback tests, with buildGrid supplying both the clip and
// the samples expected from it.
INSTANTIATE_TEST_SUITE_P(Heif, Playback,
                         Values(Clip{"grid.heic", buildGrid, kEveryFault | kUnseekable | kNoDuration | kNoTimes}));

}  // namespace
}  // namespace sarn::test
