// The properties and the format blocks of tracks.
#include "fixtures.h"

namespace sarn::test {
namespace {

// One length-prefixed unit: a four-byte length of 2, then the two bytes of the unit.
const Bytes kPicture = fromHex("00000002 65AA");

// Puts each unit into an array of its own, after the 22 fixed bytes of the record, whose last one,
// 0F, states four-byte unit lengths. The array's type comes from the unit's first byte: 0x40 gives
// 32 and 0x42 gives 33. A unit must therefore not be empty.
Bytes hvcC(const std::vector<Bytes>& units) {
  ByteBuilder record;
  record.hex("01 01 60000000 900000000000 1E F000 FC FD F8 F8 0000 0F").u8(units.size());
  for (const Bytes& unit : units) record.u8(unit[0] >> 1).be16(1).sizedBe(2, unit);
  return record;
}

TEST(Mp4Tracks, DescribesWhatFfmpegWrote) {
  Client client;
  ASSERT_TRUE(client.open(clipBytes(
      "described.mp4",
      "ffmpeg $PICTURE $TONE -r 30000/1001 -af aresample=48000,atrim=end_sample=48000 $H264 -profile:v main -level 3.1 "
      "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -c:a aac -metadata:s:a language=fra "
      "-movflags write_colr $OUT")));
  const FileSourceVideoInfo video = client.video().info.videoTrackInfo;
  // The true rate is 30000/1001, about 29.97, and is reported rounded to a whole number.
  EXPECT_EQ(video.frameRate, 30.0F);
  EXPECT_EQ(video.displayWidth, 160U);
  EXPECT_EQ(video.totalFrames, 180U);
  const FileSourceAudioInfo audio = client.audio().info.audioTrackInfo;
  EXPECT_STREQ(reinterpret_cast<const char*>(audio.language), "fra");
  EXPECT_EQ(audio.encoderDelay, 1024U);

  FileSourceH264Params h264{};
  ASSERT_EQ(client->GetStreamParameter(1, FS_IndexParamVideoH264, &h264), FILE_SOURCE_SUCCESS);
  // 77 is the Main profile, and level 3.1 is given as 31.
  EXPECT_EQ(std::tuple(h264.profile, h264.level, h264.numViews), std::tuple(77, 31, 1));
  FileSourceColorInfo colour{};
  ASSERT_EQ(client->GetStreamParameter(1, FS_IndexParamVideoColorInfo, &colour), FILE_SOURCE_SUCCESS);
  // The numbers are the standard codes: 9 for the BT.2020 primaries, 16 for SMPTE 2084 and 9 for
  // the BT.2020 matrix with non-constant luminance.
  EXPECT_EQ(std::tuple(colour.primaries, colour.transferCharacteristics, colour.matrixCoefficients),
            std::tuple(9, 16, 9));
  EXPECT_NE(client->GetStreamParameter(2, FS_IndexParamVideoColorInfo, &colour), FILE_SOURCE_SUCCESS);
}

// Three frames over a duration of zero would mean a division by zero, so the rate must come out as
// 0.
TEST(Mp4Tracks, PicturesThatLastNoTimeHaveNoFrameRate) {
  Mp4Track video = avcTrack(distinctSamples(3));
  video.sampleDurations = {0, 0, 0};
  Client client;
  ASSERT_TRUE(client.open(Mp4Movie{.tracks = {video}}));
  EXPECT_EQ(client.video().info.videoTrackInfo.frameRate, 0.0F);
}

TEST(Mp4Tracks, TakesDelayAndPaddingFromTheEdit) {
  // One second of sound, of which the edit plays 900 ms from 40 ms on.
  const Bytes edit = box("edts", fullBox("elst", ByteBuilder().be32(1).be32(900).be32(40).be32(0x10000)));
  Mp4Track track = aacTrack(distinctSamples(10));
  track.trackBoxes = edit;
  Client client;
  ASSERT_TRUE(client.open(Mp4Movie{.tracks = {track}}));
  // Ten samples of 100 ms make 1000 ms. The edit skips 40 and plays 900, which leaves 60 at the
  // end; at 48 samples per millisecond these are 1920 and 2880.
  EXPECT_EQ(client.audio().info.audioTrackInfo.encoderDelay, 40U * 48);
  EXPECT_EQ(client.audio().info.audioTrackInfo.paddingDelay, 60U * 48);
  // The first sample starts 40 ms before the edit and is reported at 0, the second at 100 - 40 =
  // 60 ms.
  EXPECT_EQ(client.readAll(1, 2).timesUs(), (std::vector<int64_t>{0, 60'000}));
}

TEST(Mp4Tracks, TakesOpusAt48kHzWhateverItsEntrySays) {
  // Some muxers store the rate of the input where the entry must hold 48 kHz.
  const Bytes dOps = box("dOps", ByteBuilder().u8(0).u8(1).be16(312).be32(16000).be16(0).u8(0));
  // The entry states its rate in 16.16 fixed point, so 16000 goes into the upper two bytes and the
  // fraction stays 0.
  const Bytes entry =
      sampleEntry("Opus", ByteBuilder().fill(8).be16(1).be16(16).be32(0).be16(16000).be16(0).bytes(dOps));
  Client client;
  ASSERT_TRUE(client.open(Mp4Movie{.tracks = {{.handler = "soun", .entries = {entry}, .samples = {noise(20)}}}}));
  EXPECT_EQ(client.audio().codec, FILE_SOURCE_MN_TYPE_OPUS);
  EXPECT_EQ(client.audio().info.audioTrackInfo.samplingRate, 48000U);
}

TEST(Mp4Tracks, CallsALanguageThatIsNoLettersUndetermined) {
  const Bytes clip = Mp4Movie{.tracks = {aacTrack()}};
  // Zero is below the first letter and five set bits are beyond the last. 95C7 is the code for
  // English with the top bit set, which has to be clear, so it does not count as English either.
  for (const char* code : {"0000", "7FFF", "95C7"}) {
    Client client;
    // In a version 0 mdhd box the language follows 8 bytes of header, 4 of version and flags and
    // four 32-bit numbers: 8 + 4 + 16 = 28.
    ASSERT_TRUE(client.open(patched(clip, offsetOfBox(clip, "mdhd") + 28, fromHex(code))));
    EXPECT_STREQ(reinterpret_cast<const char*>(client.audio().info.audioTrackInfo.language), "und") << code;
  }
}

// The MPEG-4 hint is replaced by 3G2, while the MOV and DASH hints stay as given. Seven samples,
// two to a fragment, fill four fragments, the last of them with one sample, and the duration of
// 700 ms has to cover them all.
TEST(Mp4Tracks, ReportsTheFormatAndDurationOfFragments) {
  const Bytes clip = Mp4Movie{.tracks = {aacTrack(distinctSamples(7))}, .samplesPerFragment = 2};
  for (const auto& [hint, reported] : {std::pair(FILE_SOURCE_MPEG4, FILE_SOURCE_3G2),
                                       {FILE_SOURCE_MOV, FILE_SOURCE_MOV},
                                       {FILE_SOURCE_DASH_MP4, FILE_SOURCE_DASH_MP4}}) {
    Client client;
    ASSERT_TRUE(client.open(clip, hint));
    EXPECT_EQ(client.format(), reported);
    EXPECT_EQ(client->GetClipDuration(), 700'000U);
    EXPECT_EQ(client->GetTrackMediaDuration(1), 700'000U);
  }
}

TEST(Mp4Tracks, LearnsTheFrameRateFromTheFirstFragment) {
  DirectFile mp4(keyEverySecond("-frag_duration 280000 -movflags empty_moov"));
  // With empty_moov the header lists no samples, so one has to be read before the rate can be
  // asked for. A fragment of 280 ms holds seven frames of 40 ms, which makes 25 per second.
  ASSERT_EQ(mp4.read(1), PARSER_ErrorNone);
  EXPECT_EQ(mp4->getTrackVideoFrameRate(1), 25);
}

TEST(Mp4Tracks, CountsTimesFromABase) {
  const Bytes clip = Mp4Movie{.tracks = {aacTrack(distinctSamples(4))}, .samplesPerFragment = 2};
  // The time to patch follows 8 bytes of box header and 4 of version and flags.
  DirectFile mp4(patched(clip, offsetOfBox(clip, "tfdt") + 12, ByteBuilder().be32(5000)), {}, FILE_SOURCE_DASH_MP4);
  uint64_t base = 0;
  ASSERT_TRUE(mp4->getBaseTime(1, &base));
  EXPECT_EQ(base, 5000U);
  ASSERT_TRUE(mp4->setBaseTime(1, 5040));
  // With the base at 5040, the sample at 5000 lies before it and is reported at 0 rather than as a
  // negative time. The next one, at 5100, gives 60.
  EXPECT_EQ(mp4.nextMs(1), 0U) << "before the base";
  EXPECT_EQ(mp4.nextMs(1), 60U);
}

TEST(Mp4Tracks, AnswersForTheTablesAndReferencesOfATrack) {
  Mp4Track upper = avcTrack({noise(30), noise(70), noise(50)});
  // The dpnd reference names track 2 as the one this track depends on, and the rand box is what
  // makes it deny random access.
  upper.trackBoxes = box("tref", box("dpnd", ByteBuilder().be32(2))) + box("udta", box("rand", Bytes(8, 1)));
  DirectFile mp4(Mp4Movie{.tracks = {upper, aacTrack()}});
  EXPECT_EQ(mp4->getLargestFrameSize(1), 70U);
  EXPECT_EQ(mp4->getTotalNumberOfFrames(1), 3U);
  EXPECT_EQ(mp4->getTrackAudioFormat(2), VIDEO_FMT_AUDIO_MPEG4_AAC);
  FileSourceTrackParams params{};
  // Track 3 does not exist. The queries must answer for it as for the audio track, with 0, false
  // or an invalid parameter error.
  for (const uint32_t id : {1, 2, 3}) {
    const bool isUpper = id == 1;
    EXPECT_EQ(mp4->trackDependsOn(id), isUpper ? 2U : 0U);
    EXPECT_EQ(mp4->trackRandomAccessDenied(id), isUpper);
    EXPECT_EQ(mp4->getNumSeqParamSet(id) + mp4->getNumPicParamSet(id), isUpper ? 2 : 0);
    EXPECT_EQ(mp4->SetStreamParameter(id, FS_IndexParamOtherTrackInfo, &params),
              isUpper ? PARSER_ErrorNone : PARSER_ErrorInvalidParam);
  }
}

TEST(Mp4Tracks, GivesTheParametersOfDtsAndOfText) {
  // The two top bits after the sample depth code the frame length as 512 shifted left by their
  // value: 2 gives 2048. The bit rate reported is the second of the two, the average, and not the
  // maximum of 768000.
  const Bytes ddts = ByteBuilder().be32(48000).be32(768'000).be32(754'500).u8(24).u8(2 << 6).fill(6);
  const Mp4Track dts{.handler = "soun", .entries = {audioEntry("dtse", box("ddts", ddts))}, .samples = {noise(20)}};
  const Mp4Track text{.handler = "text", .entries = {sampleEntry("tx3g", Bytes(30))}, .samples = distinctSamples(3)};
  Client client;
  ASSERT_TRUE(client.open(Mp4Movie{.tracks = {dts, text}}));
  FileSourceDTSParams sound{};
  ASSERT_EQ(client->GetStreamParameter(1, FS_IndexParamAudioDTS, &sound), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(std::tuple(sound.bitRate, sound.samplesPerFrame, sound.dtsKind), std::tuple(754'500U, 2048U, 6U));
  FileSourceTrackParams captions{};
  ASSERT_EQ(client->GetStreamParameter(2, FS_IndexParamOtherTrackInfo, &captions), FILE_SOURCE_SUCCESS);
  // Three samples of 100 ticks each, at 1000 ticks per second.
  EXPECT_EQ(std::tuple(captions.timeScale, captions.duration), std::tuple(1000U, 300U));
}

TEST(Mp4Tracks, ListsDtsInAnMp4aEntryWithTheChannelsOfItsFrames) {
  // As ffmpeg writes DTS to MP4: objectTypeIndication 0xA9, no box that describes it, and the entry's 2 channels. The
  // frame is the head of one that ffmpeg made, 5.1 at 48 kHz by ffprobe; without it the entry's count stands, as it
  // does where the entry gives another, such as the 7.1 of a lossless extension over a 5.1 core.
  const Bytes esds = fullBox("esds", fromHex("0315 0001 00  040D A9 15 000000 00158F88 00158F88  0601 02"));
  const Bytes core = fromHex("7FFE8001 FC3C75B2 76C00538 0009EF7B");
  // Box header, the 8 bytes that begin every sample entry and 8 more reserved bytes come before
  // the channel count.
  constexpr size_t kChannelCountAt = 24;
  // The stated count is corrected only if it is 2 and the sample begins with a DTS frame, which
  // gives 6. The noise is as long as the other samples, so only the content differs.
  for (const auto& [frame, stated, channels] :
       {std::tuple(core + noise(100), 2, 6), {noise(116), 2, 2}, {core + noise(100), 8, 8}}) {
    const Bytes clip =
        Mp4Movie{.tracks = {{.handler = "soun", .entries = {audioEntry("mp4a", esds)}, .samples = {frame}}}};
    DirectFile mp4(patched(clip, offsetOfBox(clip, "mp4a") + kChannelCountAt, ByteBuilder().be16(stated)));
    EXPECT_EQ(mp4->getTrackOTIType(1), kCodecDTS);
    EXPECT_EQ(mp4->GetNumAudioChannels(1), channels) << "stated " << stated;
    EXPECT_EQ(mp4->getTrackAudioSamplingFreq(1), 48000U);
  }
}

TEST(Mp4Tracks, ListsTheBaseLayerOfDolbyVisionWhereOthersCanPlayIt) {
  for (const auto& [profile, compatibility, listed] :
       {std::tuple(5, 0, false), {7, 0, true}, {8, 1, true}, {8, 0, false}}) {
    // The profile takes the upper seven bits of its byte and the compatibility the upper four of
    // its own. With the fill the record has 24 bytes.
    const Bytes record = ByteBuilder().u8(1).u8(0).u8(profile << 1).u8(0x25).u8(compatibility << 4).fill(19);
    const Bytes entry = visualEntry("hvc1", box("hvcC", hvcC({fromHex("4001AA")})) + box("dvvC", record));
    DirectFile mp4(Mp4Movie{.tracks = {{.handler = "vide", .entries = {entry}, .samples = {kPicture}}}});
    std::vector<uint32_t> ids(mp4->getNumTracks());
    // The list is written into room sized by getNumTracks, which therefore has to count the
    // additional track as well; resize then keeps only what was written.
    ids.resize(mp4->getTrackWholeIDList(ids.data()));
    // The base layer is listed as a second track whose ID is 100 higher. Profile 5 has no base
    // that others can play, and profile 8 needs a compatibility other than 0.
    EXPECT_EQ(ids, (listed ? std::vector<uint32_t>{1, 101} : std::vector<uint32_t>{1})) << "profile " << profile;
    EXPECT_EQ(mp4->getTrackOTIType(1), kCodecH264MVC);
    EXPECT_EQ(mp4->getTrackOTIType(101), listed ? kCodecHEVC : kCodecNone);
    Bytes block(30);
    uint32_t size = 30;
    // The size goes in as the room available and comes back as the length of the record.
    mp4->getTrackCSD(1, block.data(), &size, FS_FORMAT_DATA_DOLBY_VISION);
    EXPECT_EQ(slice(block, 0, size), record);
  }
}

TEST(Mp4Tracks, RecommendsABufferByPictureSize) {
  // No advice is larger than the clip, which here holds the largest.
  const Bytes clip = Mp4Movie{.tracks = {avcTrack({kPicture})}} + box("free", Bytes(12'500'000));
  // Up to full HD the floor is one uncompressed 4:2:0 picture, 160 * 120 * 3 / 2 = 28800, and an
  // unknown size counts as 1920 by 1080. For 3840 by 2160 it is half of that product and for 7680
  // by 4320 a quarter.
  for (const auto& [width, height, floor] :
       {std::tuple(160, 120, 28'800), {0, 0, 3'110'400}, {3840, 2160, 6'220'800}, {7680, 4320, 12'441'600}}) {
    // The width of a visual entry starts 32 bytes into its box, with the height right behind it.
    DirectFile mp4(patched(clip, offsetOfBox(clip, "avc1") + 32, ByteBuilder().be16(width).be16(height)));
    EXPECT_EQ(mp4->getTrackMaxBufferSizeDB(1), floor + 1);
  }
}

TEST(Mp4Tracks, NeverRecommendsABufferThatHasProvedTooSmall) {
  // MPEG-2 AAC at no more than 8000 bit/s
  const Bytes esds = fullBox("esds", fromHex("0319 0001 00  0411 67 15 000000 00001F40 00001F40  0502 1190  0601 02"));
  Client client;
  ASSERT_TRUE(client.open(
      Mp4Movie{.tracks = {{.handler = "soun", .entries = {audioEntry("mp4a", esds)}, .samples = {noise(3000)}}}}));
  EXPECT_EQ(client->GetTrackMaxFrameBufferSize(1), 1600U);
  // The order matters: the first advice rests on the stated bit rate, and only this failed read
  // shows that the sample needs 3000 bytes. The advice asked for afterwards must have grown to
  // that.
  EXPECT_EQ(client.readOnce(1, 1600).status, FILE_SOURCE_DATA_INSUFFICIENT);
  EXPECT_EQ(client->GetTrackMaxFrameBufferSize(1), 3000U);
}

TEST(Mp4Tracks, SeesThroughAnAmrBoxThatOverstatesItsFrames) {
  // The box claims ten frames per sample, and the highest mode it allows is 12.2 kbit/s.
  const Bytes entry = audioEntry("samr", box("damr", ByteBuilder().text("none").u8(0).be16(0x81).u8(0).u8(10)));
  // A frame of the 12.2 kbit/s mode takes 32 bytes and lasts 160 samples. So 32 bytes hold one
  // frame, despite the ten claimed, and 320 bytes really hold ten.
  for (const auto& [sampleSize, samplesPerFrame] : {std::pair(32, 160U), {320, 1600U}}) {
    DirectFile mp4(Mp4Movie{.tracks = {{.handler = "soun", .entries = {entry}, .samples = {noise(sampleSize)}}}});
    EXPECT_EQ(mp4->getTrackOTIType(1), kCodecAMR);
    EXPECT_EQ(mp4->getAudioSamplesPerFrame(1), samplesPerFrame);
    EXPECT_EQ(mp4->getTrackAverageBitrate(1), 12200U);
  }
}

TEST(Mp4Tracks, GivesParameterSetsStoredOrWithStartCodes) {
  const Bytes start = fromHex("00000001");
  // At 301 bytes the set needs both bytes of its 16-bit length.
  const Bytes sps = fromHex("67") + noise(300);
  const Bytes pps = fromHex("68CE0FC8");
  const Bytes avc = ByteBuilder().hex("01 42 C0 0B FF E1").sizedBe(2, sps).u8(1).sizedBe(2, pps);
  const Bytes hevc = hvcC({fromHex("4001AA"), fromHex("4201BBCC")});
  const Mp4Track hevcTrack{
      .handler = "vide", .entries = {visualEntry("hvc1", box("hvcC", hevc))}, .samples = {kPicture}};
  const Bytes clip = Mp4Movie{.tracks = {avcTrack({kPicture}, box("avcC", avc)), hevcTrack, aacTrack()}};
  Client client;
  ASSERT_TRUE(client.open(clip));
  EXPECT_EQ(client.formatBlock(1), start + sps + start + pps);
  EXPECT_EQ(client.formatBlock(1, true), avc);
  EXPECT_EQ(client.formatBlock(2), fromHex("00000001 4001AA 00000001 4201BBCC"));
  EXPECT_EQ(client.formatBlock(2, true), hevc);
  // The descriptor comes without the 8 bytes of box header and the 4 of version and flags.
  EXPECT_EQ(client.formatBlock(3, false, FS_FORMAT_DATA_ES_DESCRIPTOR), slice(aacEsds(), 12));

  DirectFile mp4(clip);
  Bytes buffer(400);
  // Room for exactly the set's 301 bytes is still too little. The refusal must not use the set up,
  // since the next call has to return it; after both sets, 0 tells that none is left.
  EXPECT_EQ(mp4->getNextParamSetNAL(1, MutableByteSpan(buffer).first(sps.size())), Mpeg4File::kParamSetTooLong);
  for (const int length : {301, 4, 0}) EXPECT_EQ(mp4->getNextParamSetNAL(1, buffer), length);
  uint32_t size = 400;
  EXPECT_EQ(mp4->getTrackDecoderSpecificInfoContent(1, buffer.data(), &size), PARSER_ErrorNone);
  EXPECT_EQ(slice(buffer, 0, size), start + sps + start + pps + fromHex("0400"));
}

TEST(Mp4Tracks, GivesTheConfigurationOfOtherCodecs) {
  const Bytes av1 = fromHex("81 00 0C 00 0A0B0000");
  Client client;
  ASSERT_TRUE(client.open(Mp4Movie{
      .tracks = {{.handler = "vide", .entries = {visualEntry("av01", box("av1C", av1))}, .samples = {noise(9)}}}}));
  EXPECT_EQ(client.video().codec, FILE_SOURCE_MN_TYPE_AV1);
  EXPECT_EQ(client.formatBlock(1), av1);

  ASSERT_TRUE(client.open(
      clipBytes("three.mp4",
                "ffmpeg $TONE -map 0 -map 0 -map 0 -t 1 -c:a:0 libvorbis -c:a:1 libopus -c:a:2 ac3 -ac:a:2 6 $OUT")));
  for (const auto& [kind, type] : {std::pair(FS_FORMAT_DATA_VORBIS_IDENT, 1), {FS_FORMAT_DATA_VORBIS_SETUP, 5}}) {
    // A Vorbis header packet starts with its type, 1 for the identification and 5 for the setup,
    // followed by the word "vorbis".
    EXPECT_EQ(slice(client.formatBlock(1, false, kind), 0, 7), Bytes(ByteBuilder().u8(type).text("vorbis")));
  }
  FileSourceOpusParams opus{};
  ASSERT_EQ(client->GetStreamParameter(2, FS_IndexParamAudioOpus, &opus), FILE_SOURCE_SUCCESS);
  // The delay is in nanoseconds. One sample at 48 kHz lasts 20833.33 of them, cut to 20833 before
  // multiplying, so the result is 6499896 and not 6500000.
  EXPECT_EQ(opus.codecDelay, 312U * 20833) << "the encoder's pre-skip, at 48 kHz";
  FileSourceAC3Params ac3{.substreamIndex = 1};
  ASSERT_EQ(client->GetStreamParameter(3, FS_IndexParamAudioAC3, &ac3), FILE_SOURCE_SUCCESS);
  // Mode 7 stands for three front and two rear channels; the low-frequency channel makes six.
  EXPECT_EQ(std::tuple(ac3.samplingRate, ac3.acmod, ac3.numChannels), std::tuple(44100U, 7, 6));
}

}  // namespace
}  // namespace sarn::test
