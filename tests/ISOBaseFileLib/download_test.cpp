// Clips that are still arriving.
#include "fixtures.h"

namespace sarn::test {
namespace {

// Fifty samples of 100 ms and 20 bytes, which end the file.
Bytes plainClip() { return Mp4Movie{.tracks = {aacTrack(distinctSamples(50))}}; }
// Samples count from 0 here, so sample 10 begins 40 * 20 = 800 bytes before the end.
size_t offsetOfSample(size_t number) { return plainClip().size() - 20 * (50 - number); }

TEST(Mp4Download, OpensWhenTheHeaderIsWholeAndFailsWhenItCannotBe) {
  const Bytes clip = plainClip();
  // The patches keep the clip's length, so this one cut suits each row. An offset of + 4 replaces
  // a box's type, as for 'moov' below, while the box's own offset replaces its size.
  const size_t insideMovie = offsetOfBox(clip, "stco");
  const Bytes withoutMovie = patched(clip, offsetOfBox(clip, "moov") + 4, ByteBuilder().text("free"));
  const Bytes damaged = patched(clip, offsetOfBox(clip, "tkhd"), fromHex("7FFFFFFF"));
  const struct {
    const char* what;
    const Bytes& bytes;
    bool breaksOff;
    SourceCallbackStatus outcome;
  } cases[] = {
      {"sound", clip, false, OPEN_COMPLETE},
      {"broken off", clip, true, OPEN_FAIL},
      {"without a movie", withoutMovie, false, OPEN_FAIL},
      {"damaged", damaged, false, OPEN_FAIL},
  };
  for (const auto& row : cases) {
    for (const bool knownLength : {true, false}) {
      SCOPED_TRACE(row.what);
      MemoryPort port(row.bytes, {.arrived = insideMovie, .knownLength = knownLength});
      Client client;
      // Opening again while nothing new has arrived must report the same underrun, not a failure.
      for (int attempt = 0; attempt < 2; ++attempt) {
        client.open(port, FILE_SOURCE_MPEG4);
        EXPECT_EQ(client.outcome(), OPEN_UNDERRUN);
      }
      row.breaksOff ? port.endData() : static_cast<void>(port.advance());
      client.open(port, FILE_SOURCE_MPEG4);
      EXPECT_EQ(client.outcome(), row.outcome);
    }
  }
}

TEST(Mp4Download, OpensADashClipWithItsFirstFragment) {
  const Bytes clip = Mp4Movie{.tracks = {aacTrack(distinctSamples(4))}, .samplesPerFragment = 2};
  const Bytes withoutTracks = patched(clip, offsetOfBox(clip, "trak") + 4, ByteBuilder().text("free"));
  for (const auto& [bytes, outcome] : {std::pair(clip, OPEN_COMPLETE), {withoutTracks, OPEN_FAIL}}) {
    // The movie box is whole at this point, but the first 'moof' box is not, and with the DASH
    // hint the open waits for it.
    MemoryPort port(bytes, {.arrived = offsetOfBox(clip, "traf")});
    Client client;
    client.open(port, FILE_SOURCE_DASH_MP4);
    EXPECT_EQ(client.outcome(), OPEN_UNDERRUN);
    port.advance();
    client.open(port, FILE_SOURCE_DASH_MP4);
    EXPECT_EQ(client.outcome(), outcome);
  }
}

TEST(Mp4Download, TellsHowFarItCanPlay) {
  // Ten samples are whole and the eleventh lacks its last byte, so it does not count until
  // advance(1) below.
  MemoryPort port(plainClip(), {.arrived = offsetOfSample(10) + 19});
  Client client;
  ASSERT_TRUE(client.open(port, FILE_SOURCE_MPEG4));
  const auto bufferedMs = [&](int64_t offset) {
    uint64_t duration = 0;
    EXPECT_EQ(client->GetBufferedDuration(1, offset, &duration), FILE_SOURCE_SUCCESS);
    return duration;
  };
  // An offset is answered with the time of the sample that begins there, whether or not it has
  // arrived; -1 asks how far the data reaches.
  EXPECT_EQ(bufferedMs(offsetOfSample(40)), 4000U);
  EXPECT_EQ(bufferedMs(offsetOfSample(20)), 2000U) << "an offset that has fallen before any read";
  EXPECT_EQ(bufferedMs(-1), 1000U);
  const Reading arrived = client.readAll(1);
  EXPECT_EQ(arrived.samples.size(), 10U);
  EXPECT_EQ(arrived.end, FILE_SOURCE_DATA_UNDERRUN);
  port.advance(1);
  EXPECT_EQ(bufferedMs(-1), 1100U);
  EXPECT_EQ(bufferedMs(offsetOfSample(40)), 4000U);
  EXPECT_EQ(bufferedMs(offsetOfSample(20)), 2000U) << "an offset that has fallen";
  port.advance();
  // With 11 whole samples the answer was the start of the next one, 1100. Now that all have
  // arrived it is the start of the last, 49 * 100.
  EXPECT_EQ(bufferedMs(-1), 4900U);
}

TEST(Mp4Download, CountsTheFragmentsThatHaveArrived) {
  const std::vector<Bytes> samples = distinctSamples(20);
  const Bytes clip = Mp4Movie{.tracks = {aacTrack(samples)}, .samplesPerFragment = 4};
  MemoryPort port(clip, {.arrived = offsetOfBox(clip, "moof", 3) + 10});
  Client client;
  ASSERT_TRUE(client.open(port, FILE_SOURCE_MPEG4));
  EXPECT_EQ(nextMs(client, 1), 0);
  uint64_t duration = 0;
  EXPECT_EQ(client->GetBufferedDuration(1, -1, &duration), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(duration, 1200U) << "three fragments of four samples";
  EXPECT_EQ(client.readAll(1).payloads(), std::vector(samples.begin() + 1, samples.begin() + 12));
  port.advance();
  EXPECT_EQ(client->GetBufferedDuration(1, -1, &duration), FILE_SOURCE_SUCCESS);
  // In a fragmented clip the last sample's duration counts as well: 20 * 100.
  EXPECT_EQ(duration, 2000U);
  EXPECT_EQ(client.readAll(1).payloads(), std::vector(samples.begin() + 12, samples.end()));
}

TEST(Mp4Download, CanPlayUpToWhatHasArrived) {
  // The data ends exactly where sample 10 begins, at 1000 ms, so one millisecond more is refused.
  // Once the clip is complete, even a time far behind its end is accepted.
  DirectFile mp4(plainClip(), {.arrived = offsetOfSample(10)});
  EXPECT_TRUE(mp4->CanPlayTracks(1000));
  EXPECT_FALSE(mp4->CanPlayTracks(1001));
  mp4.port.advance();
  EXPECT_TRUE(mp4->CanPlayTracks(99'000));
}

TEST(Mp4Download, AnOffsetForATimeMovesNothing) {
  Client client;
  ASSERT_TRUE(client.open(plainClip()));
  client.readAll(1, 3);
  bool failed = true;
  EXPECT_EQ(client->GetLastRetrievedSampleOffset(1, &failed), offsetOfSample(2));
  uint64_t offset = 0;
  ASSERT_TRUE(client->GetOffsetForTime(3020, &offset));
  // 3020 ms falls into sample 30, and the offset given lies two bytes before it. The position and
  // the next sample still follow from the three reads above, samples 0 to 2.
  EXPECT_EQ(offset, offsetOfSample(30) - 2);
  EXPECT_EQ(client->GetMediaCurrentPosition(1), 200'000U);
  EXPECT_EQ(nextMs(client, 1), 300);
}

TEST(Mp4Download, AnOffsetForATimeIsThatOfTheKeyFrameThatTheSeekTakes) {
  // Key frames at 0, 300 and 700 ms.
  Mp4Track video = avcTrack(distinctSamples(10));
  video.tableBoxes = fullBox("stss", ByteBuilder().be32(3).be32(1).be32(4).be32(8));
  const Bytes clip = Mp4Movie{.tracks = {video}};
  Client client;
  ASSERT_TRUE(client.open(clip));
  uint64_t offset = 0;
  // The key frame at 700 ms is nearer to 520, yet the one before the target is taken, sample 3 at
  // 300 ms. The seek below must agree, or a player would fetch from the wrong place.
  ASSERT_TRUE(client->GetOffsetForTime(520, &offset));
  EXPECT_EQ(offset, clip.size() - 20 * (10 - 3) - 2);
  ASSERT_TRUE(client.seek(520));
  EXPECT_EQ(nextMs(client, 1), 300);
}

TEST(Mp4Download, WaitsAtAFragmentThatHasNotArrived) {
  const std::vector<Bytes> samples = distinctSamples(20);
  const Bytes clip = Mp4Movie{.tracks = {aacTrack(samples)}, .samplesPerFragment = 4};
  const size_t third = offsetOfBox(clip, "moof", 2);
  // Samples 0 to 7 have arrived, and 1500 ms lies in the fourth fragment. With the DASH hint, data
  // that stops between two fragments gives SEEK_FRAGMENT, while 30 bytes of the next one turn that
  // into an underrun.
  const struct {
    FileSourceFileFormat hint;
    size_t arrived;
    SourceCallbackStatus seekOutcome;
  } cases[] = {
      {FILE_SOURCE_MPEG4, third, FILE_SOURCE_SEEK_UNDERRUN},
      {FILE_SOURCE_DASH_MP4, third, FILE_SOURCE_SEEK_FRAGMENT},
      {FILE_SOURCE_DASH_MP4, third + 30, FILE_SOURCE_SEEK_UNDERRUN},
  };
  for (const auto& row : cases) {
    MemoryPort port(clip, {.arrived = row.arrived, .knownLength = false, .streaming = true});
    Client client;
    ASSERT_TRUE(client.open(port, row.hint));
    client.seek(1500);
    EXPECT_EQ(client.outcome(), row.seekOutcome);
    // The seek that failed must not have moved the track: reading starts at sample 0.
    const Reading arrived = client.readAll(1);
    EXPECT_EQ(arrived.payloads(), std::vector(samples.begin(), samples.begin() + 8));
    EXPECT_EQ(arrived.end, FILE_SOURCE_DATA_FRAGMENT);
    port.advance();
    EXPECT_EQ(client.readAll(1).payloads(), std::vector(samples.begin() + 8, samples.end()));
  }
}

// Each track has fragments of its own, so a seek may find the video's fragment there and the audio's not yet.
TEST(Mp4Download, ASeekWaitsForTheFragmentOfEveryTrack) {
  const Bytes clip = clipBytes("separate-moof.mp4",
                               "ffmpeg $PICTURE $TONE $H264 -c:a aac -frag_duration 400000 "
                               "-movflags empty_moov+separate_moof $OUT");
  constexpr int64_t kTargetMs = 3600;
  // Seeks in the complete clip first, to learn which bytes each track delivers from there. Each
  // interrupted download below is held against them.
  Client byName;
  ASSERT_TRUE(byName.open(clip) && byName.seek(kTargetMs));
  const std::vector<uint32_t> ids = {byName.video().id, byName.audio().id};
  std::vector<Bytes> landed;
  for (const uint32_t id : ids) landed.push_back(byName.readAll(id).joined());

  const Bytes moof = ByteBuilder().text("moof");
  size_t waited = 0;
  // Ends the data at the start of each 'moof' box in turn, four bytes before its type. Searching
  // on from at + 1 keeps the same match from being found again.
  for (auto at = std::search(clip.begin(), clip.end(), moof.begin(), moof.end()); at != clip.end();
       at = std::search(at + 1, clip.end(), moof.begin(), moof.end())) {
    const size_t arrived = at - clip.begin() - 4;
    SCOPED_TRACE("up to " + std::to_string(arrived));
    MemoryPort port(clip, {.arrived = arrived});
    Client client;
    if (!client.open(port, FILE_SOURCE_MPEG4)) {
      EXPECT_EQ(client.outcome(), OPEN_UNDERRUN) << "the open waits for the first fragment";
      continue;
    }
    if (!client.seek(kTargetMs)) {
      EXPECT_EQ(client.outcome(), FILE_SOURCE_SEEK_UNDERRUN);
      ++waited;
      port.advance();
      ASSERT_TRUE(client.seek(kTargetMs));
    }
    // Where the seek succeeded at once, the rest of the clip arrives only now, and both tracks are
    // read to their end.
    port.advance();
    for (size_t n = 0; n < ids.size(); ++n) EXPECT_TRUE(client.readAll(ids[n]).joined() == landed[n]) << ids[n];
  }
  // If no cut had made the seek wait, the loop would have shown nothing about waiting.
  EXPECT_GT(waited, 0U);
}

}  // namespace
}  // namespace sarn::test
