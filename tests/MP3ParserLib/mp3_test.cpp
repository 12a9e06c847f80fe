/*
 * Builds MPEG audio clips byte by byte, opens them through the library's client and checks what
 * comes out: frames, times, durations, metadata and stream parameters. The helpers at the top
 * number the frames, so a test can tell from the bytes of a read where a seek or a search landed.
 * The fixture's open() feeds a clip to the client through a memory port; the tests then seek, read
 * and compare with results worked out by hand. Clips that must fail to open bypass it, because it
 * asserts success. At the end, two costly clips go to the shared Hostile suite.
 */
#include "sarnosal.h"
#include "support/id3.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

// MPEG-1 Layer III, stereo, 128 kbit/s: at 48 kHz a frame has 384 bytes and lasts 24 ms.
constexpr uint32_t kHeader48k = 0xFFFB9400;
// An unpadded frame at 44.1 kHz has 144 x 128 000 / 44 100 = 417 bytes, rounded down.
constexpr uint32_t kHeader44k = 0xFFFB9000;
constexpr size_t kFrameSize = 384;

/// Frames that carry their number.
Bytes frames(size_t count, size_t first = 0, uint32_t header = kHeader48k) {
  ByteBuilder all;
  for (size_t n = first; n < first + count; ++n) {
    // The number takes two bytes of seven bits, so neither can be the 0xFF that begins a frame
    // header. Frame 501 is stored as 3 and 117. The 6 bytes taken off are the header and the
    // number.
    all.be32(header).u8(n / 128).u8(n % 128).fill((header == kHeader44k ? 417 : kFrameSize) - 6);
  }
  return all;
}

// Undoes the split made by frames(), for the first frame of the read. A failed read gives -1,
// which matches no frame.
int numberOf(const Read& read) { return read.status == FILE_SOURCE_DATA_OK ? read.data[4] * 128 + read.data[5] : -1; }

// Puts the content at offset 36: 4 bytes of header and the 32 bytes of side information of an
// MPEG-1 stereo frame, behind which readers look for Xing, Info and VBRI. The frame is then padded
// or cut to 384 bytes, so content beyond 348 bytes is lost.
Bytes headerFrame(const Bytes& content) {
  Bytes frame = ByteBuilder().be32(kHeader48k).fill(32).bytes(content);
  frame.resize(kFrameSize);
  return frame;
}

/// A table of a clip whose frames are all alike.
Bytes evenTable() {
  Bytes table;
  // Entry 50 is 128, entry 51 is 130 and entry 99 is 253. The seek tests interpolate between these
  // rounded values, in 256ths of the clip.
  for (int percent = 0; percent < 100; ++percent) table.push_back(static_cast<uint8_t>(percent * 256 / 100));
  return table;
}

// Flags 3 announce the frame and byte counts, 7 the table as well. The byte count leaves out the
// header's own frame, unlike the one in infoAndSlowStart().
Bytes xing(uint32_t count, const Bytes& table) {
  return headerFrame(
      ByteBuilder().text("Xing").be32(table.empty() ? 3 : 7).be32(count).be32(count * kFrameSize).bytes(table));
}

/// An Info header, as encoders write it at a constant rate, and a first frame of half the rate, which a cut may leave
/// in front: frame 0 of 1000. The byte count includes the header's own frame, as encoders count it.
Bytes infoAndSlowStart(uint32_t flags) {
  constexpr uint32_t kSlowHeader = 0xFFFB5400;
  constexpr size_t kSlowFrameSize = 192;
  // The byte count is written even if the flags announce only frames. It comes to 384 192; less
  // the header's own 384 bytes, that is the 383 808 bytes of audio.
  const Bytes info = headerFrame(
      ByteBuilder().text("Info").be32(flags).be32(1000).be32(kFrameSize + kSlowFrameSize + 999 * kFrameSize));
  return info + ByteBuilder().be32(kSlowHeader).u8(0).u8(0).fill(kSlowFrameSize - 6);
}

