// The header: what is refused, and what it tells about tracks, metadata and protection.
#include <cstring>

#include "builder.h"
#include "wmfparse.h"

namespace sarn::test::asf {
namespace {

using namespace sarn::asf;

// Each file is judged twice. ParseAsfHeader gets the header bytes alone and must give the exact
// result code, and then a client opens the whole file, which must work exactly when that code is
// WMCDec_Succeeded. A new case needs only a row in the table.
TEST(AsfHeader, IsJudgedByItsObjects) {
  // These two objects alone make an acceptable header, as the rows that add a harmless object to
  // them show. A refused row built on them therefore fails for the one object it adds.
  const Bytes sound = audioStream() + headerExtension();
  const auto with = [&](const char* id, const Bytes& body) { return File{.objects = sound + object(id, body)}; };
  // Builds a clip whose only stream has the given wave format and error correction bytes, for rows
  // where the stream itself is at fault.
  const auto audio = [](const Bytes& format, const Bytes& spread = {}) {
    return File{.objects = audioStream(format, kAudioId, spread) + headerExtension()};
  };
  // Ten zero bytes are five 16-bit lengths of zero, so one description is well formed and only its
  // repetition is refused. With its 24-byte object header it takes 34 bytes; the row that keeps 30
  // of them leaves a declared size that reaches past the end.
  const Bytes description = object(kContentDescription, Bytes(10));
  // The count stands behind 16 bytes of other data and promises 4,294,967,295 entries, while only
  // 40 bytes follow. The parser has to hold the count against the bytes left before it loops or
  // allocates by it.
  const Bytes hugeCount = ByteBuilder().fill(16).le32(UINT32_MAX).fill(40);
  // The body is a 16-bit count and then, for each stream, a 16-bit number and a 32-bit rate. A
  // count of 1 with a rate of zero passes, but a count of 0 beside one audio stream is refused.
  const auto* bitrates = "7BF875CE-468D-11D1-8D82-006097C9A2B2";
  // Some rows differ from an accepted one in a single field. The empty name and the long value
  // both hold one descriptor with a name length of 0; the first gives a value length of 0, the
  // second 9 with no bytes behind it. The huge secret is all 0xFF, so its leading 32-bit length is
  // the largest there is.
  const struct {
    const char* name;
    File file;
    WMCResult result;
  } cases[] = {
      {"an unknown object", with("01234567-0123-0123-0123-0123456789AB", noise(5)), WMCDec_Succeeded},
      {"an empty name", with(kExtendedContentDescription, fromHex("0100 0000 0000 0000")), WMCDec_Succeeded},
      {"one bit rate for one stream", with(bitrates, fromHex("0100 0100 00000000")), WMCDec_Succeeded},
      {"no bit rate for one stream", with(bitrates, fromHex("0000")), WMCDec_BadAsfHeader},
      {"no header extension", {.objects = audioStream()}, WMCDec_BadAsfHeader},
      {"a wrong reserved word", {.objects = audioStream() + headerExtension({}, 5)}, WMCDec_BadAsfHeader},
      {"two descriptions", {.objects = sound + description + description}, WMCDec_BadAsfHeader},
      {"an object past the end", {.objects = sound + slice(description, 0, 30)}, WMCDec_BadAsfHeader},
      {"unequal packet sizes", {.maxPacketSize = kPacketSize + 1}, WMCDec_Unsupported},
      {"huge packets", {.minPacketSize = 65537}, WMCDec_Unsupported},
      {"a span of 2", audio(waveFormat(1, 16), fromHex("02 0001 0001 0100 00")), WMCDec_Unsupported},
      {"spread video",
       {.objects = videoStream("WMV3", {}, 64, fromHex("01 0001 0001 0100 00")) + headerExtension()},
       WMCDec_Unsupported},
      {"a short WMA format", audio(waveFormat(0x161, 16)), WMCDec_Unsupported},
      {"a short wave format", audio(fromHex("0100 0200")), WMCDec_Unsupported},
      {"too many codecs", with("86D15240-311D-11D0-A3A4-00A0C90348F6", hugeCount), WMCDec_BufferTooSmall},
      {"too many markers", with("F487CD01-A951-11CF-8EE6-00C00C205365", hugeCount), WMCDec_BufferTooSmall},
      {"too many commands", with("1EFB1A30-0B62-11D0-A39B-00A0C90348F6", hugeCount), WMCDec_BufferTooSmall},
      {"a huge secret", with("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E", Bytes(16, 0xFF)), WMCDec_BufferTooSmall},
      {"a long value", with(kExtendedContentDescription, fromHex("0100 0000 0000 0900")), WMCDec_BufferTooSmall},
  };
  for (const auto& [name, file, result] : cases) {
    const Bytes header = file.header();
    // A fresh context for each case keeps what one header left behind from deciding the next.
    WMCDecoderContext context;
    EXPECT_EQ(ParseAsfHeader(header, context), result) << name;
    EXPECT_EQ(Client().open(file.bytes(), FILE_SOURCE_ASF), result == WMCDec_Succeeded) << name;
  }
}

// A header that cannot be played has to end the open at once with OPEN_FAIL, not leave the client
// waiting for data that would change nothing.
TEST(AsfHeader, FailsAnOpenWhileTheRestStillDownloads) {
  // The first clip lacks the header extension and the second has a WMA format without its codec
  // data, so both kinds of refusal are covered: a bad header and an unsupported one.
  for (const Bytes& objects : {audioStream(), audioStream(waveFormat(0x161, 16)) + headerExtension()}) {
    // Only the first 1000 bytes have arrived. The nine packets alone take 9 * 256 = 2304, so the
    // download is still under way when the header is judged.
    MemoryPort port(File{.objects = objects, .packets = std::vector(9, padded({}))}.bytes(), {.arrived = 1000});
    Client client;
    EXPECT_FALSE(client.open(port, FILE_SOURCE_ASF));
    EXPECT_EQ(client.outcome(), OPEN_FAIL);
  }
}

TEST(AsfTracks, NameTheirCodecs) {
  // Builds the 22 extra bytes of an extensible wave format: 6 for the valid bits and the channel
  // mask, then the 16-byte sub format, whose first two bytes hold the actual format tag.
  const auto extensible = [](uint16_t subFormat) {
    return audioStream(waveFormat(0xFFFE, 32, ByteBuilder().fill(6).le16(subFormat).fill(14)));
  };
  // The stream's own tag is not always the answer. Tag 0xFFFE defers to the sub format, and counts
  // as PCM when no extension follows. Tag 0x5052 has the real one in the last two of its 12 extra
  // bytes, where 61 01 reads as 0x0161, WMA. PRDY has the real FourCC behind three bytes of codec
  // data.
  const std::pair<Bytes, FileSourceMnMediaType> cases[] = {
      {extensible(1), FILE_SOURCE_MN_TYPE_PCM},
      {extensible(3), FILE_SOURCE_MN_TYPE_UNKNOWN},
      {audioStream(waveFormat(0xFFFE, 16)), FILE_SOURCE_MN_TYPE_PCM},
      {audioStream(waveFormat(0x5052, 16, noise(10) + fromHex("6101"))), FILE_SOURCE_MN_TYPE_WMA},
      {videoStream("WMVP"), FILE_SOURCE_MN_TYPE_WMV3},
      {videoStream("PRDY", ByteBuilder().fill(3).text("WVC1")), FILE_SOURCE_MN_TYPE_VC1},
  };
  for (const auto& [stream, codec] : cases) {
    Client client;
    const bool opened = client.open(File{.objects = stream + headerExtension()}.bytes(), FILE_SOURCE_ASF);
    // A refused open counts as UNKNOWN, so a row that expects UNKNOWN holds whether the clip is
    // refused or its track is listed without a codec. The other rows need an open that works.
    EXPECT_EQ(opened ? client.tracks().at(0).codec : FILE_SOURCE_MN_TYPE_UNKNOWN, codec);
  }
}

// A video codec that no track can name leaves its stream out, and the audio beside it plays.
TEST(AsfTracks, LeaveOutAVideoStreamOfAnotherCodec) {
  const Bytes sound = noise(200);
  // The packets carry audio only, and reading by kAudioId must still find it, whatever place the
  // stream has in the header.
  const std::vector<Bytes> packets = {packet({unit(kAudioId, 0, sound)})};
  for (const char* fourCC : {"MP43", "MP4S"}) {
    // Both orders matter: with the video first, the audio is the second stream of the header and
    // yet has to become the first and only track.
    for (const bool videoFirst : {true, false}) {
      SCOPED_TRACE(testing::Message() << fourCC << (videoFirst ? ", video first" : ", audio first"));
      const Bytes video = videoStream(fourCC);
      const Bytes streams = videoFirst ? video + audioStream() : audioStream() + video;
      Client client;
      ASSERT_TRUE(
          client.open(File{.objects = streams + headerExtension(), .packets = packets}.bytes(), FILE_SOURCE_ASF));
      ASSERT_EQ(client.tracks().size(), 1U);
      EXPECT_EQ(client.tracks().at(0).codec, FILE_SOURCE_MN_TYPE_WMA);
      EXPECT_EQ(client.read(kAudioId).data, sound);
    }
  }
}

TEST(AsfTracks, DescribeWmaProfessionalAndTheVideoBesideIt) {
  // The 18 bytes are, in order, valid bits, channel mask, a reserved word, the second advanced
  // option, the encoder options and the first advanced option. The values differ so that swapped
  // fields show.
  const Bytes options = ByteBuilder().le16(20).le32(0x3F).le32(0).le32(0x11223344).le16(0xE0).le16(0x55);
  // The error correction bytes are a span of 1, a virtual packet size, a chunk size, and one byte
  // of silence. The sizes are little-endian, so 00 12 reads as 0x1200.
  const Bytes audio = audioStream(waveFormat(0x162, 20, options), kAudioId, fromHex("01 0012 0012 0100 00"));
  // No advice is larger than the clip, which here holds two pictures' worth.
  const Bytes padding = object("00000000-0000-0000-0000-000000000001", Bytes(2 * 400 * 400));
  Client client;
  const File file{.objects = videoStream("WMV3", noise(100), 400) + audio + headerExtension(), .trailer = padding};
  ASSERT_TRUE(client.open(file.bytes(), FILE_SOURCE_ASF));
  wma_codec_data wma{};
  ASSERT_TRUE(client->GetWMACodecData(kAudioId, &wma));
  // The 20 bits a sample of the format come out as 24, the next whole number of bytes.
  EXPECT_EQ(std::tuple(wma.bitsPerSample, wma.channelMask, wma.encoderOptions, wma.advancedEncodeOpt,
                       wma.advancedEncodeOpt2, wma.virtualPacketSize, wma.asfPacketSize),
            std::tuple(24U, 0x3FU, 0xE0U, 0x55U, 0x11223344U, 0x1200U, kPacketSize));
  EXPECT_EQ(client.formatBlock(kAudioId), options);
  EXPECT_EQ(client.formatBlock(kVideoId), noise(100));
  // The video gets nine tenths of what the audio leaves of the clip's rate: (1,000,000 - 64,000) *
  // 9 / 10 = 842,400.
  EXPECT_EQ(client.video().info.videoTrackInfo.bitRate, (1'000'000U - 64'000) * 9 / 10);
  EXPECT_EQ(client->GetTrackMaxFrameBufferSize(kAudioId), 2048U);
  // The advice for video is two bytes a pixel, 2 * 400 * 400 = 320,000. The trailer alone is that
  // long, so the limit by clip size does not cut it.
  EXPECT_EQ(client->GetTrackMaxFrameBufferSize(kVideoId), 2U * 400 * 400);
}

TEST(AsfTracks, TakeTheDatasRateWhereTheHeaderDoesNotKnowTheClips) {
  // 300 packets of 256 bytes in six seconds make 102,400 bits a second, of which the audio declares 64,000.
  constexpr uint32_t kFromData = (102'400 - 64'000) * 9 / 10;
  // A declared rate is passed over when it is unknown, zero, or no more than the audio's 64,000;
  // the data's rate then gives (102,400 - 64,000) * 9 / 10 = 34,560. At 64,001 one bit a second is
  // left, and nine tenths of it is 0 in whole numbers. That 0 comes from the header, not from the
  // fallback.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {UINT32_MAX, kFromData}, {64'000, kFromData},
      {0, kFromData},          {64'001, 0},  // a rate that leaves the video anything is believed
      {1'000'000, 842'400},
  };
  for (const auto& [declared, videoRate] : cases) {
    const File file{
        .objects = videoStream() + audioStream() + headerExtension(), .packetCount = 300, .maxBitRate = declared};
    Client client;
    ASSERT_TRUE(client.open(file.bytes(), FILE_SOURCE_ASF));
    EXPECT_EQ(client.video().info.videoTrackInfo.bitRate, videoRate) << declared;
    EXPECT_EQ(client.audio().info.audioTrackInfo.bitRate, 64'000U) << declared;
  }
}

// Tracks of these codecs are not listed, but the records are answered for any audio track.
TEST(AsfTracks, FillTheRecordsOfOtherAudioCodecs) {
  // The stream is tagged as WMA, but its codec data starts like an AAC configuration: the top five
  // bits of 12 10 are 00010, object type 2, which the AAC record is expected to give.
  const Bytes audio = audioStream(waveFormat(0x161, 16, fromHex("1210") + Bytes(8)));
  Client client;
  ASSERT_TRUE(client.open(File{.objects = audio + headerExtension()}.bytes(), FILE_SOURCE_ASF));
  aac_codec_data aac{};
  EXPECT_EQ(client->GetStreamParameter(kAudioId, FS_IndexParamAudioAAC, &aac), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(std::tuple(aac.audioObjectType, aac.aacFormat), std::tuple(2, FILE_SOURCE_AAC_FORMAT_RAW));
  FileSourceMP3Params mp3{};
  EXPECT_EQ(client->GetStreamParameter(kAudioId, FS_IndexParamAudioMP3, &mp3), FILE_SOURCE_SUCCESS);
  // The wave format does not tell the MPEG version or layer, so both stay 0, while channels and
  // bit rate are those of the track.
  EXPECT_EQ(std::tuple(mp3.version, mp3.layer, mp3.numChannels, mp3.bitRate), std::tuple(0, 0, 2, 64'000U));
  FileSourceAC3Params ac3{};
  EXPECT_EQ(client->GetStreamParameter(kAudioId, FS_IndexParamAudioAC3, &ac3), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(std::tuple(ac3.samplingRate, ac3.numChannels, ac3.acmod), std::tuple(44100U, 2, 3));
}

TEST(AsfTracks, HaveNoDurationBelowThePrerollAndNoRateBeyondWhatClientsHold) {
  // 0x40000000 bytes a second are 2^33 bits, which would wrap to 0 in 32 bits. Both rates must
  // stop at INT32_MAX instead.
  const Bytes format = ByteBuilder().le16(0x161).le16(2).le32(44100).le32(0x40000000).le16(6).le16(16);
  Bytes clip = File{.objects = audioStream(format + ByteBuilder().sizedLe(2, noise(10))) + headerExtension()}.bytes();
  // The play duration, which counts the preroll, is half of it.
  constexpr size_t kPlayDurationAt = 30 + 24 + 40;
  // The offset is the 30 bytes that open the header, 24 of the file properties' object header, and
  // 40 of its fields before the duration, so the file properties must come first. The value is in
  // units of 100 ns, 10,000 to the millisecond. Taking the preroll from half of itself must give
  // 0, not a wrapped unsigned number.
  std::ranges::copy(Bytes(ByteBuilder().le64(kPrerollMs / 2 * 10'000)), clip.begin() + kPlayDurationAt);
  Client client;
  ASSERT_TRUE(client.open(clip, FILE_SOURCE_ASF));
  EXPECT_EQ(client->GetClipDuration(), 0U);
  const auto& info = client.audio().info.audioTrackInfo;
  EXPECT_EQ(std::tuple(info.duration, info.bitRate, info.maxBitRate), std::tuple(0U, INT32_MAX, INT32_MAX));
}

TEST(AsfTracks, AskForBuffersOfTheirLargestSamples) {
  // At 8000 bytes a second in 256-byte packets. No advice is larger than the clip, which here holds enough.
  const Bytes padding = object("00000000-0000-0000-0000-000000000001", Bytes(16'000));
  // 16-bit PCM asks for one second, 8000 bytes. 8-bit PCM asks for twice that, as much as its
  // samples take at 16 bits. WMA asks for 2048 whatever its rate.
  const std::pair<Bytes, uint32_t> cases[] = {
      {waveFormat(1, 16), 8000}, {waveFormat(1, 8), 16'000}, {waveFormat(0x161, 16, noise(10)), 2048}};
  for (const auto& [format, size] : cases) {
    Client client;
    const File file{.objects = audioStream(format) + headerExtension(), .trailer = padding};
    ASSERT_TRUE(client.open(file.bytes(), FILE_SOURCE_ASF));
    EXPECT_EQ(client->GetTrackMaxFrameBufferSize(kAudioId), size);
  }
}

TEST(AsfTracks, KeepVideoCodecDataUpToItsLimit) {
  // 1023 bytes are the most that is kept. One more and the client gets no codec data at all,
  // rather than a part of it, and the clip still opens.
  for (const size_t size : {1023, 1024}) {
    Client client;
    ASSERT_TRUE(client.open(File{.objects = videoStream("WMV3", noise(size)) + headerExtension()}.bytes()));
    EXPECT_EQ(client.formatBlock(kVideoId), size == 1023 ? noise(size) : Bytes());
  }
}

TEST(AsfTracks, TakeRatesFromTheExtendedPropertiesThatEmbedThem) {
  // Frame times are in units of 100 ns, cut to whole milliseconds: 333,333 becomes 33 ms, hence
  // 1000 / 33. 5000 is half a millisecond, which would be cut to 0, so it is divided directly:
  // 10,000,000 / 5000 = 2000. 40 is taken as milliseconds and gives 25, and 0 gives no rate
  // instead of a division by zero.
  for (const auto& [frameTime, rate] : {std::pair(333'333, 1000.F / 33), {5000, 2000.F}, {40, 25.F}, {0, 0.F}}) {
    Client client;
    const File file{.objects = headerExtension(extendedProperties(kVideoId, frameTime, 0, videoStream()))};
    ASSERT_TRUE(client.open(file.bytes(), FILE_SOURCE_ASF));
    EXPECT_FLOAT_EQ(client.video().info.videoTrackInfo.frameRate, rate);
    // A share of the clip's rate would be 1,000,000 * 9 / 10 = 900,000, so 500,000 shows that the
    // embedded properties come first.
    EXPECT_EQ(client.video().info.videoTrackInfo.bitRate, 500'000U);
  }
}

TEST(AsfTracks, AreSixAtMostAndOnlyTheFirstOfAKindIsRead) {
  // The payload of stream 2 stands before that of stream 1 in the same packet, so reading stream 1
  // has to step over data of a listed track that is not read.
  File file{.objects = headerExtension(), .packets = {packet({unit(2, 0, noise(9, 2)), unit(1, 0, noise(9))})}};
  for (uint8_t number = 1; number <= 8; ++number) file.objects = file.objects + audioStream(waveFormat(1, 16), number);
  Client client;
  ASSERT_TRUE(client.open(file.bytes()));
  // Streams beyond the sixth are dropped without failing the open.
  EXPECT_EQ(client.tracks().size(), 6U);
  EXPECT_EQ(client.read(2).status, FILE_SOURCE_DATA_NOT_SUPPORTED);
  EXPECT_EQ(client.readAll(1).joined(), noise(9));
}

// Builds one extended descriptor: the name with its length in bytes, the value's type, and the
// value with its length. Type 0 is text and type 5 a 16-bit number.
Bytes descriptor(std::string_view name, const Bytes& value, uint16_t type = 0) {
  return ByteBuilder().sizedLe(2, wide(name)).le16(type).sizedLe(2, value);
}

TEST(AsfMetadata, ComesFromBothDescriptionsAndTheFileProperties) {
  // The five lengths come first, then the texts without gaps. They count bytes of UTF-16 with the
  // terminator, so "Hi" takes 6, "C" 4 and "Text" 10. The author and the rating are empty.
  const Bytes texts =
      ByteBuilder().le16(6).le16(0).le16(4).le16(10).le16(0).bytes(wide("Hi") + wide("C") + wide("Text"));
  // Near misses are mixed in: WM/Genres is not the genre's name and must leave the genre empty,
  // and an empty album title must not hide the later one that has text. The year bytes D4 07 read
  // as 0x07D4, 2004.
  const Bytes descriptors = fromHex("0600") + descriptor("WM/Track", wide("6")) + descriptor("WM/Genres", wide("no")) +
                            descriptor("WM/TrackNumber", wide("7")) + descriptor("WM/Year", fromHex("D407"), 5) +
                            descriptor("WM/AlbumTitle", {}) + descriptor("WM/AlbumTitle", wide("Album"));
  // File times count 100 ns from 1601, and the first number is 1970 on that scale. 86,400,250 ms
  // more are one day and a quarter of a second, hence the 2nd of January at .250.
  File file{.creationTime = 116'444'736'000'000'000 + 86'400'250 * 10'000ULL};
  file.objects = file.objects + object(kContentDescription, texts) + object(kExtendedContentDescription, descriptors);
  Client client;
  ASSERT_TRUE(client.open(file.bytes(), FILE_SOURCE_ASF));
  const std::pair<FileSourceMetaDataType, std::string> items[] = {
      {FILE_SOURCE_MD_TITLE, "Hi"},         {FILE_SOURCE_MD_AUTHOR, ""},
      {FILE_SOURCE_MD_COPYRIGHT, "C"},      {FILE_SOURCE_MD_GENRE, ""},
      {FILE_SOURCE_MD_DESCRIPTION, "Text"}, {FILE_SOURCE_MD_TRACK_NUM, "7"},
      {FILE_SOURCE_MD_YEAR, "2004"},        {FILE_SOURCE_MD_CREATION_DATE, "19700102T000000.250Z"},
      {FILE_SOURCE_MD_ALBUM, "Album"},
  };
  for (const auto& [type, text] : items) EXPECT_EQ(client.metadata(type), text) << type;
}

TEST(AsfMetadata, FindsThePictureBehindItsDescription) {
  const Bytes image = fromHex("FFD8") + noise(50);
  for (const auto& [stored, reported] : {std::pair("image/png", "image/png"), {"image/jpeg", "image/jpg"}}) {
    // The value opens with a type byte and a 32-bit picture size, here filled with 3s, so the size
    // reads 0x03030303. The 52 bytes of the image must still come out whole, so their number has
    // to follow from where the description ends.
    const Bytes value = Bytes(5, 3) + wide(stored) + wide("Front cover") + image;
    // One record of the metadata library: the count, language and stream of 0, a name of 22 bytes
    // (ten characters and a terminator), type 1 for bytes, the value's size, then the name. The
    // value has to follow directly.
    const Bytes record = ByteBuilder().le16(1).le32(0).le16(22).le16(1).le32(value.size()).bytes(wide("WM/Picture"));
    const File file{.objects = audioStream() + headerExtension(object(kMetadataLibrary, record + value))};
    Client client;
    ASSERT_TRUE(client.open(file.bytes(), FILE_SOURCE_ASF));
    const Bytes art = client.metadataBytes(FILE_SOURCE_MD_ALBUM_ART);
    ASSERT_EQ(art.size(), value.size() + 120);
    FileSourceAlbumArtInfo info{};
    std::memcpy(&info, art.data(), sizeof info);
    EXPECT_STREQ(info.mimeType, reported);
    EXPECT_EQ(slice(art, sizeof info, info.imageSize), image);

    wchar_t small[8];
    unsigned size = sizeof small;
    // A buffer that is too small makes the call fail, but the size is still set to what is needed,
    // so that a client can allocate and ask again.
    EXPECT_NE(client->GetClipMetaData(small, &size, FILE_SOURCE_MD_ALBUM_ART), FILE_SOURCE_SUCCESS);
    EXPECT_EQ(size, art.size());
  }
}

TEST(AsfProtection, IsToldByTheOlderObjectsToo) {
  // Builds the older encryption object with 8 bytes of secret and the given protection type,
  // zero-terminated. The type is compared whole: "DRM2" does not count as "DRM".
  const auto encrypted = [](std::string_view type) {
    const Bytes body = ByteBuilder().sizedLe(4, noise(8)).sizedLe(4, ByteBuilder().text(type).u8(0)).le32(0);
    return headerExtension() + object("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E", body);
  };
  const Bytes information = object("FF889EF1-ADEE-40DA-9E71-98704BB928CE", ByteBuilder().le32(1).sizedLe(4, noise(8)));
  const std::pair<Bytes, FileSourceDrmType> cases[] = {{encrypted("DRM"), FILE_SOURCE_JANUS_DRM},
                                                       {encrypted("DRM2"), FILE_SOURCE_NO_DRM},
                                                       {headerExtension(information), FILE_SOURCE_JANUS_DRM}};
  for (const auto& [objects, expected] : cases) {
    Client client;
    ASSERT_TRUE(client.open(File{.objects = audioStream() + objects}.bytes()));
    FileSourceDrmType type{};
    client->GetDRMType(type);
    EXPECT_EQ(type, expected);
  }
}

TEST(AsfProtection, HandsOutTheHeaderThatComesLast) {
  // Both objects hold the same bytes, so the comparison below tells only that a copy was made.
  // Which system answered is told by the calls that succeed.
  const Bytes license = noise(20'000);
  const Bytes janus = object("298AE614-2622-4C17-B935-DAE07EE9289C", ByteBuilder().sizedLe(4, license));
  const Bytes playReady = object(kPlayReadyHeader, license);
  // Both clips hold both objects, and only their order changes.
  for (const bool isPlayReady : {false, true}) {
    Client client;
    ASSERT_TRUE(
        client.open(File{.objects = File().objects + (isPlayReady ? janus + playReady : playReady + janus)}.bytes()));
    FileSourceDrmType type{};
    client->GetDRMType(type);
    EXPECT_EQ(type, isPlayReady ? FILE_SOURCE_PLAYREADY_DRM : FILE_SOURCE_JANUS_DRM);

    Bytes copy(license.size());
    auto size = static_cast<unsigned>(copy.size());
    FS_PROTECTION_SYSTEM_SPECIFIC_INFOTYPE info{};
    FS_PROTECTION_SYSTEM_SPECIFIC_DATATYPE request{.dataSize = size, .dataBuffer = copy.data()};
    EXPECT_EQ(client->GetJanusDRMInfo(copy.data(), &size) == FILE_SOURCE_SUCCESS, !isPlayReady);
    // The header is copied only into a buffer sized by what the client was told.
    EXPECT_NE(client->GetProtectionSystemSpecificData(kAudioId, &request), FILE_SOURCE_SUCCESS) << "before it was told";
    // This call is what tells the client the size. The same request that was refused above has to
    // work after it when PlayReady comes last.
    client->GetProtectionSystemSpecificInfo(kAudioId, &info);
    EXPECT_EQ(info.dataSize, isPlayReady ? license.size() : 0);
    EXPECT_EQ(client->GetProtectionSystemSpecificData(kAudioId, &request) == FILE_SOURCE_SUCCESS, isPlayReady);
    // Exactly one of the calls above may fill the buffer, and the refused ones must leave it as it
    // is. In the Janus clip the copy was made first and has to outlast two refused requests.
    EXPECT_EQ(copy, license);
    // As MP4 names the system.
    const Bytes systemId = fromHex("9A04F07998404286AB92E65BE0885F95");
    EXPECT_EQ(Bytes(info.systemId, info.systemId + 16), isPlayReady ? systemId : Bytes(16));
  }
}

// PCM that claims 2 GB a second: room that a player would allocate, in a clip of a few packets.
Bytes buildClaimingRoom() {
  // The other fields are ordinary: 44,100 samples of 4 bytes make 176,400 bytes a second. Only the
  // declared rate of 0x7FFFFFF0 is out of proportion, so the format itself gives no reason to
  // refuse the clip.
  const Bytes format = ByteBuilder().le16(1).le16(2).le32(44100).le32(0x7FFFFFF0).le16(4).le16(16).le16(0);
  const Bytes samples = noise(40);
  return File{.objects = audioStream(format) + headerExtension(), .packets = {packet({unit(kAudioId, 0, samples)})}}
      .bytes();
}

void checkClaimingRoom(Client& client, bool opened) {
  ASSERT_TRUE(opened);
  // The clip is built again only for its length. The advice may not exceed it, whatever the format
  // claims.
  EXPECT_LE(client->GetTrackMaxFrameBufferSize(kAudioId), buildClaimingRoom().size());
  EXPECT_EQ(client.readAll(kAudioId).payloads(), std::vector<Bytes>{noise(40)});
}

// A picture of 40,000 pixels a side in a clip that claims 2 Gbit/s, from which the buffer of its frames is reckoned.
Bytes buildClaimingPicture() {
  // At two bytes a pixel the picture would ask for 3,200,000,000 bytes, more than a signed 32-bit
  // number holds. Bit 0x80 beside the stream number marks the payload as a key frame.
  const File file{.objects = videoStream("WMV3", {}, 40'000) + headerExtension(),
                  .packets = {packet({unit(0x80 | kVideoId, 0, noise(40))})},
                  .maxBitRate = 0x7FFFFFFF};
  return file.bytes();
}

void checkClaimingPicture(Client& client, bool opened) {
  ASSERT_TRUE(opened);
  EXPECT_EQ(client.readOnce(kVideoId, 1000).data, noise(40));
  // Neither the picture's size nor the rate may raise the advice above its lower bound.
  EXPECT_EQ(client->GetTrackMaxFrameBufferSize(kVideoId), kLeastVideoBuffer);
}

// Each entry pairs a builder with the check for its clip. The limit of 2 << 20, or 2 MiB, on the
// heap is far below the gigabytes that the clips claim, so an allocation made by a claimed size
// would exceed it.
INSTANTIATE_TEST_SUITE_P(Asf, Hostile,
                         Values(HostileClip{.name = "claiming-room.wmv",
                                            .build = buildClaimingRoom,
                                            .mostHeapBytes = 2 << 20,
                                            .check = checkClaimingRoom},
                                HostileClip{.name = "claiming-picture.wmv",
                                            .build = buildClaimingPicture,
                                            .mostHeapBytes = 2 << 20,
                                            .check = checkClaimingPicture}));

}  // namespace
}  // namespace sarn::test::asf
