/*
 * Checks how a format is told from the first bytes of a clip. Small builders write just enough of
 * a container's head, which is padded to the size that the sniffing wants. One side names the
 * format of a head or leaves it unknown; the other is asked about one given format and answers
 * with a status. Real clips from ffmpeg are used where the answer depends on audio frames.
 */
#include "signatures.h"

#include "support/playback.h"

namespace sarn::test {
namespace {

Bytes padded(Bytes head) {
  // A head longer than the sniffing size keeps its length; taking the larger of the two keeps the
  // resize from cutting it.
  head.resize(std::max(head.size(), kSniffSize));
  return head;
}

Bytes fileType(std::string_view major, std::string_view compatible) {
  // The box counts its own 16 bytes of size, type, major brand and version, so one compatible
  // brand of 4 letters makes 20.
  return ByteBuilder().be32(16 + compatible.size()).text("ftyp").text(major).be32(0).text(compatible);
}

// With a sub-format, WAVE_FORMAT_EXTENSIBLE's extension.
Bytes wave(uint16_t tag, uint16_t bits, std::optional<uint16_t> subFormat = std::nullopt) {
  // The 22 counts what follows it: 2 bytes of valid bits, 4 of channel mask and 16 of sub-format.
  // With the count itself the extension has 24 bytes, so the format chunk grows from 16 to 40.
  const Bytes extension = subFormat ? ByteBuilder().le16(22).le16(bits).le32(3).le16(*subFormat).fill(14) : Bytes();
  return ByteBuilder()
      .text("RIFF....WAVEfmt ")
      .le32(16 + extension.size())
      .le16(tag)
      .le16(2)
      .le32(8000)
      .le32(0)
      .le16(0)
      .le16(bits)
      .bytes(extension)
      .text("data....");
}

Bytes repeated(const Bytes& head, size_t length, int count) {
  ByteBuilder all;
  // The head must not be longer than the length, as the unsigned difference would wrap.
  for (int i = 0; i < count; ++i) all.bytes(head).fill(length - head.size());
  return all;
}

FileSourceStatus check(FileSourceFileFormat format, const Bytes& head) {
  Bytes buffer = padded(head);
  auto size = static_cast<unsigned>(buffer.size());
  return FileSource::CheckFileFormat(format, buffer.data(), &size);
}

TEST(Signatures, TellContainersApart) {
  const Bytes dtsSync = fromHex("7FFE8001");
  // Look-alikes stand side by side to show where the line is drawn. Transport packets need four
  // sync bytes at a steady 188 or 192, from an offset of up to 187 bytes; three are not enough.
  // One DTS sync word in a WAV can be chance, while two at a frame's distance are not. A brand
  // counts inside the file type box, not behind it.
  const std::vector<std::pair<Bytes, FileSourceFileFormat>> cases = {
      {fileType("isom", "mp41"), FILE_SOURCE_MPEG4},
      {fileType("iso5", "iso6mp41dash"), FILE_SOURCE_MPEG4},
      {fileType("msdh", "msdhmsix"), FILE_SOURCE_UNKNOWN},
      {fileType("isml", "piff"), FILE_SOURCE_UNKNOWN},
      {fileType("isom", "mp41") + ByteBuilder().text("dash"), FILE_SOURCE_MPEG4},
      {fileType("qt  ", "qt  "), FILE_SOURCE_MOV},
      {fileType("qt  ", "isom"), FILE_SOURCE_UNKNOWN},
      {fileType("isom", "") + repeated(dtsSync, 8, 2), FILE_SOURCE_MPEG4},
      {wave(1, 16), FILE_SOURCE_WAV},
      {wave(1, 16) + repeated(dtsSync, 96, 2), FILE_SOURCE_DTS},
      {wave(1, 16) + dtsSync, FILE_SOURCE_WAV},
      {wave(3, 32), FILE_SOURCE_UNKNOWN},
      {wave(0xFFFE, 32), FILE_SOURCE_UNKNOWN},
      {wave(0xFFFE, 32, 1), FILE_SOURCE_WAV},
      {wave(0xFFFE, 32, 3), FILE_SOURCE_UNKNOWN},
      {repeated({0x47}, 188, 4), FILE_SOURCE_MP2TS},
      {repeated({0x47}, 188, 3), FILE_SOURCE_UNKNOWN},
      {repeated({1, 2, 3, 4, 0x47}, 192, 4), FILE_SOURCE_MP2TS},
      {Bytes(57, 1) + repeated({0x47}, 188, 4), FILE_SOURCE_MP2TS},
      {Bytes(187, 1) + repeated({0x47}, 188, 4), FILE_SOURCE_MP2TS},
      {Bytes(101, 1) + repeated({1, 2, 3, 4, 0x47}, 192, 4), FILE_SOURCE_MP2TS},
      {Bytes(57, 1) + repeated({0x47}, 188, 3), FILE_SOURCE_UNKNOWN},
      {fromHex("000001BA44"), FILE_SOURCE_MP2PS},
      {fromHex("000001BA21"), FILE_SOURCE_UNKNOWN},
      {ByteBuilder().text("OggS").u8(0).u8(2).fill(22).text("\1vorbis"), FILE_SOURCE_OGG},
      {ByteBuilder().text("OggS").u8(0).u8(2).fill(22).text("OpusHead"), FILE_SOURCE_UNKNOWN},
      {ByteBuilder().text("#!AMR-WB\n"), FILE_SOURCE_AMR_WB},
      {ByteBuilder().text("ID3").hex("0300 00 00010000 0000 7FFE8001 7FFE8001"), FILE_SOURCE_UNKNOWN},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(sniffFormat(padded(cases[i].first)), cases[i].second) << "case " << i;
}

TEST(CheckFileFormat, KnowsRawAudioByItsFrames) {
  // Without the Xing header and the ID3 tag, the MP3 has nothing but its audio frames to be known
  // by.
  const Bytes mp3 = clipBytes("bare.mp3", "ffmpeg $TONE -b:a 32k -write_xing 0 -id3v2_version 0 $OUT", 1);
  const Bytes adts = clipBytes("small.aac", "ffmpeg $TONE -b:a 24k $OUT", 1);
  const Bytes loas = clipBytes("small.latm", "ffmpeg $TONE -b:a 24k -c:a aac -f latm $OUT", 1);
  // The slice begins inside a frame, so the first whole frame has to be searched for.
  EXPECT_EQ(check(FILE_SOURCE_MP3, slice(mp3, 7)), FILE_SOURCE_SUCCESS);
  // What is left after 300 bytes is padding, so too few frames follow one another to be sure.
  EXPECT_EQ(check(FILE_SOURCE_MP3, slice(mp3, 0, 300)), FILE_SOURCE_FAIL);
  EXPECT_EQ(check(FILE_SOURCE_MP3, fileType("isom", "") + mp3), FILE_SOURCE_FAIL);
  EXPECT_EQ(check(FILE_SOURCE_MP3, adts), FILE_SOURCE_FAIL);
  EXPECT_EQ(check(FILE_SOURCE_AAC, slice(adts, 7)), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(check(FILE_SOURCE_AAC, loas), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(check(FILE_SOURCE_AAC, mp3), FILE_SOURCE_FAIL);
}

// A container that the signatures leave to a format hint, such as an MP4 of the brand 'isml', is no raw audio stream
// however clear its frames lie inside it: by its name it is refused, and named it opens as what it is.
TEST(Signatures, LeaveAContainerThatOpensOnlyWhenNamedToItsName) {
  Bytes clip = clipBytes("mp3-in.mp4", "ffmpeg $TONE -c:a libmp3lame -b:a 64k -f mp4 $OUT", 2);
  const size_t brand = std::string_view(reinterpret_cast<const char*>(clip.data()), 32).find("mp41");
  ASSERT_NE(brand, std::string_view::npos) << "ffmpeg wrote other brands";
  // The new brand is as long as the old one, so the sizes and offsets in the clip still hold. The
  // check before it matters, as a brand that was not found would put the write outside the clip.
  std::copy_n("isml", 4, clip.begin() + static_cast<ptrdiff_t>(brand));
  Client byName;
  EXPECT_FALSE(byName.open(clip));
  Client named;
  ASSERT_TRUE(named.open(clip, FILE_SOURCE_MPEG4));
  EXPECT_EQ(named.audio().codec, FILE_SOURCE_MN_TYPE_MP3);
}

TEST(CheckFileFormat, SaysWhyItCannotAnswer) {
  Bytes buffer(kSniffSize);
  // One byte too few: the call then writes the size it needs back through the pointer.
  unsigned size = 1023;
  EXPECT_EQ(FileSource::CheckFileFormat(FILE_SOURCE_WAV, buffer.data(), &size), FILE_SOURCE_DATA_NOTAVAILABLE);
  EXPECT_EQ(size, 1024U);
  // The size is now sufficient, so the missing buffer alone accounts for the answer.
  EXPECT_EQ(FileSource::CheckFileFormat(FILE_SOURCE_WAV, nullptr, &size), FILE_SOURCE_INVALID);
  EXPECT_EQ(check(FILE_SOURCE_WEBM, buffer), FILE_SOURCE_NOTAVAILABLE);
  EXPECT_EQ(check(FILE_SOURCE_AVI, buffer), FILE_SOURCE_INVALID);
  // The 3GPP2 brand is enough among the compatible ones, though the major brand is another.
  EXPECT_EQ(check(FILE_SOURCE_3G2, fileType("isom", "3g2b")), FILE_SOURCE_SUCCESS);
}

}  // namespace
}  // namespace sarn::test
