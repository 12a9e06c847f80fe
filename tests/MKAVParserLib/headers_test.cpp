/*
 * Builds small Matroska clips in memory, opens them through Client and compares what the headers
 * lead to: whether the clip opens, which tracks it lists, their format blocks and properties, the
 * duration and the tags. Most clips come from simpleClip(), with the track entry under test as the
 * variable part and often a plain Opus track beside it. Tests of the clip's layout put the Segment
 * together by hand, so that elements can be missing, cut short or out of their usual order. Many
 * tests also read frames afterwards, since parsing headers must leave the reading position intact.
 */
#include <cmath>

#include "builder.h"

namespace sarn::test::mkv {
namespace {

const Bytes kFrame = fromHex("a1 a2 a3");
const Bytes kOneTrack = tracks(audio(1, "A_OPUS"));
const Bytes kOneCluster = cluster(0, block(1, 0, kFrame));

// Lays out a BITMAPINFOHEADER of 4 + 12 + 4 + 20 = 40 bytes, with the FourCC at offset 16 and
// `extra` behind it. `size` is only the claimed biSize, so it can disagree with the bytes that are
// there.
Bytes bitmapInfo(std::string_view fourCC, const Bytes& extra, uint32_t size) {
  return codecPrivate(ByteBuilder().le32(size).fill(12).text(fourCC).fill(20).bytes(extra));
}

// `more` takes the value and also nested simple tags, which Matroska allows inside one another.
Bytes simpleTag(std::string_view name, const Bytes& more) { return element(0x67C8, text(0x45A3, name) + more); }
Bytes tagString(std::string_view value) { return text(0x4487, value); }
Bytes tags(const Bytes& simpleTags) { return element(0x1254C367, element(0x7373, simpleTags)); }

TEST(MatroskaOpen, BrokenHeadersFail) {
  const Bytes rest = kOneTrack + kOneCluster;
  // The third Segment ends 20 bytes behind its Info, in the middle of Tracks. The Seek of the
  // fourth claims five bytes where its SeekHead has none left. In the last, position 0 is the
  // SeekHead itself, and there are no Tracks to find elsewhere.
  const std::pair<const char*, Bytes> cases[] = {
      {"unknown child of the EBML header", element(0x1A45DFA3, number(0x4299, 1)) + element(kSegment, info() + rest)},
      {"no tracks", clip(info() + kOneCluster)},
      {"tracks beyond the Segment", ebmlHeader() + header(kSegment, info().size() + 20) + info() + rest},
      {"Seek beyond its SeekHead", clip(seekHead(header(0x4DBB, 5)) + info() + rest)},
      {"entry that leads nowhere", clip(seekHead(seekEntry(kTracks, 0)) + info() + kOneCluster)},
  };
  for (const auto& [name, file] : cases) {
    // Each clip is opened both as a file and as a stream, as the two must agree on what is broken.
    MemoryPort stream(file, {.streaming = true});
    Client client;
    EXPECT_FALSE(client.openFile(writeClip("broken.mkv", file))) << name;
    EXPECT_FALSE(client.open(stream)) << name;
    EXPECT_EQ(client.outcome(), OPEN_FAIL) << name;
  }
}

TEST(MatroskaOpen, ADurationThatCannotBeRightIsUnknown) {
  // The last value is finite, but far too large for a 64-bit count of microseconds.
  for (const double ticks : {-1.0, double{NAN}, double{INFINITY}, 1e300}) {
    Client client;
    // The scale of 100,000 ns makes a tick 0.1 ms, so the second cluster at 30,000 ticks starts at
    // 3 s. A reader that dropped the scale along with the bad duration would put it at 30 s.
    ASSERT_TRUE(client.open(
        clip(info(ticks, number(0x2AD7B1, 100'000)) + kOneTrack + kOneCluster + cluster(30'000, block(1, 0, kFrame)))))
        << ticks;
    EXPECT_EQ(client->GetClipDuration(), 0U);
    ASSERT_TRUE(client.seek(3000));
    EXPECT_EQ(client.read(1).timeUs, 3'000'000) << "the TimecodeScale holds";
  }
}

// A download that stopped, or a copy cut short: what is there plays.
TEST(MatroskaOpen, ACutSegmentOpensByNameAndByPort) {
  // The Segment claims 5000 bytes, but the file ends behind its only cluster.
  const Bytes file = ebmlHeader() + header(kSegment, 5000) + info() + kOneTrack + kOneCluster;
  Client client;
  ASSERT_TRUE(client.openFile(writeClip("cut.mkv", file)));
  EXPECT_THAT(client.readAll(1).payloads(), ElementsAre(kFrame));
  ASSERT_TRUE(client.open(file));
  EXPECT_THAT(client.readAll(1).payloads(), ElementsAre(kFrame));
}

TEST(MatroskaOpen, TheSeekHeadLeadsToHeadersBehindTheClusters) {
  const Bytes filler = element(kVoid, Bytes(300'000));
  // Positions count from the start of the Segment's body. Tracks directly follow Info, and info()
  // has the same length whatever its duration, so its size gives the second position.
  const auto head = [](uint64_t at) { return seekHead(seekEntry(kInfo, at) + seekEntry(kTracks, at + info().size())); };
  // The filler keeps the clusters 300,000 bytes apart, so the headers lie well behind the first
  // one.
  const Bytes body = kOneCluster + filler + kOneCluster;
  // The second has entries that point at the wrong elements.
  for (const uint64_t at : {head(0).size() + body.size(), size_t{0}}) {
    // The size of head(0) can stand for that of head(at), because positions have a fixed width.
    // With `at` 0 both entries point into the SeekHead, and the headers must be found without
    // them.
    MemoryPort port(clip(head(at) + body + info(1234.5) + kOneTrack), {.streaming = true});
    Client client;
    ASSERT_TRUE(client.open(port));
    EXPECT_EQ(client->GetClipDuration(), 1'234'500U);
    EXPECT_THAT(client.readAll(1).payloads(), ElementsAre(kFrame, kFrame));
  }
}

TEST(MatroskaTracks, ATrackThatCannotBePlayedLeavesTheOthers) {
  // Puts the given body into a ContentEncryption element of track 1.
  const auto encrypted = [](const Bytes& body) { return audio(1, "A_AAC", encoding(element(0x5035, body))); };
  // Each entry is track 1, beside a good track 2. A missing algorithm means zlib, the Matroska
  // default. The key ID is one byte longer than 16. The child of Video claims a byte that Video
  // does not have. "V_VP80" shows that a codec ID must match in full and not by its beginning.
  const std::pair<const char*, Bytes> cases[] = {
      {"zlib", audio(1, "A_AAC", encoding(element(0x5034, number(0x4254, 0))))},
      {"no algorithm", audio(1, "A_AAC", encoding(element(0x5034, element(0x4255, {1}))))},
      {"DES", encrypted(number(0x47E1, 1))},
      {"CBC", encrypted(element(0x47E7, number(0x47E8, 2)))},
      {"long key id", encrypted(element(0x47E2, Bytes(17)))},
      {"empty Audio", entry(1, "A_AAC", element(0xE1, {}))},
      {"child beyond Video", video(1, "V_VP8", {}, header(0x9A, 1))},
      {"draft HEVC", video(1, "V_MPEGH/ISO/HEVC", codecPrivate(Bytes(23)))},
      {"longer codec id", video(1, "V_VP80")},
      {"other FourCC", video(1, "V_MS/VFW/FOURCC", bitmapInfo("XVID", {}, 40))},
      {"biSize below 40", video(1, "V_MS/VFW/FOURCC", bitmapInfo("WVC1", {}, 39))},
  };
  for (const auto& [name, track] : cases) {
    Client client;
    ASSERT_TRUE(client.open(simpleClip(track + audio(2, "A_OPUS")))) << name;
    EXPECT_THAT(client.tracks(), ElementsAre(testing::Field(&Track::id, 2))) << name;
  }
}

TEST(MatroskaTracks, OnlyTheFirstSixOfAnyNumberCanBeRead) {
  Bytes entries;
  // 257 entries are more than a one-byte counter can hold; it would wrap to 1.
  for (int id = 1; id <= 257; ++id) entries = entries + audio(id, "A_OPUS");
  Client client;
  ASSERT_TRUE(client.open(simpleClip(entries, block(6, 0, kFrame) + block(7, 0, kFrame))));
  EXPECT_EQ(client.tracks().size(), FILE_SOURCE_MAX_NUM_TRACKS);
  // Asking for track 7 first also shows that its block does not get in the way of track 6.
  EXPECT_THAT(client.read(7).data, IsEmpty());
  EXPECT_EQ(client.read(6).data, kFrame);
}

TEST(MatroskaTracks, FormatBlocksHoldWhatTheDecoderNeeds) {
  // One parameter set of two bytes, 6742, and one of a single byte, 68. The low five bits of e1
  // are the count of the first kind.
  const Bytes avcC = fromHex("01 42 00 1e ff e1 0002 6742 01 0001 68");
  // Two arrays of one unit each. The second unit claims nine bytes and has one, so only 4001 is
  // converted.
  const Bytes hvcC = ByteBuilder().u8(1).fill(20).hex("ff 02 a0 0001 0002 4001 a1 0001 0009 42");
  const Bytes flac = ByteBuilder().text("fLaC").u8(0).sizedBe(3, noise(34));
  const Bytes extra = noise(6);
  // `converted` is the block as a decoder takes it, for AVC and HEVC with a start code before each
  // unit, and `raw` is the private data asked for unconverted. The metadata block behind the FLAC
  // stream info is left out of both. A biSize of 46 keeps 46 - 40 = 6 extra bytes and drops two;
  // one of 4000 is held to what is there.
  const struct {
    Bytes track;
    Bytes converted;
    Bytes raw;
  } cases[] = {
      {video(1, "V_MPEG4/ISO/AVC", codecPrivate(avcC)), fromHex("00000001 6742 00000001 68"), avcC},
      {video(1, "V_MPEG4/ISO/AVC", codecPrivate({1, 2})), {}, {1, 2}},
      {video(1, "V_MPEGH/ISO/HEVC", codecPrivate(hvcC)), fromHex("00000001 4001"), hvcC},
      {audio(1, "A_FLAC", codecPrivate(flac + fromHex("81 000001 00"))), flac, flac},
      {audio(1, "A_FLAC", codecPrivate(slice(flac, 0, 12))), slice(flac, 0, 12), slice(flac, 0, 12)},
      {video(1, "V_MS/VFW/FOURCC", bitmapInfo("H263", extra + Bytes(2), 46)), extra, extra},
      {video(1, "V_MS/VFW/FOURCC", bitmapInfo("WVC1", extra, 4000)), extra, extra},
  };
  for (const auto& [track, converted, raw] : cases) {
    Client client;
    ASSERT_TRUE(client.open(simpleClip(track)));
    EXPECT_EQ(client.formatBlock(1), converted);
    EXPECT_EQ(client.formatBlock(1, true), raw);
  }
}

TEST(MatroskaTracks, Mpeg4ConfigurationIsCutFromTheFirstFrameWhileTheTrackPlays) {
  // The track entry strips these three bytes from every frame, so the first block starts with b0
  // and the second with b6.
  const Bytes head = {0, 0, 1};
  const Bytes configuration = fromHex("b0 01 000001b5 89 00000100 00000120 c4");
  const Bytes blocks = block(1, 0, configuration + fromHex("000001b6 11")) + block(1, 40, fromHex("b6 22"), 0);
  Client client;
  ASSERT_TRUE(
      client.open(simpleClip(video(1, "V_MS/VFW/FOURCC", bitmapInfo("FMP4", {}, 40) + stripped(head)), blocks)));
  // The configuration is in the frame and not in the private data, so a frame has to be read
  // before it can be asked for. It ends where 000001b6 starts the picture.
  client.read(1);
  EXPECT_EQ(client.formatBlock(1), head + configuration);
  // Asking for the format block between the reads must not cost the second frame.
  EXPECT_EQ(client.read(1).data, fromHex("000001b6 22"));
}

// Buffers are advised from what the headers claim, but never larger than the clip: this one holds enough.
const Bytes kRoomForASecond = element(kVoid, Bytes(3 << 20));

TEST(MatroskaTracks, AudioPropertiesComeFromTheEntryAndThePrivateData) {
  const Bytes wmaOptions = ByteBuilder().le32(8192).le16(0x1F).le32(0);
  // 8000 is bytes per second, expected below as a bit rate of 8000 x 8 = 64,000. The field for
  // bits per sample is 0, yet 16 is expected, and the channel mask 3 stands for the two channels.
  const Bytes wma = ByteBuilder().le16(0x161).le16(2).le32(44'100).le32(8000).le16(372).le16(0).sizedLe(2, wmaOptions);
  const Bytes packets[] = {{1, 11}, {3, 33, 33}, {5, 55}};
  Client client;
  // The Vorbis data starts with Xiph lacing: 2 is the packet count less one, then come the sizes 2
  // and 3, and the third packet takes the rest. Track 5 has no Audio element at all, unlike the
  // empty one that rules a track out.
  ASSERT_TRUE(client.open(
      simpleClip(entry(1, "A_OPUS",
                       element(0xE1, real(0xB5, 16'000)) + number(0x56AA, 6'500'000) + number(0x56BB, 80'000'000) +
                           text(0x22B59C, "eng")) +
                     audio(2, "A_MS/ACM", codecPrivate(wma)) +
                     audio(3, "A_VORBIS", codecPrivate(Bytes{2, 2, 3} + packets[0] + packets[1] + packets[2])) +
                     audio(4, "A_PCM/INT/LIT", {}, number(0x9F, 2) + number(0x6264, 16)) + entry(5, "A_AAC", {}),
                 kRoomForASecond)));

  FileSourceOpusParams opus{};
  client->GetStreamParameter(1, FS_IndexParamAudioOpus, &opus);
  EXPECT_EQ(std::pair(opus.codecDelay, opus.seekPreRoll), std::pair(6'500'000UL, 80'000'000UL));
  EXPECT_EQ(client.audio().info.audioTrackInfo.numChannels, 1U);
  EXPECT_EQ(client.audio().info.audioTrackInfo.samplingRate, 48'000U)
      << "Opus decodes at 48 kHz, whatever its input was";
  EXPECT_THAT(client.audio().info.audioTrackInfo.language, ElementsAre('e', 'n', 'g', 0));

  wma_codec_data data{};
  ASSERT_TRUE(client->GetWMACodecData(2, &data));
  EXPECT_THAT((std::vector<uint64_t>{data.formatTag, data.channelMask, data.bitsPerSample, data.encoderOptions,
                                     data.blockAlign, client.audio(1).info.audioTrackInfo.bitRate}),
              ElementsAre(0x161, 3, 16, 0x1F, 372, 64'000));
  EXPECT_EQ(client.formatBlock(2), wmaOptions);

  EXPECT_EQ(client.formatBlock(3, false, FS_FORMAT_DATA_VORBIS_COMMENT), packets[1]);
  // 48,000 x 2 x 16 = 1,536,000, which the 3 MiB of filler leaves uncapped.
  EXPECT_EQ(client->GetTrackMaxFrameBufferSize(4), 1'536'000U);
  const FileSourceAudioInfo& bare = client.audio(4).info.audioTrackInfo;
  EXPECT_EQ(std::pair(bare.samplingRate, bare.numChannels), std::pair(8000U, 1U)) << "the defaults of a missing Audio";
}

TEST(MatroskaTracks, FlacAndVorbisHeadersOverruleTheEntry) {
  // Blocks of 4096 samples; 44100 Hz, two channels, 16 bits, 1000 samples.
  const Bytes streamInfo = ByteBuilder().hex("1000 1000 000010 000900 0ac442f0 000003e8").fill(16);
  // The packet is 1 + 6 + 4 + 1 + 4 x 4 + 2 = 30 bytes long, the size that the lacing below gives
  // for it. The comment packet is one byte, 3, and the setup packet is the rest, 5.
  const Bytes identification =
      ByteBuilder().u8(1).text("vorbis").le32(0).u8(2).le32(8000).le32(0).le32(64'000).le32(0).hex("b8 01");
  const Bytes vorbis = Bytes{2, 30, 1} + identification + Bytes{3, 5};
  Client client;
  ASSERT_TRUE(client.open(
      simpleClip(audio(1, "A_VORBIS", codecPrivate(vorbis)) +
                     audio(2, "A_FLAC", codecPrivate(ByteBuilder().text("fLaC").u8(0x80).sizedBe(3, streamInfo))),
                 block(1, 9000, kFrame))));
  EXPECT_EQ(client.audio().info.audioTrackInfo.bitRate, 64'000U);
  // The clip lasts 10,000 ms and its last frame starts at 9000 ms, which leaves one second. At the
  // 8000 Hz of the Vorbis header that is 8000 samples; the 48,000 Hz of the entry would give
  // 48,000.
  EXPECT_EQ(client.read(1).info.formatSpecificValues[1], 8000U) << "the samples of the last second";

  flac_format_data flac{};
  ASSERT_EQ(client->GetStreamParameter(2, FS_IndexParamAudioFLAC, &flac), FILE_SOURCE_SUCCESS);
  EXPECT_THAT((std::vector<uint64_t>{flac.maxBlockSize, flac.maxFrameSize, flac.samplingRate, flac.totalSamples}),
              ElementsAre(4096, 0x900, 44'100, 1000));
  EXPECT_EQ(client.audio(1).info.audioTrackInfo.numChannels, 2U);
}

TEST(MatroskaTracks, AClientsBufferSizeRaisesTheEstimateForVideo) {
  Client client;
  ASSERT_TRUE(client.open(simpleClip(
      video(1, "V_VP8", {}, number(0xB0, 1920) + number(0xBA, 1080)) + audio(2, "A_OPUS"), kRoomForASecond)));
  // The second width and height in the entry hold, not the 64 x 48 before them. That gives
  // 1,555,200 bytes, below the size of the clip.
  EXPECT_EQ(client->GetTrackMaxFrameBufferSize(1), 1920U * 1080 * 3 / 4);
  FileSourceTrackParams params{};
  // The size asked for is not taken as it stands: a request of 1 still moves the estimate from 3/4
  // to 5/4 of a byte for each pixel, 2,592,000. The audio track refuses it.
  params.maxFrameBufferSize = 1;
  EXPECT_NE(client->SetStreamParameter(2, FS_IndexParamOtherTrackInfo, &params), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(client->SetStreamParameter(1, FS_IndexParamOtherTrackInfo, &params), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(client->GetTrackMaxFrameBufferSize(1), 1920U * 1080 * 5 / 4);
}

TEST(MatroskaTracks, VideoTellsItsColourAndOnlyHighFrameRates) {
  // A four-byte float, where real() writes eight, so both widths are read.
  const Bytes luminance = element(0x55D9, ByteBuilder().be32(std::bit_cast<uint32_t>(1000.F)));
  const Bytes colour = number(0x55B1, 9) + number(0x55BD, 400) + element(0x55D0, real(0x55D3, 0.17) + luminance);
  Client client;
  ASSERT_TRUE(client.open(simpleClip(video(1, "V_VP9", number(0x23E383, 16'683'333), element(0x55B0, colour)) +
                                     video(2, "V_AV1", number(0x23E383, 40'000'000)))));
  FileSourceColorInfo got{};
  FileSourceHDRStaticInfo mastering{};
  EXPECT_NE(client->GetStreamParameter(2, FS_IndexParamVideoColorInfo, &got), FILE_SOURCE_SUCCESS);
  client->GetStreamParameter(1, FS_IndexParamVideoColorInfo, &got);
  client->GetStreamParameter(1, FS_IndexParamVideoHDRStatic, &mastering);
  EXPECT_EQ(std::pair(got.matrixCoefficients, got.maxFALL), std::pair(9L, 400L));
  EXPECT_EQ(std::pair(mastering.greenX, mastering.luminanceMax), std::pair(0.17, 1000.0));
  // The default duration is in nanoseconds: 10^9 / 16,683,333 is about 59.94. The 40,000,000 of
  // the second track would be 25 frames a second, which is reported as 0.
  EXPECT_NEAR(client.video(0).info.videoTrackInfo.frameRate, 59.94, 0.001);
  EXPECT_EQ(client.video(1).info.videoTrackInfo.frameRate, 0);
}

TEST(MatroskaMetadata, TheFirstTagOfANameAnswersWhereverItLies) {
  const std::string longText(9000, 'x');
  // ALBUM is nested inside TITLE and must be found there, with a text of 9000 characters. "Genre"
  // does not count as GENRE, since names are compared with their case, and LEAD_PERFORMER does not
  // answer for the artist.
  const Bytes early = element(0x67C8, tagString("nameless")) + simpleTag("Genre", tagString("wrong case")) +
                      simpleTag("LEAD_PERFORMER", tagString("lead")) +
                      simpleTag("TITLE", tagString("first") + simpleTag("ALBUM", tagString(longText)));
  // These tags lie behind the clusters. The second TITLE must lose to the first, and COMPOSER
  // carries binary data instead of a string, for which "0" is expected.
  const Bytes late = simpleTag("TITLE", tagString("second")) + simpleTag("ARTIST", tagString("artist")) +
                     simpleTag("COMPOSER", element(0x4485, noise(9000))) +
                     simpleTag("DATE_RELEASED", tagString("2012"));
  Client client;
  ASSERT_TRUE(client.open(clip(info(1, text(0x4D80, "mux 1.2")) + tracks(video(1, "V_VP8", text(0x258688, "vp8"))) +
                               tags(early) + kOneCluster + kOneCluster + tags(late))));
  const std::pair<FileSourceMetaDataType, std::string> items[] = {
      {FILE_SOURCE_MD_TITLE, "first"}, {FILE_SOURCE_MD_ALBUM, longText}, {FILE_SOURCE_MD_ARTIST, "artist"},
      {FILE_SOURCE_MD_YEAR, "2012"},   {FILE_SOURCE_MD_COMPOSER, "0"},   {FILE_SOURCE_MD_GENRE, ""},
  };
  for (const auto& [type, value] : items) EXPECT_EQ(client.metadata(type), value);
  // The muxing application and the codec name come back in upper case, with a zero behind them.
  EXPECT_EQ(client.metadataBytes(FILE_SOURCE_MD_MUXING_APP), Bytes(ByteBuilder().text("MUX 1.2").u8(0)));
  EXPECT_EQ(client.metadataBytes(FILE_SOURCE_MD_MKV_VIDEO_TRACK_STRING), Bytes(ByteBuilder().text("VP8").u8(0)));

  wchar_t year[5];
  // One byte short of four digits and their terminator, so the call must fail.
  unsigned int size = sizeof year - 1;
  EXPECT_NE(client->GetClipMetaData(year, &size, FILE_SOURCE_MD_YEAR), FILE_SOURCE_SUCCESS);
  // Fetching tags from behind the clusters must leave the frames of both to be read.
  EXPECT_EQ(client.readAll(1).samples.size(), 2U);
}

}  // namespace
}  // namespace sarn::test::mkv
