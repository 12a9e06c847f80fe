// Sample reads, and the way from one fragment to the next.
#include "fixtures.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

// Each row stores one AVC sample with length fields of the given width, then a second sample that
// must arrive whatever the first one held. An empty unit gives no start code, and leftover bytes
// that hold no full unit are dropped. A length that runs past the sample costs the whole sample,
// even the good unit in front of it, so its payload is empty while reading goes on.
TEST(Mp4Read, PutsStartCodesInPlaceOfLengths) {
  const struct {
    const char* what;
    uint32_t lengthSize;
    const char* stored;
    const char* delivered;
  } cases[] = {
      {"short lengths", 1, "02 65AA 01 41", "00000001 65AA 00000001 41"},
      {"two-byte lengths", 2, "0002 65AA 0001 41", "00000001 65AA 00000001 41"},
      {"an empty unit first", 4, "00000000 00000002 65AA", "00000001 65AA"},
      {"an empty unit last", 4, "00000002 65AA 00000000", "00000001 65AA"},
      {"padding", 4, "00000002 65AA 0000", "00000001 65AA"},
      {"only empty units", 2, "0000 0000 0000", ""},
      {"a length past the end", 4, "00000001 65 00000009 41AA", ""},
      {"an empty sample", 4, "", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    // The closing sample has to use the row's width too, because one 'avcC' box describes both
    // samples.
    const Bytes last = ByteBuilder().sizedBe(row.lengthSize, fromHex("41BB"));
    Client client;
    ASSERT_TRUE(client.open(Mp4Movie{.tracks = {avcTrack({fromHex(row.stored), last}, avcC(row.lengthSize))}}));
    const Reading reading = client.readAll(1);
    EXPECT_EQ(reading.payloads(), (std::vector{fromHex(row.delivered), fromHex("00000001 41BB")}));
    EXPECT_EQ(reading.end, FILE_SOURCE_DATA_END);
  }
}

TEST(Mp4Read, AsksForRoomForTheStartCodesToo) {
  Client client;
  ASSERT_TRUE(client.open(Mp4Movie{.tracks = {avcTrack({fromHex("02 65AA 01 41")}, avcC(1))}}));
  // The stored sample takes 5 bytes, but 4 + 2 + 4 + 1 = 11 are delivered, as each one-byte length
  // becomes a four-byte start code. Room for 5 would do for the stored form and 10 is one byte
  // short, so both must be refused with the full size.
  for (const uint32_t capacity : {1, 5, 10}) {
    const Read refused = client.readOnce(1, capacity);
    EXPECT_EQ(refused.status, FILE_SOURCE_DATA_INSUFFICIENT);
    EXPECT_EQ(refused.size, 11U);
  }
  // The refusals must not use the sample up: with exactly enough room the same sample still comes
  // out whole.
  EXPECT_EQ(client.readOnce(1, 11).data, fromHex("00000001 65AA 00000001 41"));
}

TEST(Mp4Read, DeliversPcmInBatchesUpToTheLastFrame) {
  const Bytes clip = clipBytes(
      "batches.mov", "ffmpeg $TONE -af aresample=8000,atrim=end_sample=4000 -c:a pcm_s16le -movflags faststart $OUT");
  // The first read offers too little room, which tells the size of a full batch without consuming
  // it. The loop then starts at the first frame. A frame holds two 16-bit channels, hence the 4
  // bytes.
  const auto batches = [](const Bytes& bytes) {
    Client client;
    EXPECT_TRUE(client.open(bytes));
    EXPECT_EQ(client.readOnce(1, 100).size, 1536U * 4);
    std::vector<std::pair<size_t, uint64_t>> framesAndTimes;
    for (Read next; (next = client.read(1)).status == FILE_SOURCE_DATA_OK;) {
      framesAndTimes.emplace_back(next.data.size() / 4, next.info.delta);
    }
    return framesAndTimes;
  };
  // At 8000 Hz a batch of 1536 frames lasts 192 ms. Two of them leave 4000 - 3072 = 928 frames,
  // which last 116 ms, so the last batch has to carry its own shorter duration.
  EXPECT_EQ(batches(clip), (decltype(batches(clip)){{1536, 192'000}, {1536, 192'000}, {928, 116'000}}));
  size_t frames = 0;
  // The movie box stands in front, so the cut takes audio only. Losing 401 bytes costs 100 whole
  // frames and one byte of another, so 101 frames are gone and the last batch has to shrink to the
  // frames still whole.
  for (const auto& batch : batches(slice(clip, 0, clip.size() - 401))) frames += batch.first;
  EXPECT_EQ(frames, 4000U - 101) << "before a cut";
}

TEST(Mp4Read, DeliversThePcmOfFragments) {
  // ffmpeg gives such a track a time-to-sample entry of no samples in the movie box.
  const Bytes clip =
      clipBytes("fragments.mov", "ffmpeg $TONE -c:a pcm_s16le -movflags empty_moov -frag_duration 250000 $OUT");
  Client client;
  ASSERT_TRUE(client.open(clip));
  // The advised size has to suffice for the very first read, although the movie box lists no
  // samples to derive it from.
  const Read first = client.readOnce(1, client->GetTrackMaxFrameBufferSize(1));
  EXPECT_EQ(first.status, FILE_SOURCE_DATA_OK) << "in the room advised";
  const Reading rest = client.readAll(1);
  EXPECT_EQ(rest.end, FILE_SOURCE_DATA_END);
  // The first read has already consumed its frames, so they are added to the rest; the sum shows
  // that no byte is lost or repeated between fragments.
  EXPECT_EQ(first.data.size() + rest.joined().size(), static_cast<size_t>(44100 * 4 * kClipSeconds));
}

TEST(Mp4Read, SkipsASampleLargerThanTheClip) {
  const std::vector<Bytes> samples = distinctSamples(4);
  const Bytes clip = Mp4Movie{.tracks = {aacTrack(samples)}};
  // The 24 bytes are 8 of box header, 4 of version and flags, 4 of common size, 4 of sample count
  // and 4 of the first entry.
  constexpr size_t kSecondSize = 24;  // into 'stsz', behind its header, fields and first entry
  Client client;
  ASSERT_TRUE(client.open(patched(clip, offsetOfBox(clip, "stsz") + kSecondSize, fromHex("7FFFFFFF"))));
  const Reading reading = client.readAll(1);
  // The impossible sample comes out as an empty payload, so the samples behind it keep their
  // places in the sequence and their own data.
  EXPECT_EQ(reading.payloads(), (std::vector{samples[0], Bytes(), samples[2], samples[3]}));
  EXPECT_EQ(reading.end, FILE_SOURCE_DATA_END);
}

// Through a port that tells no length, a size that the clip does not hold meets the clip's end, or waits for the
// download, as its read would, rather than telling the client to make room for it.
TEST(Mp4Read, AsksForRoomOnlyForASampleThatTheClipHolds) {
  const std::vector<Bytes> samples = distinctSamples(4);
  const Bytes built = Mp4Movie{.tracks = {aacTrack(samples)}};
  constexpr size_t kLastSize = 32;  // into 'stsz', behind its header, fields and first three entries
  // The patched size is 50,000,000 bytes, far more than the clip holds, but not out of reach for a
  // port that cannot tell its length.
  const Bytes clip = patched(built, offsetOfBox(built, "stsz") + kLastSize, fromHex("02FAF080"));
  for (const bool arrived : {true, false}) {
    SCOPED_TRACE(arrived ? "all there" : "downloading");
    UnsizedPort port(clip, arrived);
    Client client;
    ASSERT_TRUE(port.open(client));
    EXPECT_EQ(client.readOnce(1, 100).data, samples[0]);
    // A sample that the clip holds is refused as before, and the offset stays that of the sample handed out.
    bool failed = true;
    const uint64_t offset = client->GetLastRetrievedSampleOffset(1, &failed);
    // This read is refused for want of room, so it must leave both the reported offset and the
    // sample itself alone; the loop below still gets the sample as its first.
    EXPECT_EQ(client.readOnce(1, 1).status, FILE_SOURCE_DATA_INSUFFICIENT);
    EXPECT_EQ(client->GetLastRetrievedSampleOffset(1, &failed), offset);
    for (size_t n = 1; n < 3; ++n) EXPECT_EQ(client.readOnce(1, 100).data, samples[n]);
    // The same bad size ends in two ways: with the clip complete, its end is final, while during a
    // download the missing bytes might still come.
    EXPECT_EQ(client.readOnce(1, 100).status, arrived ? FILE_SOURCE_DATA_END : FILE_SOURCE_DATA_UNDERRUN);
  }
}

// A run's offsets count from the first byte of its 'moof', whose size may take 16 bytes rather than 8.
TEST(Mp4Read, FindsTheSamplesOfFragmentsWithLongSizes) {
  const std::vector<Bytes> samples = distinctSamples(6);
  Client client;
  ASSERT_TRUE(client.open(Mp4Movie{.tracks = {aacTrack(samples)}, .samplesPerFragment = 2, .longFragmentSizes = true}));
  EXPECT_EQ(client.readAll(1).payloads(), samples);
  // Each of these is the first sample of its fragment. Going from the end back to the second
  // fragment, then to the first and on to the third makes the search step over long headers both
  // ways.
  for (const int sample : {2, 0, 4}) {
    ASSERT_TRUE(client.seek(sample * 100));
    EXPECT_EQ(client.read(1).data, samples[sample]) << sample;
  }
}

TEST(Mp4Read, TellsADamagedFragmentFromTheEnd) {
  const std::vector<Bytes> samples = distinctSamples(6);
  const Bytes clip = Mp4Movie{.tracks = {aacTrack(samples)}, .samplesPerFragment = 2};
  const size_t third = offsetOfBox(clip, "moof", 2);
  // Writes the three sequence numbers, which lie 12 bytes into each 'mfhd', behind its header,
  // version and flags. Offsets are looked up in the untouched clip and stay right, because each
  // patch replaces 4 bytes with 4.
  const auto numbered = [&](uint32_t first, uint32_t second, uint32_t last) {
    Bytes bytes = clip;
    for (size_t nth = 0; const uint32_t number : {first, second, last}) {
      bytes = patched(bytes, offsetOfBox(clip, "mfhd", nth++) + 12, ByteBuilder().be32(number));
    }
    return bytes;
  };
  // Only the third fragment is harmed, so the first four samples are expected in each row. Bytes
  // missing at the end of the clip count as its end, while boxes that are there but make no sense,
  // with no fragment behind them to go on with, count as an error. The sequence numbers themselves
  // decide nothing.
  const struct {
    const char* what;
    Bytes bytes;
    size_t count;
    FileSourceMediaStatus end;
  } cases[] = {
      {"numbers that start high, with a gap", numbered(7, 8, 20), 6, FILE_SOURCE_DATA_END},
      {"numbers from 0", numbered(0, 1, 2), 6, FILE_SOURCE_DATA_END},
      {"a random access table", clip + box("mfra", fullBox("mfro", ByteBuilder().be32(24))), 6, FILE_SOURCE_DATA_END},
      {"cut inside a header", slice(clip, 0, third + 5), 4, FILE_SOURCE_DATA_END},
      {"cut inside a 'moof'", slice(clip, 0, third + 50), 4, FILE_SOURCE_DATA_END},
      {"cut inside a sample", slice(clip, 0, clip.size() - 1), 5, FILE_SOURCE_DATA_END},
      {"no 'mfhd'", patched(clip, third + 12, ByteBuilder().text("free")), 4, FILE_SOURCE_DATA_ERROR},
      {"a run longer than its box", patched(clip, offsetOfBox(clip, "trun", 2) + 12, fromHex("00010000")), 4,
       FILE_SOURCE_DATA_ERROR},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    Client client;
    ASSERT_TRUE(client.open(row.bytes));
    // The second round starts with a seek to 0, which has to clear the end or the error. Within a
    // round, one read more must give the same status again.
    for (int round = 0; round < 2; ++round) {
      const Reading reading = client.readAll(1);
      EXPECT_EQ(reading.payloads(), std::vector(samples.begin(), samples.begin() + row.count));
      EXPECT_EQ(reading.end, row.end);
      EXPECT_EQ(client.read(1).status, row.end);
      ASSERT_TRUE(client.seek(0));
    }
  }
}

// A bad sector or a lost range of a download can leave a fragment's boxes damaged while its header still gives its
// size. Play goes on at the next fragment, with its own times, and a seek lands beyond the damage as play does.
TEST(Mp4Read, PlaysOnAtTheFragmentAfterADamagedOne) {
  const std::vector<Bytes> samples = distinctSamples(6);
  const Bytes clip = Mp4Movie{.tracks = {aacTrack(samples)}, .samplesPerFragment = 2};
  const size_t second = offsetOfBox(clip, "moof", 1);
  const size_t traf = offsetOfBox(clip, "traf", 1);
  const size_t trafSize = ByteReader(clip, traf).be32();
  // All three kinds of damage spare the header of the second 'moof', which is what lets the parser
  // step over it. The 24 bytes skipped in the last two are that header and the 16-byte 'mfhd', so
  // the whole 'traf' is overwritten, its own header included.
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"a run longer than its box", patched(clip, offsetOfBox(clip, "trun", 1) + 12, fromHex("00010000"))},
      {"zeros behind the 'mfhd'", patched(clip, second + 24, Bytes(trafSize, 0))},
      {"0xFF behind the 'mfhd'", patched(clip, second + 24, Bytes(trafSize, 0xFF))},
  };
  // Samples 2 and 3 are lost with their fragment. Sample 4 must still come at 400 ms, not at the
  // 200 ms that counting on from sample 1 would give.
  const std::vector<Sample> expected = {
      {samples[0], 0}, {samples[1], 100'000}, {samples[4], 400'000}, {samples[5], 500'000}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    // Reads of at most 7 bytes cannot fetch even an 8-byte box header at once, so finding the next
    // fragment must not depend on how the data is portioned.
    for (const size_t most : {size_t{7}, size_t{1} << 20}) {
      MemoryPort port(row.bytes, {.maxRead = most});
      Client client;
      ASSERT_TRUE(client.open(port));
      const Reading reading = client.readAll(1);
      EXPECT_EQ(reading.samples, expected) << "reads of " << most;
      EXPECT_EQ(reading.end, FILE_SOURCE_DATA_END);
    }
    Client seeking;
    ASSERT_TRUE(seeking.open(row.bytes));
    ASSERT_TRUE(seeking.seek(500));
    EXPECT_EQ(seeking.read(1).data, samples[5]);
  }
}

TEST(Mp4Read, DoesNotTakeAnAbortForTheEnd) {
  DirectFile mp4(Mp4Movie{.tracks = {aacTrack()}});
  // The abort is set before the first read, so samples are left to deliver and the result must be
  // a read failure.
  mp4->setMediaAbort();
  EXPECT_EQ(mp4.read(1), PARSER_ErrorReadFail);
}

TEST(Mp4Read, LeavesTheRateByteOfEvrcNamedInAnEsdsToTheClient) {
  // Such frames are stored without the rate byte in front that a decoder wants, and the client puts it there.
  const Bytes esds = fullBox("esds", fromHex("0315 0001 00  040D D1 15 000000 00001F40 00001F40  0601 02"));
  const Bytes frame = noise(22);
  Client client;
  ASSERT_TRUE(client.open(
      Mp4Movie{.tracks = {{.handler = "soun", .entries = {audioEntry("mp4a", esds)}, .samples = {frame, frame}}}}));
  EXPECT_EQ(client.audio().codec, FILE_SOURCE_MN_TYPE_EVRC);
  Bytes buffer(23, 0xEE);
  FileSourceSampleInfo info{};
  // The size goes in as the room and comes back as the need or the result. Starting at the stored
  // 22, the first call raises it to 23, and the second call uses that as its room.
  uint32_t size = 22;
  EXPECT_EQ(client->GetNextMediaSample(1, buffer.data(), &size, info), FILE_SOURCE_DATA_INSUFFICIENT);
  EXPECT_EQ(size, 23U) << "the room needed counts the byte left free";
  ASSERT_EQ(client->GetNextMediaSample(1, buffer.data(), &size, info), FILE_SOURCE_DATA_OK);
  EXPECT_EQ(size, 22U);
  // The frame starts at the second byte, and the first still holds the 0xEE filled in above, which
  // shows that the parser does not touch it.
  EXPECT_EQ(buffer, fromHex("EE") + frame);
}

TEST(Mp4Read, KeepsTwoTracksOfOneTypeApart) {
  const std::vector<Bytes> first = distinctSamples(9, 1);
  const std::vector<Bytes> second = distinctSamples(5, 2);
  const Bytes clip = Mp4Movie{.tracks = {aacTrack(first), aacTrack(second)}, .samplesPerFragment = 2};
  Client client;
  ASSERT_TRUE(client.open(clip));
  // Five samples end in the middle of the first track's third fragment. Reading the second track
  // to its end must not move that place, so the first track goes on with its sixth sample.
  EXPECT_EQ(client.readAll(1, 5).payloads(), std::vector(first.begin(), first.begin() + 5));
  EXPECT_EQ(client.readAll(2).payloads(), second);
  EXPECT_EQ(client.readAll(1).payloads(), std::vector(first.begin() + 5, first.end()));

  ASSERT_TRUE(client.open(clip, FILE_SOURCE_DASH_MP4));
  client.readAll(1, 3);
  // Three samples take the first track into the second fragment. The second track then starts
  // there too, without its two samples from the first fragment.
  EXPECT_EQ(client.readAll(2).payloads(), std::vector(second.begin() + 2, second.end())) << "a stream is joined";
}

TEST(Mp4Read, FragmentsKeepTheEditOfTheirTrack) {
  // Samples of 100 ms in fragments of two; the first edit is empty when it delays the track.
  const struct {
    // Each edit list is an entry count, then a duration, a media time and a rate for each entry.
    // An empty edit of 300 delays the video by 300 ms, and a media time of 100 moves it 100 ms
    // earlier. The audio has no edits and must stay at 0.
    const char* what;
    Bytes edits;
    std::vector<int64_t> videoMs;
  } cases[] = {
      {"a delay",
       ByteBuilder().be32(2).be32(300).be32(-1).be32(0x10000).be32(600).be32(0).be32(0x10000),
       {300, 400, 500, 600, 700, 800}},
      {"a media time", ByteBuilder().be32(1).be32(0).be32(100).be32(0x10000), {-100, 0, 100, 200, 300, 400}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    Mp4Track video = avcTrack(distinctSamples(6));
    video.trackBoxes = box("edts", fullBox("elst", row.edits));
    Client client;
    ASSERT_TRUE(client.open(Mp4Movie{.tracks = {video, aacTrack(distinctSamples(6, 2))}, .samplesPerFragment = 2}));
    std::vector<int64_t> videoMs;
    for (const int64_t us : client.readAll(1).timesUs()) videoMs.push_back(us / 1000);
    ASSERT_EQ(videoMs.size(), row.videoMs.size());
    // A time before the start is the client's to show or not.
    EXPECT_TRUE(std::equal(videoMs.begin() + 1, videoMs.end(), row.videoMs.begin() + 1))
        << ::testing::PrintToString(videoMs);
    EXPECT_EQ(client.readAll(2).timesUs(), (std::vector<int64_t>{0, 100'000, 200'000, 300'000, 400'000, 500'000}));

    // Seek targets are in edited time as well: with the delay, 700 ms means the fifth sample,
    // whose own time is 400 ms.
    ASSERT_TRUE(client.seek(row.videoMs[4], FS_SEEK_DEFAULT, 0, false));
    EXPECT_EQ(nextMs(client, 1), row.videoMs[4]);
  }
}

TEST(Mp4Read, FormatBlockAndSamplesDecodeToTheClipsFrames) {
  for (const std::string codec : {"h264", "hevc"}) {
    const std::string path =
        makeClip(codec + ".mp4", std::string("ffmpeg $PICTURE ") + (codec == "h264" ? "$H264" : "$HEVC") + " $OUT");
    Client client;
    ASSERT_TRUE(client.openFile(path));
    // The format block in front gives the decoder its parameter sets, so the joined samples form a
    // raw stream that plays without the container.
    const std::string stream = writeClip("stream." + codec, client.formatBlock(1) + client.readAll(1).joined());
    const auto frames = [](const std::string& input) {
      // Only the hash that ends each line is kept, since the times beside it may differ between a
      // raw stream and a clip. The second pattern drops header lines, whose endings are shorter
      // than 32 digits. Passing frames through keeps ffmpeg from dropping or doubling any.
      return clipBytes("frames", "ffmpeg -i '" + input +
                                     "' -vsync passthrough -f framemd5 - | grep -o '[0-9a-f]*$' | "
                                     "grep '.\\{32\\}' > $OUT");
    };
    // Each of the 150 frames gives 32 digits and a line break, which rules out two outputs that
    // agree because both are empty.
    EXPECT_EQ(frames(path).size(), 150U * 33);
    EXPECT_EQ(frames(stream), frames(path)) << codec;
  }
}

}  // namespace
}  // namespace sarn::test
