/*
 * Builds small AVI clips in memory out of RIFF pieces and checks what a client gets back for them:
 * track numbers, samples, times, key flags, codec data and text. A test joins stream lists and
 * data chunks, hands them to clip(), sometimes with an idx1 or INFO part behind, and opens the
 * result through Client. The two digits at the head of a chunk id such as 01dc name the stream
 * list it belongs to, counted from 0, so the order of the lists decides which track a chunk feeds.
 * Output modes are set after the open and before the reads they are to shape.
 */
#include "builder.h"
#include "sarnosal.h"

namespace sarn::test::avi {
namespace {

// An odd length on purpose useful to the tests: RIFF follows a chunk of 21 bytes with a pad byte,
// which must not show up in the sample.
const Bytes kFrame = noise(21);

TEST(Avi, EveryStreamListKeepsItsNumber) {
  const Bytes captions = list("strl", strh("txts", "    ", 0));
  const Bytes oddJunk = chunk("JUNK", noise(3));
  // The captions are stream 0, MJPG is 1, the nine audio lists are 2 to 10 and FLV1 is 11; JUNK
  // between the lists takes no number. Tracks that are left out still use up theirs, so the second
  // video keeps id 11 although only ten tracks are given.
  Bytes streams = captions + oddJunk + video("MJPG", {}, oddJunk + chunk("strd", {}));
  for (int count = 0; count < 9; ++count) streams = streams + audio(1);
  Client client;
  ASSERT_TRUE(client.open(clip(streams + video("FLV1"), chunk("01dc", kFrame) + chunk("02wb", kFrame))));
  EXPECT_EQ(client.tracks().size(), 10U) << "neither the captions nor the ninth audio track";
  EXPECT_EQ(client.video(0).id, 1U);
  EXPECT_EQ(client.video(1).id, 11U);
  // The strd chunk in the MJPG list is enough for this, even though it is empty.
  EXPECT_TRUE(client->IsDRMProtection());
  EXPECT_EQ(client.readAll(2).joined(), kFrame);
  // Stream 6 is one of the audio tracks that are kept, but the clip holds no 06wb chunk.
  EXPECT_EQ(client.read(6).status, FILE_SOURCE_DATA_INVALID);
}

TEST(Avi, RefusesHeadersThatCannotBeRight) {
  // Lays out an OpenDML index: four 32-bit words an entry, the index type, the entry count, the
  // chunk id, 12 reserved bytes and room for one entry of 16 bytes. A count of 0x10000001 needs
  // 0x100000010 bytes, which wraps to 16 in 32 bits and so would seem to fit exactly; the size has
  // to be worked out in 64 bits to refuse it.
  const auto indx = [](uint8_t type, uint32_t entries) {
    return chunk("indx", ByteBuilder().le16(4).u8(0).u8(type).le32(entries).text("00wb").fill(12 + 16));
  };
  for (const Bytes& streams : {
           // In order: a strh whose last argument is 0, a format of zeros, a strf that claims 1
           // GiB with nothing behind it, a list without strh, then an index with too large a
           // count, one of type 1, and two indexes in one stream.
           list("strl", strh("auds", "    ", 1, 0) + chunk("strf", Bytes(18))),
           list("strl", strh("auds", "    ", 1, 1) + chunk("strf", Bytes(18))),
           list("strl", strh("auds", "    ", 1, 1) + ByteBuilder().text("strf").le32(1 << 30)),
           list("strl", chunk("strf", Bytes(18))),
           audio(1, {}, indx(0, 0x10000001)),
           audio(1, {}, indx(1, 1)),
           audio(1, {}, indx(0, 1) + indx(0, 1)),
       }) {
    Client client;
    EXPECT_FALSE(client.open(clip(streams, chunk("00wb", kFrame))));
    EXPECT_EQ(client.outcome(), OPEN_FAIL);
  }
}

TEST(Avi, WalksPastAllThatIsNoSample) {
  // Only two chunks here give a sample: the 00dc inside the rec list and the X0db at the end. The
  // 00dc chunks of no bytes and of 3 bytes give none, nor does the one inside the unknown list.
  // The bare 77dc has no size of its own, so the letters X0db stand where its size belongs and
  // read as a length far past the clip's end; the reader has to find its way back to the chunk.
  const Bytes movi = chunk("JUNK", noise(5)) + list("rec ", chunk("ix00", noise(8)) + chunk("00dc", kFrame)) +
                     chunk("00dc", {}) + chunk("00dc", noise(3)) + chunk("what", {}) +
                     list("else", chunk("00dc", noise(9))) + text("77dc") + chunk("X0db", kFrame);
  // Protection ends the data; zeros and a size that overruns the clip are damage, behind which reading goes on.
  const std::pair<Bytes, bool> ends[] = {{Bytes(), true},
                                         {Bytes(16), true},
                                         {ByteBuilder().text("what").le32(5000), true},
                                         {ByteBuilder().hex("01 02 03 04").le32(5), true},
                                         {chunk("00dd", noise(6)), false}};
  for (const auto& [end, readsOn] : ends) {
    Client client;
    ASSERT_TRUE(client.open(clip(video("MJPG"), movi + end + chunk("00dc", kFrame))));
    // A buffer one byte short learns the size it needs and leaves the sample in place, so that the
    // next read still gets it.
    EXPECT_EQ(client.readOnce(0, 20).size, 21U);
    EXPECT_EQ(client.readOnce(0, 21).data, kFrame);
    const Reading rest = client.readAll(0);
    // The X0db picture comes before each of the endings; the second sample is the 00dc behind the
    // ending.
    EXPECT_EQ(rest.samples.size(), readsOn ? 2U : 1U);
    EXPECT_EQ(rest.samples[0], (Sample{kFrame, 750'000, true})) << "every picture of Motion JPEG is a key frame";
    EXPECT_EQ(rest.end, FILE_SOURCE_DATA_END);
  }
}

// The header's length is only a claim: GStreamer writes it a chunk short, and the audio goes on to its last chunk.
TEST(Avi, TimesAudioByBytesOrByChunksToItsLastChunk) {
  Bytes movi;
  // Empty chunks hold no audio, whether its clock counts bytes or chunks.
  for (int count = 0; count < 50; ++count) movi = movi + chunk("00wb", noise(200)) + chunk("00wb", {});
  // A chunk holds 200 bytes. With a sample size of 100 it is two units of 250 ms, hence 500 ms;
  // with size 0 the whole chunk is one unit of 250 ms. Tag 0x55, MP3, steps 500 ms despite size 0,
  // as 200 bytes do at 400 bytes a second.
  const struct {
    uint16_t tag;
    uint32_t sampleSize;
    int64_t stepUs;
  } cases[] = {{0x2000, 100, 500'000}, {0x2000, 0, 250'000}, {0x55, 0, 500'000}};
  for (const auto& [tag, sampleSize, stepUs] : cases) {
    Client client;
    ASSERT_TRUE(client.open(clip(audio(tag, {}, {}, sampleSize), movi)));
    const std::vector<int64_t> times = client.readAll(0).timesUs();
    ASSERT_EQ(times.size(), 50U);
    EXPECT_EQ(times[3], 3 * stepUs);
    EXPECT_EQ(times.back(), 49 * stepUs);
  }
}

// The index marks the key frames, and comes at the end: until it has come, and in a clip without one, each frame
// tells, as its writer marks it in the index.
TEST(Avi, MarksTheSameKeyFramesByIndexByTheFramesAndWhileDownloading) {
  // Key frames by their own bytes: in H.264 a NAL unit of type 5 (0x65 & 0x1F), also behind a
  // delimiter and SEI; in VC-1 an entry point, 0000010E, ahead of the frame; in MPEG-4 the top two
  // bits behind 000001B6, where 0x10 gives 0 for an intra picture and 0x50 gives 1 for a predicted
  // one.
  const struct {
    const char* codec;
    std::vector<std::pair<Bytes, bool>> frames;
  } cases[] = {
      {"H264",
       {{fromHex("00000001 6742 00000001 68CE 00000001 6588") + noise(20), true},
        {fromHex("00000001 419A") + noise(20), false},
        {fromHex("00000001 0910 000001 0605 00000001 6588") + noise(20), true},
        {fromHex("00000001 0930 00000001 0105") + noise(20), false}}},
      {"MJPG", {{fromHex("FFD8 FFE0") + noise(20), true}, {fromHex("FFD8 FFDB") + noise(20), true}}},
      {"WVC1",
       {{fromHex("0000010F 10 0000010E 20 0000010D") + noise(20), true},
        {fromHex("0000010D 40") + noise(20), false},
        {fromHex("0000010E 20 0000010D") + noise(20), true}}},
      {"FMP4", {{fromHex("000001B6 10") + noise(20), true}, {fromHex("000001B6 50") + noise(20), false}}},
  };
  for (const auto& [codec, frames] : cases) {
    SCOPED_TRACE(codec);
    Bytes movi;
    Bytes index;
    std::vector<bool> keys;
    for (const auto& [frame, key] : frames) {
      // Offsets count from the movi tag, so the first chunk is at 4. The entry must be made before
      // its chunk is appended, while movi.size() is still where that chunk begins.
      index = index + idx1Entry("00dc", key, 4 + movi.size(), frame.size());
      movi = movi + chunk("00dc", frame);
      keys.push_back(key);
    }
    const auto syncFlags = [](const Reading& reading) {
      std::vector<bool> flags;
      for (const Sample& sample : reading.samples) flags.push_back(sample.sync);
      return flags;
    };
    // The format is told from the first kilobyte.
    const Bytes streams = video(codec) + chunk("JUNK", Bytes(1024));
    const Bytes indexed = clip(streams, movi, chunk("idx1", index));
    for (const Bytes& film : {indexed, clip(streams, movi)}) {
      Client client;
      ASSERT_TRUE(client.open(film));
      EXPECT_EQ(syncFlags(client.readAll(0)), keys) << "by name";
    }
    // The download stops right before the 8-byte head of idx1: all frames have arrived, but
    // nothing of the index.
    MemoryPort port(indexed, {.arrived = indexed.size() - index.size() - 8});
    Client downloading;
    ASSERT_TRUE(downloading.open(port));
    const Reading beforeTheIndex = downloading.readAll(0);
    // The clip goes on past what has arrived, so running out of frames is a wait and not the end.
    EXPECT_EQ(beforeTheIndex.end, FILE_SOURCE_DATA_UNDERRUN);
    EXPECT_EQ(syncFlags(beforeTheIndex), keys) << "while downloading";
  }
}

TEST(Avi, GivesCodecDataWithoutMovingTheTrack) {
  const Bytes vol = fromHex("00 00 01 20 11 22");
  const Bytes vop = fromHex("00 00 01 B6 40 00");
  const Bytes sets = fromHex("00 00 00 01 67 42 00 1E 00 00 00 01 68 CE 38 80");
  const Bytes slice = fromHex("00 00 00 01 65 88 80 40");
  const Bytes userData = fromHex("00 00 01 B2 41");
  // The byte of the ASF binding, the sequence header and the entry point, as Matroska and ASF hold them too.
  const Bytes vc1Headers = fromHex("24 0000010F DBFE3BF21BCA3F 0000010E 5A6F9A");
  // The stream's own format data wins, even when it is noise and the first frame holds a usable
  // header. Without it, the headers are taken from the first frame, or the block is empty if none
  // is found there. For tag 0x706D the ADTS head FF F1 50 80 gives object type 2, rate index 4 and
  // two channels; packed as 00010 0100 0010 000, that is 12 10.
  const struct {
    Bytes stream;
    const char* id;
    Bytes first;
    Bytes expected;
  } cases[] = {
      {video("FMP4", vol + userData), "00dc", vop, vol + userData},
      {video("FMP4", noise(8)), "00dc", vol + vop, {}},
      {video("FMP4"), "00dc", vol + userData + vop, vol},
      {video("MP4V"), "00dc", vol + userData + vop, vol + userData},
      {video("MP4V"), "00dc", Bytes(1024, 7) + vop, {}},
      {video("mpg4"), "00dc", kFrame, ByteBuilder().le32(64).le32(48).le16(1).le16(24).text("mpg4").fill(36)},
      {video("WMV3", noise(5)), "00dc", kFrame, noise(5)},
      {video("WVC1", vc1Headers), "00dc", fromHex("0000010D") + kFrame, vc1Headers},
      {video("H264"), "00dc", sets + slice, sets},
      {video("H264"), "00dc", slice, {}},
      {audio(0xFF, noise(12)), "00wb", kFrame, noise(12)},
      {audio(0x706D), "00wb", fromHex("FF F1 50 80 01 1F FC 21"), fromHex("12 10")},
      {audio(0xFF), "00wb", kFrame, {}},
      {audio(0x162, noise(18)), "00wb", kFrame, noise(18)},
  };
  for (const auto& [stream, id, first, expected] : cases) {
    Client client;
    ASSERT_TRUE(client.open(clip(stream, chunk(id, first) + chunk(id, kFrame))));
    EXPECT_EQ(client.read(0).data, first);
    EXPECT_EQ(client.formatBlock(0), expected);
    // The second chunk alone must be left: asking for the format block neither skips it nor brings
    // the first one back.
    EXPECT_EQ(client.readAll(0).joined(), kFrame);
  }
}

TEST(Avi, DescribesWmaAndWidensEightBitPcm) {
  Client client;
  ASSERT_TRUE(client.open(clip(audio(0x161, fromHex("00 88 00 00 1F 00")), chunk("00wb", kFrame))));
  wma_codec_data wma{};
  ASSERT_TRUE(client->GetWMACodecData(0, &wma));
  // The options are the 16 bits at offset 4 of the format data, 1F 00. Mask 4 is the front centre
  // speaker.
  EXPECT_EQ(std::tuple(wma.encoderOptions, wma.channelMask, wma.virtualPacketSize), std::tuple(0x1FU, 4U, 100U));
  EXPECT_FALSE(client.setMode(0, FILE_SOURCE_MEDIA_ENABLE_PCM_SAMPLE_UPGRADE));

  // A second of audio, which the clip holds, widened.
  ASSERT_TRUE(client.open(clip(audio(1), chunk("00wb", fromHex("00 80 81")) + chunk("JUNK", noise(400)))));
  EXPECT_EQ(client->GetTrackMaxFrameBufferSize(0), 800U);
  ASSERT_TRUE(client.setMode(0, FILE_SOURCE_MEDIA_ENABLE_PCM_SAMPLE_UPGRADE));
  const Read refused = client.readOnce(0, 5);
  // The size asked for is that after widening: 3 bytes become 6.
  EXPECT_EQ(std::pair(refused.status, refused.size), std::pair(FILE_SOURCE_DATA_INSUFFICIENT, 6U));
  // Eight-bit PCM is unsigned around 0x80, so each byte becomes (value - 0x80) * 256 in
  // little-endian order: 0x00 gives 0x8000, 0x80 gives 0 and 0x81 gives 0x0100.
  EXPECT_EQ(client.readOnce(0, 6).data, fromHex("00 80 00 00 00 01"));
}

// Writers mark audio of more than two channels with the extensible format, and the coding's own tag in its sub-format.
Bytes extensible(uint16_t coding, const Bytes& configuration = {}) {
  // The extension is 22 bytes: valid bits, a mask of six speakers, and a sub-format GUID whose
  // first two bytes are the coding's tag. Any configuration follows right behind it.
  return audio(
      0xFFFE,
      ByteBuilder().le16(8).le32(0x3F).le16(coding).hex("0000 0000 0010 8000 00AA 0038 9B71").bytes(configuration));
}

TEST(Avi, NamesTheCodingInsideTheExtensibleFormat) {
  const std::pair<uint16_t, FileSourceMnMediaType> cases[] = {
      {0x0001, FILE_SOURCE_MN_TYPE_PCM}, {0x2000, FILE_SOURCE_MN_TYPE_AC3},     {0x2001, FILE_SOURCE_MN_TYPE_DTS},
      {0x0055, FILE_SOURCE_MN_TYPE_MP3}, {0x0003, FILE_SOURCE_MN_TYPE_UNKNOWN}, {0x00FF, FILE_SOURCE_MN_TYPE_AAC_ADTS},
  };
  for (const auto& [coding, codec] : cases) {
    Client client;
    const bool opened = client.open(clip(extensible(coding), chunk("00wb", kFrame)));
    // A clip that is refused counts as unknown, which also keeps at(0) from being called without a
    // track.
    EXPECT_EQ(opened ? client.tracks().at(0).codec : FILE_SOURCE_MN_TYPE_UNKNOWN, codec) << coding;
  }
}

// As ffmpeg writes AAC of six channels: the AudioSpecificConfig, 48 kHz in 5.1, follows the extension.
TEST(Avi, GivesTheAacConfigurationThatFollowsTheExtensibleFormat) {
  Client client;
  ASSERT_TRUE(client.open(clip(extensible(0x00FF, fromHex("11 B0")), chunk("00wb", kFrame))));
  // 11 B0 splits into 00010 0011 0110 000: object type 2, rate index 3 and six channels.
  EXPECT_EQ(client.formatBlock(0), fromHex("11 B0"));
  aac_codec_data aac{};
  ASSERT_TRUE(client->GetAACCodecData(0, &aac));
  EXPECT_EQ(std::tuple(aac.audioObjectType, aac.aacFormat), std::tuple(2, FILE_SOURCE_AAC_FORMAT_RAW));
}

TEST(Avi, DescribesMpegAudioAndAac) {
  Client client;
  ASSERT_TRUE(client.open(clip(audio(0x50) + audio(0xFF, fromHex("12 10")), chunk("00wb", kFrame))));
  FileSourceMP3Params mpeg{};
  ASSERT_EQ(client->GetStreamParameter(0, FS_IndexParamAudioMP3, &mpeg), FILE_SOURCE_SUCCESS);
  // MPEG audio has no rate of 400 Hz and the chunk is noise, so these rates come from the stream's
  // format: 400 bytes a second are 3200 bits.
  EXPECT_EQ(std::tuple(mpeg.version, mpeg.layer, mpeg.samplingRate, mpeg.bitRate), std::tuple(3, 2, 400U, 3200U));

  aac_codec_data aac{};
  client.formatBlock(1);
  ASSERT_TRUE(client->GetAACCodecData(1, &aac));
  EXPECT_EQ(std::tuple(aac.audioObjectType, aac.aacFormat), std::tuple(2, FILE_SOURCE_AAC_FORMAT_RAW));
}

TEST(Avi, CutsSingleFramesOutOfChunksThatEndAnywhere) {
  std::vector<Bytes> frames;
  Bytes stream;
  for (uint32_t count = 0; count < 5; ++count) {
    frames.push_back(Bytes(40, static_cast<uint8_t>(0x20 + count)));
    // The head gives a frame length of 47, (0x05 << 3) + 7: its own 7 bytes and the 40 behind it.
    stream = stream + fromHex("FF F1 4C 80 05 FF FC") + frames.back();
  }
  Client client;
  // Two frames take 94 bytes, so the cut at 115 falls 21 bytes into the third, which has to be
  // joined from both chunks.
  ASSERT_TRUE(client.open(clip(audio(0xFF), chunk("00wb", slice(stream, 0, 115)) + chunk("00wb", slice(stream, 115)))));
  ASSERT_TRUE(client.setMode(0, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME));
  ASSERT_TRUE(client.setMode(0, FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER));
  const Reading reading = client.readAll(0);
  ASSERT_EQ(reading.payloads(), frames);
  // Two frames of 1024 samples at 48 kHz last 42,666.7 us, rounded down; the time follows the
  // frames and not the chunk they came in.
  EXPECT_EQ(reading.samples[2].timeUs, 42'666);
}

// A chunk whose header claims far more than the clip holds gets no room, the reader's or the client's: it meets the
// clip's end, or waits for the download, as its read would. An index that claims it does the same on a file, and a
// port that tells no length cannot tell the claim from a chunk that is still to come.
TEST(Avi, AsksForRoomOnlyForAChunkThatTheClipHolds) {
  constexpr uint32_t kClaimed = 50'000'000;
  const Bytes first = noise(40, 1);
  const Bytes movi = chunk("00wb", first) + ByteBuilder().text("00wb").le32(kClaimed).bytes(noise(60, 2));
  const Bytes index =
      idx1Entry("00wb", true, 4, first.size()) + idx1Entry("00wb", true, 4 + 8 + first.size(), kClaimed);
  const Bytes indexed = clip(audio(0x2000), movi, chunk("idx1", index));
  const Bytes unindexed = clip(audio(0x2000), movi);
  for (const bool byFrame : {false, true}) {
    SCOPED_TRACE(byFrame ? "one frame a sample" : "chunks");
    // ASSERT_TRUE leaves only this lambda, so the loops around it go on after a failure.
    const auto read = [&](Client& client, FileSourceMediaStatus expected) {
      if (byFrame) {
        ASSERT_TRUE(client.setMode(0, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME));
      } else {
        EXPECT_EQ(client.readOnce(0, 100).data, first);
      }
      // Restarted after the setup, so that the peak covers only the reads that meet the claim.
      SARN_Test_RestartHeapPeak();
      const uint64_t heapBefore = SARN_Test_HeapPeak();
      // Reads that still deliver data are passed over. The first that does not must carry the
      // expected status; asking the client for a larger buffer would fail here.
      for (int n = 0; n < 3; ++n) {
        const Read last = client.readOnce(0, 100);
        if (last.status == FILE_SOURCE_DATA_OK) continue;
        EXPECT_EQ(last.status, expected);
        break;
      }
      EXPECT_LT(SARN_Test_HeapPeak() - heapBefore, uint64_t{1} << 20);
    };
    {
      Client client;
      ASSERT_TRUE(client.openFile(writeClip("claims.avi", indexed)));
      read(client, FILE_SOURCE_DATA_END);
    }
    for (const bool whole : {true, false}) {
      // Declared before the client, so it is destroyed after the client that reads from it.
      UnsizedPort port(unindexed, whole);
      Client client;
      ASSERT_TRUE(port.open(client));
      read(client, whole ? FILE_SOURCE_DATA_END : FILE_SOURCE_DATA_UNDERRUN);
    }
  }
}

TEST(Avi, GivesSubtitlesAndInfoText) {
  const Bytes subtitle = text("[00:01:02.345-00:01:04.000]") + noise(40);
  const Bytes info = list("INFO", chunk("INAM", text("Title")) + chunk("IXYZ", noise(2)) + chunk("IART", text("Me")));
  Client client;
  ASSERT_TRUE(client.open(clip(video("MJPG") + video("DXSB"), chunk("01sb", subtitle) + chunk("00dc", kFrame), info)));
  const Read read = client.read(client.track(FILE_SOURCE_MJ_TYPE_TEXT).id);
  EXPECT_EQ(read.data, subtitle);
  // The times are parsed from the text at the head of the chunk, 1 min 2.345 s being 62'345'000
  // us, yet that text stays in the data.
  EXPECT_EQ(std::pair(read.info.startTime, read.info.endTime), std::pair(uint64_t{62'345'000}, uint64_t{64'000'000}));
  // The unknown IXYZ between the two known chunks must not stop the reading of IART.
  EXPECT_EQ(client.metadataBytes(FILE_SOURCE_MD_TITLE), text("Title"));
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_ARTIST), "Me");
}

}  // namespace
}  // namespace sarn::test::avi