// Each of the entries is the size of a stretch of 200 frames, divided by the scale and stored in
// entrySize bytes. Five of them cover the 1000 frames. A table too long for the frame is cut off
// by headerFrame(), while the entry count still claims all of it.
Bytes vbri(uint16_t entries, uint16_t scale, uint16_t entrySize, uint32_t entry) {
  ByteBuilder header;
  header.text("VBRI").fill(6).be32(1000 * kFrameSize).be32(1000).be16(entries).be16(scale).be16(entrySize).be16(200);
  for (int n = 0; n < entries; ++n) header.be(entrySize, entry);
  return headerFrame(header);
}

class Mp3 : public testing::Test {
 protected:
  void open(const Bytes& clip, const PortOptions& options = {}) {
    // The old clip has to be closed first, since emplace() destroys the port that the client was
    // opened on. For the same reason port is declared before client: members are destroyed in
    // reverse order.
    client->CloseFile();
    port.emplace(clip, options);
    // A failed ASSERT here leaves only open(), not the test that called it.
    ASSERT_TRUE(client.open(*port));
    ASSERT_EQ(client.format(), FILE_SOURCE_MP3);
    saveSeed(slice(clip, 0, 4096), FILE_SOURCE_MP3);
  }

  void TearDown() override { client->CloseFile(); }

  static constexpr uint32_t kTrack = 1;
  std::optional<MemoryPort> port;
  Client client;
};

TEST_F(Mp3, SeeksByEachRoad) {
  const Bytes linear = evenTable();
  Bytes falling = linear;
  // Entry 51 now lies below entry 50, which is 128. Interpolating would lead backwards, so the
  // expected place is that of entry 50 alone.
  falling[51] = 3;
  struct Case {
    const char* name;
    Bytes header;
    bool knownLength;
    int64_t targetMs;
    int frame;
    int64_t timeMs;
    size_t firstFrame = 0;  // of 128 kbit/s; the header holds the frames before it
  };
  // At a constant rate a frame is timed by its offset: behind the slow first frame, frame 501 begins 192 192 bytes into
  // 383 808 bytes of 24 s.
  const Case cases[] = {
      {"constant rate", {}, true, 5000, 209, 5016},
      {"the last 100 ms", {}, true, 23'990, 996, 23'904},
      {"Info that counts frames and bytes", infoAndSlowStart(3), true, 12'000, 501, 12'018, 1},
      {"Info that counts only frames", infoAndSlowStart(1), true, 12'000, 501, 12'018, 1},
      {"Xing: (1280 + 5 x 2) x 150 bytes", xing(1000, linear), true, 12'120, 504, 12'120},
      {"falling Xing: 1280 x 150 bytes", xing(1000, falling), true, 12'120, 500, 12'120},
      {"Xing's last entry: (2530 + 5 x 3) x 150 bytes", xing(1000, linear), true, 23'880, 995, 23'880},
      {"scaled VBRI, one stretch in five", vbri(5, 2, 2, 100 * kFrameSize), true, 18'000, 750, 18'000},
      {"wide VBRI", vbri(5, 0, 3, 200 * kFrameSize), true, 12'000, 500, 12'000},
      {"seek table", xing(1000, {}), true, 4801, 201, 4824},
      {"frame scan, tie", {}, false, 4812, 200, 4800},
      {"frame scan, later", {}, false, 4813, 201, 4824},
  };
  // The roads round differently. By constant rate or seek table, the first frame at or after the
  // target is taken: 5000 ms is 208.3 frames, so 209. The frame scan takes the nearest: 4812 ms is
  // midway between frames 200 and 201 and goes to the earlier. A target in the last 100 ms is
  // drawn back to 23 900 ms, so to frame 996. With a Xing table the time reported is the target
  // itself, although frame 504 would begin at 12 096 ms.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    open(row.header + frames(1000 - row.firstFrame, row.firstFrame), {.knownLength = row.knownLength});
    EXPECT_EQ(client->GetClipDuration(), row.knownLength ? 24'000'000U : 0U);
    const uint32_t firstFramesRate = row.firstFrame != 0 ? 64'000 : row.header.empty() ? 128'000 : 0;  // 0 if it varies
    EXPECT_EQ(client.audio().info.audioTrackInfo.bitRate, firstFramesRate);
    ASSERT_TRUE(client.seek(row.targetMs));
    const Read first = client.read(kTrack);
    EXPECT_EQ(numberOf(first), row.frame);
    EXPECT_EQ(first.timeUs, row.timeMs * 1000);
    EXPECT_EQ(first.data.size(), kFrameSize) << "one frame, even in byte-stream mode";
    const Read second = client.read(kTrack);
    EXPECT_GT(second.data.size(), kFrameSize);
    // In byte-stream mode the later read, which holds several frames, repeats the time of the
    // seek.
    EXPECT_EQ(second.timeUs, first.timeUs);
  }
}

TEST_F(Mp3, SeeksAShortXingClipWhereItsTableSays) {
  // Half of 90 frames of 384 bytes: 1280 / 2560 of 34 560 bytes.
  open(xing(90, evenTable()) + frames(90));
  // 1080 ms is half of 90 x 24 ms, so entry 50 applies without interpolation: 17 280 bytes, or 45
  // frames exactly.
  ASSERT_TRUE(client.seek(1080));
  EXPECT_EQ(numberOf(client.read(kTrack)), 45);
}

TEST_F(Mp3, SeeksAClipCutShortWhereItsHeaderSays) {
  // The first 600 of the 1000 frames that the header counts, as a download that broke off leaves them.
  const std::tuple<const char*, Bytes, int64_t, int, int64_t> cases[] = {
      {"Info", infoAndSlowStart(3) + frames(599, 1), 12'000, 501, 12'018},
      {"Xing", xing(1000, evenTable()) + frames(600), 12'120, 504, 12'120},
  };
  for (const auto& [name, clip, targetMs, frame, timeMs] : cases) {
    SCOPED_TRACE(name);
    open(clip);
    // The duration is the header's, though only 600 x 24 ms = 14.4 s of audio are there. Offsets
    // must be scaled by the header's byte count too: scaled by the bytes present, the Xing row
    // would land near frame 303 instead of 504.
    EXPECT_EQ(client->GetClipDuration(), 24'000'000U);
    ASSERT_TRUE(client.seek(targetMs));
    const Read first = client.read(kTrack);
    EXPECT_EQ(numberOf(first), frame);
    EXPECT_EQ(first.timeUs, timeMs * 1000);
    EXPECT_FALSE(client.seek(20'000)) << "past the cut";
  }
}

TEST_F(Mp3, TimesAVariableRateWithoutAHeaderByItsFrames) {
  // Each frame lasts 24 ms, whatever its rate. Encoders that write no header, and cuts from the middle of a clip, leave
  // nothing to say that the rate varies but the frames themselves, here from the second frame or only from the 40th.
  constexpr uint32_t kHalfRateHeader = 0xFFFB5400;
  constexpr size_t kHalfRateFrameSize = 192;
  for (const size_t firstChange : {1, 40}) {
    SCOPED_TRACE(firstChange);
    ByteBuilder clip;
    for (size_t n = 0; n < 1000; ++n) {
      // Two of three frames have half the rate from firstChange on. With the change at frame 1 the
      // clip has 256 128 bytes, which at the first frame's 128 kbit/s would pass for 16 s instead
      // of 24 s.
      const bool halfRate = n >= firstChange && n % 3 != 0;
      clip.be32(halfRate ? kHalfRateHeader : kHeader48k).u8(n / 128).u8(n % 128);
      clip.fill((halfRate ? kHalfRateFrameSize : kFrameSize) - 6);
    }
    open(clip);
    EXPECT_EQ(client->GetClipDuration(), 24'000'000U);
    ASSERT_TRUE(client.seek(12'000));
    const Read first = client.read(kTrack);
    EXPECT_EQ(numberOf(first), 500);
    EXPECT_EQ(first.timeUs, 12'000'000);
  }
}

TEST_F(Mp3, SeeksToTheLastFramesBeforeATag) {
  for (const Bytes& tag : {Bytes(), id3v1Tag("t"), id3v2Tag(4, id3Text(4, "TIT2", "t"), 0x10)}) {
    open(frames(100, 0, kHeader44k) + tag);
    EXPECT_EQ(client->GetClipDuration(), 2'606'250U) << "100 frames of 417 bytes at 128 kbit/s; the tag takes no time";
    // Drawn back by the 100 ms limit to 2506.25 ms, or byte 40 100. Frame 96 begins before that,
    // at 40 032, so frame 97 is the first that qualifies and three frames remain.
    ASSERT_TRUE(client.seek(2600));
    EXPECT_TRUE(client.readAll(kTrack).joined() == frames(3, 97, kHeader44k));
  }
  open(frames(4));
  ASSERT_TRUE(client.seek(50));
  EXPECT_EQ(numberOf(client.read(kTrack)), 0) << "a clip of under 100 ms";
}

TEST_F(Mp3, StaysPutWhenASeekFails) {
  const Bytes clip = frames(100);
  const std::pair<PortOptions, SourceCallbackStatus> cases[] = {
      {{.arrived = 20 * kFrameSize}, FILE_SOURCE_SEEK_UNDERRUN},
      {{.arrived = 20 * kFrameSize, .knownLength = false}, FILE_SOURCE_SEEK_UNDERRUN},
      {{.knownLength = false}, FILE_SOURCE_SEEK_FAIL}};
  for (const auto& [options, outcome] : cases) {
    // The last frame lacks a byte. In the first two cases the target has not arrived yet, so the
    // seek may succeed later; in the third all the data is there and the seek fails for good.
    open(slice(clip, 0, clip.size() - 1), options);
    ASSERT_TRUE(client.setMode(kTrack, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME));
    // Three reads of one frame each take frames 0 to 2. After the failed seek the next must be
    // frame 3, at 3 x 24 ms.
    client.readAll(kTrack, 3);
    EXPECT_FALSE(client.seek(2390));
    EXPECT_EQ(client.outcome(), outcome);
    const Read next = client.read(kTrack);
    EXPECT_EQ(numberOf(next), 3);
    EXPECT_EQ(next.timeUs, 72'000);
  }
}

TEST_F(Mp3, CarriesTheFractionOfAMicrosecond) {
  open(frames(9, 0, kHeader44k));
  ASSERT_TRUE(client.setMode(kTrack, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME));
  // A frame lasts 1152 / 44 100 s = 26 122.449 µs. Four of them make 104 489.8, cut to 104 489;
  // adding up rounded durations would give 104 488.
  EXPECT_EQ(client.readAll(kTrack, 5).timesUs(), (std::vector<int64_t>{0, 26'122, 52'244, 78'366, 104'489}));
}

TEST_F(Mp3, TimesRunsOfFramesOnlyUnderAnHlsTimestamp) {
  // The 9 bytes stand for the end of the owner's name and the eight-byte timestamp. With the 44
  // characters of the name that makes 53, the size of the noise, so only the content tells the two
  // tags apart.
  const Bytes stamp = ByteBuilder().text("com.apple.streaming.transportStreamTimestamp").fill(9);
  for (const bool stamped : {false, true}) {
    open(id3v2Tag(4, id3Frame(4, "PRIV", stamped ? stamp : noise(53))) + frames(20));
    EXPECT_EQ(client.read(kTrack).info.timeValid != 0, stamped);
  }
}

TEST_F(Mp3, DeliversOnlyTheStreamsOwnFrames) {
  const Bytes audio = frames(6) + frames(6, 6);
  // Frames 50 to 54 occur nowhere in the audio, so any that leak out of a tag make the comparison
  // fail.
  const Bytes decoy = id3Frame(4, "PRIV", frames(5, 50));
  const std::pair<const char*, Bytes> cases[] = {
      {"junk", Bytes(999, 0xFF) + frames(6) + noise(500) + frames(6, 6)},
      {"another rate", frames(6) + frames(5, 0, kHeader44k) + frames(6, 6)},
      {"a damaged tag", id3v2Tag(3, fromHex("7FFFFFFF") + decoy, 0x40) + audio},
      {"an appended tag", audio + id3v2Tag(4, decoy, 0x10) + id3v1Tag("t")},
      {"an oversized footer", audio + ByteBuilder().text("3DI").hex("04 00 10 7F7F7F7F")},
      {"a chance ADTS header", id3v2Tag(3, Bytes(20)) + fromHex("FFF150800C1FFC") + audio},
  };
  for (const auto& [name, clip] : cases) {
    SCOPED_TRACE(name);
    // The name decides the port's option: only the row whose name ends in "header" is opened
    // without a known length. Renaming a row can change what it tests.
    open(clip, {.knownLength = !std::string_view(name).ends_with("header")});
    EXPECT_TRUE(client.readAll(kTrack).joined() == audio);
  }

  // The header claims 60 000 entries of 4 bytes, far more than its frame of 384 bytes can hold.
  const Bytes overlongTable = vbri(60'000, 1, 4, 1) + audio;
  open(overlongTable);
  EXPECT_TRUE(client.readAll(kTrack).joined() == overlongTable) << "a refused header's frame is audio";
}

TEST_F(Mp3, PlaysOnOverTheTagsOfJoinedClips) {
  // Two tagged clips joined end to end: the second one's tag, with a picture of 200 KB, lies among the frames, and so
  // does its Xing header.
  const Bytes picture = id3v2Tag(3, id3Frame(3, "APIC", id3Picture("image/png", noise(200'000))));
  const Bytes audio = frames(100) + frames(100, 100);
  open(frames(100) + id3v1Tag("first") + picture + xing(100, evenTable()) + frames(100, 100));
  EXPECT_TRUE(client.readAll(kTrack).joined() == audio);
  // 4000 ms at 16 bytes per ms is byte 64 000. The first clip with its tag ends at 38 528 and the
  // picture takes the next 200 000, so the seek has to move on to the first frame behind it.
  ASSERT_TRUE(client.seek(4000)) << "a constant rate lands inside the picture";
  EXPECT_EQ(numberOf(client.read(kTrack)), 100);
}

TEST_F(Mp3, RefusesWhatItCannotLockOn) {
  // Three frames in a row are too few, while four open in a test above. The second clip has 128
  // KiB of zeros ahead of its audio. The third breaks off inside its tag, whose frames must not
  // count as audio.
  for (const Bytes& clip : {frames(3), Bytes(128 << 10) + frames(9), slice(id3v2Tag(3, frames(9)), 0, 3000)}) {
    EXPECT_FALSE(client.open(clip, FILE_SOURCE_MP3));
    EXPECT_EQ(client.outcome(), OPEN_FAIL);
  }
}

TEST_F(Mp3, ResumesAnOpenThatRanShortOfData) {
  SARN_Test_SkipSleeps(true);
  port.emplace(id3v2Tag(3, id3Text(3, "TALB", "album") + Bytes(2000)) + frames(20) + id3v1Tag("late"),
               PortOptions{.arrived = 2500});
  EXPECT_FALSE(client.open(*port, FILE_SOURCE_MP3));
  EXPECT_EQ(client.outcome(), OPEN_UNDERRUN);
  port->advance(2000);
  // The second attempt has to get the same port, with what has arrived since. The title stands
  // only in the tag at the very end, so it stays empty until the rest is there.
  ASSERT_TRUE(client.open(*port, FILE_SOURCE_MP3));
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_ALBUM), "album");
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TITLE), "");
  port->advance();
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TITLE), "late");
}

TEST_F(Mp3, AnswersFromEveryTag) {
  const Bytes png = noise(300);
  // With flags 0 no field lies between the flags and the encoder's name. The last 3 bytes hold two
  // numbers of 12 bits: 0x240 = 576 and 0x12C = 300.
  const Bytes info = headerFrame(ByteBuilder().text("Info").be32(0).text("LAME3.100").fill(12).hex("24 01 2C"));
  open(id3v2Tag(3, id3Text(3, "TIT2", "first")) +
       id3v2Tag(4, id3Text(4, "TALB", "second") + id3Frame(4, "APIC", id3Picture("image/png", png))) + info +
       frames(9) + id3v1Tag("old", "third"));
  // The first tag that has a field wins: "first" hides "old", while album and artist come from the
  // later tags.
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TITLE), "first");
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_ALBUM), "second");
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_ARTIST), "third");
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_COMPOSER), "");
  EXPECT_EQ(slice(client.metadataBytes(FILE_SOURCE_MD_ALBUM_ART), 116), png);
  EXPECT_EQ(client.audio().info.audioTrackInfo.encoderDelay, 576U);
  EXPECT_EQ(client.audio().info.audioTrackInfo.paddingDelay, 300U);

  wchar_t small[1];
  // The call overwrites the size, so it is set anew before each one. The buffer holds a single
  // character, too little for any of the values asked for.
  uint32_t size = sizeof small;
  EXPECT_NE(client->GetClipMetaData(small, &size, FILE_SOURCE_MD_ENC_DELAY), FILE_SOURCE_SUCCESS);
  size = sizeof small;
  client->GetClipMetaData(small, &size, FILE_SOURCE_MD_TITLE);
  EXPECT_EQ(size, 0U) << "neither tag's title fits";
  size = sizeof small;
  EXPECT_NE(client->GetClipMetaData(small, &size, FILE_SOURCE_MD_ALBUM_ART), FILE_SOURCE_SUCCESS);
}

TEST_F(Mp3, FindsTheLameTagBehindTheFieldsThatTheFlagsAnnounce) {
  // The tag names the encoder in 9 bytes; 12 bytes on, delay and padding share 3 bytes: 576 and 529 here.
  const Bytes filler = noise(200);
  struct Case {
    const char* name;
    uint32_t flags;
    std::string_view encoder;
    uint32_t delay;
    uint32_t padding;
  };
  const Case cases[] = {
      {"frames and bytes", 3, "LAME3.100", 576, 529},
      {"every field", 15, "Lavc59.37", 576, 529},
      {"a table and the quality", 12, "Lavf60.16", 576, 529},
      {"no tag, only filler", 3, "", 0, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ByteBuilder header;
    header.text("Xing").be32(row.flags);
    // The fields must be written in the order of their bits. With all four the encoder's name
    // begins 120 bytes behind the start of "Xing", with flags 3 only 16.
    if ((row.flags & 1) != 0) header.be32(9);
    if ((row.flags & 2) != 0) header.be32(9 * kFrameSize);
    if ((row.flags & 4) != 0) header.bytes(evenTable());
    if ((row.flags & 8) != 0) header.be32(50);
    if (!row.encoder.empty()) header.text(row.encoder).fill(12).hex("24 02 11");
    open(headerFrame(header.bytes(filler)) + frames(9));
    EXPECT_EQ(client.audio().info.audioTrackInfo.encoderDelay, row.delay);
    EXPECT_EQ(client.audio().info.audioTrackInfo.paddingDelay, row.padding);
  }
}

TEST_F(Mp3, TakesTheYearAndGaplessDataFromTagsOfEveryVersion) {
  // Text encoding 0, the language "eng", then the description "iTunSMPB" and its end. Of the
  // hexadecimal numbers, the second is the delay and the third the padding.
  const Bytes gapless = ByteBuilder().u8(0).text("engiTunSMPB").u8(0).text(" 00000000 00000840 000001CA 0000");
  const Bytes extendedHeader = fromHex("00000006 0000 00000000");
  // Version 2 names its frames with three letters. The flags 0xC0 stand for unsynchronisation and
  // an extended header, 0x90 for unsynchronisation and a footer. Of the full date in TDRC only the
  // year may be returned.
  for (const Bytes& tag :
       {id3v2Tag(2, id3Text(2, "TYE", "2011") + id3Frame(2, "COM", gapless)),
        id3v2Tag(3, extendedHeader + id3Text(3, "TYER", "2011") + id3Frame(3, "COMM", gapless), 0xC0),
        id3v2Tag(4, id3Text(4, "TDRC", "2011-03-04T10:20:30") + id3Frame(4, "COMM", gapless), 0x90)}) {
    open(tag + frames(9));
    EXPECT_EQ(client.metadata(FILE_SOURCE_MD_YEAR), "2011");
    EXPECT_EQ(client.audio().info.audioTrackInfo.encoderDelay, 0x840U);
    EXPECT_EQ(client.audio().info.audioTrackInfo.paddingDelay, 0x1CAU);
    EXPECT_EQ(client->GetClipDuration(), 9U * 24'000) << "the tag takes no time";
  }
}

TEST_F(Mp3, DescribesTheStream) {
  // Joint stereo with mode extension 2, copyright, original and emphasis 1.
  const Bytes clip = frames(9, 0, kHeader48k | 0x6D);
  open(clip);
  EXPECT_EQ(client.formatBlock(kTrack), fromHex("0400 0200 0400 0200 1E00 0000 00F40100 0000000000000000"));
  FileSourceMP3Params params{};
  ASSERT_EQ(client->GetStreamParameter(kTrack, FS_IndexParamAudioMP3, &params), FILE_SOURCE_SUCCESS);
  // Version and layer are the raw bits of the frame header, where 3 means MPEG-1 and 1 means Layer
  // III.
  EXPECT_EQ(std::tuple(params.version, params.layer, params.numChannels, params.samplingRate, params.bitRate),
            std::tuple(3, 1, 2, 48'000U, 128'000U));
  EXPECT_TRUE(client.setMode(kTrack, FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER));
  EXPECT_FALSE(client.setMode(kTrack, FILE_SOURCE_MEDIA_RETAIN_AUDIO_HEADER));
  // Even in the strip mode the frames come out whole, with their four header bytes.
  EXPECT_TRUE(client.readAll(kTrack).joined() == clip);
}

TEST_F(Mp3, CutsAndTimesLayerOne) {
  // 128 kbit/s at 48 kHz: 32 slots of four bytes, or one more, in 8 ms.
  ByteBuilder clip;
  // Bit 9 is the padding bit. Odd frames set it and are 4 bytes longer: 132 instead of 128, header
  // included.
  for (uint32_t n = 0; n < 8; ++n) clip.be32(0xFFFF4400 | n % 2 << 9).fill(n % 2 != 0 ? 128 : 124);
  open(clip);
  ASSERT_TRUE(client.setMode(kTrack, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME));
  const Reading reading = client.readAll(kTrack);
  ASSERT_EQ(reading.samples.size(), 8U);
  // Before frame 7 lie four plain frames and three padded ones, so it begins at byte 908 and at 7
  // x 8 ms.
  EXPECT_EQ(reading.samples[7], (Sample{slice(Bytes(clip), 4 * 128 + 3 * 132), 56'000}));
}

// Each tag costs the library a record, and every probe and every attempt of a download steps over all of them.
void checkManyTags(Client& client, bool opened) {
  ASSERT_TRUE(opened);
  EXPECT_EQ(client.format(), FILE_SOURCE_MP3);
  EXPECT_EQ(client.readAll(client.audio().id).joined(), frames(20));
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TITLE), "first");
}

// Frame headers every 100 bytes, none of which the next one follows, ahead of the audio: each is a candidate that
// the search has to reject.
Bytes falseStarts(size_t size) {
  // Each header announces 384 bytes, but 384 bytes on lies byte 84 of a later block, in the
  // filler.
  ByteBuilder all;
  while (all.size() + 100 <= size) all.be32(kHeader48k).fill(96);
  return all;
}

void checkFalseStarts(Client& client, bool opened) {
  ASSERT_TRUE(opened);
  EXPECT_EQ(client.readAll(client.audio().id).joined(), frames(20));
}

// The 120 000 bytes of false starts stay below the 128 KiB of zeros that RefusesWhatItCannotLockOn
// expects to be refused. The tags may be longer, since they are stepped over and not searched.
INSTANTIATE_TEST_SUITE_P(Mp3, Hostile,
                         Values(HostileClip{.name = "false-starts.mp3",
                                            .build = [] { return falseStarts(120'000) + frames(20); },
                                            .mostHeapBytes = 2 << 20,
                                            .check = checkFalseStarts},
                                HostileClip{.name = "many-tags.mp3",
                                            .build = [] { return manyTags(400'000) + frames(20); },
                                            .mostHeapBytes = 2 << 20,
                                            .check = checkManyTags}));

}  // namespace
}  // namespace sarn::test
