/*
 * Seeks in clips with one set of sample tables and in fragmented ones, mostly through the client
 * and in places on the parser directly, and checks the result by the next read. That read consumes
 * a sample, so a further check on the same track expects the one after it, 40 ms later for the
 * pictures of the common clips. Where a seek is refused, the tests read on to show that the
 * position has not moved. Video and audio keep separate positions, so one seek can be checked on
 * both.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fixtures.h"

namespace sarn::test {
namespace {

constexpr uint32_t kVideo = 1;
constexpr uint32_t kAudio = 2;
constexpr int64_t kAudioFrameMs = 128;
// This is no multiple of the 40,000 µs between pictures, so it cannot be mistaken for a position
// that a seek reported.
constexpr uint64_t kUnwritten = 12345;

Bytes plainClip() { return keyEverySecond(""); }
// Most fragments have no key frame, and most key frames lie inside one.
Bytes fragmentedClip() { return keyEverySecond("-frag_duration 280000 -movflags empty_moov"); }

// The value is filled in beforehand, so a client that has no position to tell leaves kUnwritten to
// be returned.
uint64_t seekPosition(Client& client) {
  uint64_t position = kUnwritten;
  client->GetStreamParameter(kVideo, FS_IndexParamOtherSeekPosition, &position);
  return position;
}

TEST(Mp4Seek, LandsAsTheModeSays) {
  // Key frames lie at each full second up to 5000 ms. A tie goes to the earlier one, as 1500
  // shows, and with no key frame ahead the last one is taken. The target-time mode first picks the
  // nearest picture: 1530 gives 1520, and 1990 gives 2000, itself a key frame. The accurate mode
  // takes a picture number instead, so 37 means 37 * 40 = 1480 ms, reached from the key frame at
  // 1000.
  const struct {
    FS_SEEK_MODE mode;
    int64_t target;
    int64_t landsMs;
    uint64_t positionUs = kUnwritten;
  } cases[] = {
      {FS_SEEK_DEFAULT, 1999, 1000},
      {FS_SEEK_DEFAULT, 2000, 2000},
      {FS_SEEK_PREVIOUS_SYNC, 3500, 3000},
      {FS_SEEK_NEXT_SYNC, 1001, 2000},
      {FS_SEEK_NEXT_SYNC, 5500, 5000},
      {FS_SEEK_NEXT_SYNC, 99'000, 5000},
      {FS_SEEK_CLOSEST, 1500, 1000},
      {FS_SEEK_CLOSEST, 1501, 2000},
      {FS_SEEK_PREVIOUS_SYNC_TARGET_TIME, 1530, 1000, 1'520'000},
      {FS_SEEK_PREVIOUS_SYNC_TARGET_TIME, 1990, 2000, 2'000'000},
      {FS_SEEK_ACCURATE, 37, 1000, 1'480'000},
      {FS_SEEK_ACCURATE, 50, 2000},
      {FS_SEEK_DEFAULT, 0, 0},
  };
  Client client;
  ASSERT_TRUE(client.open(plainClip()));
  for (const auto& row : cases) {
    SCOPED_TRACE("mode " + std::to_string(row.mode) + " to " + std::to_string(row.target));
    ASSERT_TRUE(client.seek(row.target, row.mode));
    // Rows that expect kUnwritten also follow rows that reported a position, so a seek without one
    // must not leave the old one standing.
    EXPECT_EQ(seekPosition(client), row.positionUs);
    EXPECT_EQ(nextMs(client, kVideo), row.landsMs);
  }
  // The pictures are numbered 0 to 149, so 150 is the first that does not exist. The last row had
  // read the picture at 0, and the refusal leaves the next one due at 40 ms.
  EXPECT_FALSE(client.seek(150, FS_SEEK_ACCURATE));
  EXPECT_EQ(nextMs(client, kVideo), 40);
}

TEST(Mp4Seek, CountsReorderedPicturesInTheOrderOfPresentation) {
  Client client;
  ASSERT_TRUE(client.open(clipBytes("reordered.mp4", "ffmpeg $PICTURE $H264 $OUT")));
  // The stored order differs from the order shown here, so a count along the sample table would
  // report other times. The 5 ms added below keep the same picture nearest, as its neighbours are
  // 40 ms away.
  for (uint64_t picture = 25; picture < 36; ++picture) {
    ASSERT_TRUE(client.seek(picture, FS_SEEK_ACCURATE));
    EXPECT_EQ(seekPosition(client), picture * 40'000);
    ASSERT_TRUE(client.seek(picture * 40 + 5, FS_SEEK_PREVIOUS_SYNC_TARGET_TIME));
    EXPECT_EQ(seekPosition(client), picture * 40'000);
  }
}

TEST(Mp4Seek, GoesTheWayOfTheClockInFragments) {
  // In the default mode the direction from the current time decides: from 0 to 3300 goes on to
  // 4000, and from 4000 to 1900 goes back to 1000. A target equal to the current time counts as
  // forward, so 1240 from 1240 gives 2000. Without the wish for a sync sample the nearest picture
  // is taken, 2520 for 2530. Each row starts where the one before it landed, so their order
  // matters.
  const struct {
    FS_SEEK_MODE mode;
    int64_t targetMs;
    bool toSync;
    int64_t landsMs;
  } cases[] = {
      {FS_SEEK_DEFAULT, 3300, true, 4000},       {FS_SEEK_DEFAULT, 1900, true, 1000},
      {FS_SEEK_PREVIOUS_SYNC, 2900, true, 2000}, {FS_SEEK_DEFAULT, 99'000, true, 5000},
      {FS_SEEK_DEFAULT, 5500, true, 5000},       {FS_SEEK_PREVIOUS_SYNC, 0, true, 0},
      {FS_SEEK_DEFAULT, 2530, false, 2520},      {FS_SEEK_PREVIOUS_SYNC, 1240, false, 1240},
      {FS_SEEK_DEFAULT, 1240, true, 2000},       {FS_SEEK_PREVIOUS_SYNC, 1000, true, 1000},
  };
  Client client;
  ASSERT_TRUE(client.open(fragmentedClip()));
  int64_t nowMs = 0;
  for (const auto& row : cases) {
    SCOPED_TRACE("mode " + std::to_string(row.mode) + " to " + std::to_string(row.targetMs));
    ASSERT_TRUE(client.seek(row.targetMs, row.mode, nowMs, row.toSync));
    // The audio goes to the target itself, not to the key frame that the video took, and lands
    // within a frame of it. Targets past the clip are capped at its length of 6000 ms.
    EXPECT_LE(std::abs(nextMs(client, kAudio) - std::min<int64_t>(row.targetMs, 6000)), kAudioFrameMs);
    EXPECT_EQ(nowMs = nextMs(client, kVideo), row.landsMs);
  }
}

TEST(Mp4Seek, MeetsReorderedPicturesAsAWalkFromTheCurrentOneWould) {
  Client client;
  ASSERT_TRUE(client.open(
      clipBytes("reordered.fmp4", "ffmpeg $PICTURE $H264 -frag_duration 700000 -movflags empty_moov -f mp4 $OUT")));
  const std::vector<int64_t> timesUs = client.readAll(kVideo).timesUs();
  // The model for the expected result, over times in stored order. Backwards it stops at the first
  // time not above the target, and unless that is an exact hit takes the sample passed just
  // before. Forwards it stops at the first time not below the target and takes the sample before
  // it if that is nearer. With stored times of 0, 160 and 80 ms, going from 0 to 100 gives 160, as
  // the walk stops before it meets 80.
  const auto walk = [&](size_t at, int64_t targetUs) {
    if (timesUs[at] > targetUs) {
      while (timesUs[at] > targetUs) --at;
      return timesUs[at] == targetUs ? at : at + 1;
    }
    while (timesUs[at] < targetUs) ++at;
    return targetUs - timesUs[at - 1] < timesUs[at] - targetUs ? at - 1 : at;
  };
  // Reading the whole track has left playback at its last sample, so the model starts there too.
  size_t current = timesUs.size() - 1;
  for (int64_t step = 1; step <= 200; ++step) {
    // The targets jump about between 200 and 5690 ms in steps of 10: 2530, 4860, 1690 and so on.
    // They keep clear of both ends of the clip, which the walk relies on, as it checks no bounds.
    const int64_t targetMs = 200 + step * 233 % 550 * 10;
    current = walk(current, targetMs * 1000);
    ASSERT_TRUE(client.seek(targetMs, FS_SEEK_DEFAULT, -1, false));
    ASSERT_EQ(client.read(kVideo).timeUs, timesUs[current]) << "to " << targetMs;
  }
}

TEST(Mp4Seek, CountsSyncSamplesFromTheCurrentOne) {
  for (const Bytes& clip : {plainClip(), fragmentedClip()}) {
    Client client;
    ASSERT_TRUE(client.open(clip));
    // The count includes the sync sample at the start: from 0, the fourth is 3000. Backwards it
    // includes the one just read, so -2 from 3000 gives 2000.
    ASSERT_TRUE(client.seekBySyncSamples(4, 0));
    EXPECT_EQ(nextMs(client, kVideo), 3000);
    ASSERT_TRUE(client.seekBySyncSamples(-2, 3000));
    EXPECT_EQ(nextMs(client, kVideo), 2000);
    EXPECT_LE(std::abs(nextMs(client, kAudio) - 2000), kAudioFrameMs);
    // From 2000 only three sync samples lie on either side, counting 2000 itself backwards, so 5
    // and -4 are too many; INT32_MIN has no positive counterpart in 32 bits. The time due lives
    // across the loop and grows by one picture per refusal, as each check reads one.
    for (int64_t dueMs = 2040; const int tooMany : {0, 5, -4, INT32_MIN}) {
      EXPECT_FALSE(client.seekBySyncSamples(tooMany, 2000));
      EXPECT_EQ(nextMs(client, kVideo), std::exchange(dueMs, dueMs + 40));
    }
  }
}

TEST(Mp4Seek, FindsSamplesInLongTablesFromEitherSide) {
  // Tables long enough that a walk starts from a state it noted on an earlier pass rather than from their start:
  // a chunk for each sample, durations of 90 and 110 ms in turn, a sync sample in every three and shifted
  // presentation times.
  constexpr uint32_t kSamples = 160;
  // Two durations add up to 200 ms, so an odd sample starts 10 ms before its even share, and the
  // shift is added to that. Sample 3 is shown at 300 - 10 + 30 = 320 ms.
  const auto presentedMs = [](uint32_t sample) {
    return int64_t{100} * sample - 10 * (sample % 2) + 10 * (sample % 4);
  };
  ByteBuilder syncs, shifts;
  Mp4Track video = avcTrack({});
  for (uint32_t sample = 0; sample < kSamples; ++sample) {
    video.samples.push_back(ByteBuilder().sizedBe(4, noise(6, sample)));
    video.sampleDurations.push_back(sample % 2 == 0 ? 90 : 110);
    if (sample % 3 == 0) syncs.be32(sample + 1);
    shifts.be32(1).be32(10 * (sample % 4));
  }
  // Sync samples are numbered from 1, and (160 + 2) / 3 = 54 is the count of those pushed, from
  // sample 0 to sample 159.
  video.tableBoxes = fullBox("stss", ByteBuilder().be32((kSamples + 2) / 3).bytes(syncs)) +
                     fullBox("ctts", ByteBuilder().be32(kSamples).bytes(shifts));
  Client client;
  ASSERT_TRUE(client.open(Mp4Movie{.tracks = {video}}));
  // The order swings between the ends so that the tables are searched both ways, and takes in the
  // first and the last sample. The 5 ms added to the target stay below the smallest gap between
  // samples, 80 ms.
  for (const uint32_t sample : {150, 10, 121, 40, 159, 0, 92, 89, 33, 158}) {
    SCOPED_TRACE("sample " + std::to_string(sample));
    ASSERT_TRUE(client.seek(presentedMs(sample) + 5, FS_SEEK_PREVIOUS_SYNC));
    const uint32_t sync = sample - sample % 3;
    const Read landed = client.read(kVideo);
    EXPECT_EQ(landed.timeUs, presentedMs(sync) * 1000);
    EXPECT_EQ(landed.data, fromHex("00000001") + noise(6, sync));
    EXPECT_TRUE(landed.sync);
  }
}

TEST(Mp4Seek, TheLastOfTwoSeeksWins) {
  for (const Bytes& clip : {plainClip(), fragmentedClip()}) {
    Client client;
    ASSERT_TRUE(client.open(clip));
    ASSERT_TRUE(client.seek(5000) && client.seek(0));
    // Reading 25 pictures leaves playback at 960 ms, the current time that the next seek is given.
    EXPECT_EQ(client.readAll(kVideo, 25).samples.at(0).timeUs, 0);
    ASSERT_TRUE(client.seekBySyncSamples(3, 960) && client.seek(1000, FS_SEEK_PREVIOUS_SYNC));
    EXPECT_EQ(nextMs(client, kVideo), 1000);
  }
}

TEST(Mp4Seek, FindsTheCaptionOfATime) {
  const Bytes entry = sampleEntry("tx3g", Bytes(30) + box("ftab", fromHex("0001 0001 01 41")));
  const Mp4Track text{.handler = "text", .entries = {entry}, .samples = distinctSamples(8), .sampleMs = 1000};
  Client client;
  ASSERT_TRUE(client.open(Mp4Movie{.tracks = {text}, .samplesPerFragment = 3}));
  // A caption stays up until the next one, so 6900 must give the one shown since 6000, although
  // 7000 is nearer and lies ahead.
  ASSERT_TRUE(client.seek(6900));
  EXPECT_EQ(nextMs(client, 1), 6000);
  ASSERT_TRUE(client.seek(2400, FS_SEEK_PREVIOUS_SYNC));
  EXPECT_EQ(nextMs(client, 1), 2000);
}

TEST(Mp4Seek, FindsSamplesThatAreShownLongAfterTheirFragment) {
  // The flags announce a data offset (0x1), a size for each sample (0x200) and a presentation
  // shift for each (0x800), which is the order in which the run is written below.
  constexpr uint32_t kOffsetSizeAndShift = 0xA01;
  const Bytes plain = Mp4Movie{.tracks = {aacTrack()}, .samplesPerFragment = 1};
  Bytes clip = slice(plain, 0, offsetOfBox(plain, "moof"));
  for (uint32_t number = 1; number <= 4; ++number) {
    const auto moof = [&](size_t dataOffset) {
      ByteBuilder run;
      run.be32(50).be32(dataOffset);
      for (int sample = 0; sample < 50; ++sample) run.be32(1).be32(12'000);
      return box("moof", fullBox("mfhd", ByteBuilder().be32(number)) +
                             box("traf", fullBox("tfhd", ByteBuilder().be32(1)) +
                                             fullBox("trun", run, 0, kOffsetSizeAndShift)));
    };
    // The data offset counts from the start of the 'moof' to the first byte behind the 8-byte
    // 'mdat' header. A first build with 0 serves to measure the box, whose size does not depend on
    // the value.
    clip = clip + moof(moof(0).size() + 8) + box("mdat", noise(50));
  }
  Client client;
  ASSERT_TRUE(client.open(clip));
  // Each fragment covers 5 s of decoding time but is shown 12 s later. The sample for 18,000 is
  // decoded at 6000 and so lies in the second fragment, although 18,000 as a decoding time falls
  // in the fourth. Nothing is shown before 12,000, so 5000 gives the first sample.
  for (const int64_t timeMs : {18'000, 12'300, 31'000, 5000}) {
    ASSERT_TRUE(client.seek(timeMs));
    EXPECT_EQ(nextMs(client, 1), std::max<int64_t>(timeMs, 12'000));
  }
}

// A client that names the format hands over one segment at a time. A file of the brand 'dash' that holds them all,
// which ffmpeg's global_sidx writes as a DASH stream saved whole has it, is opened by its name and seeks across them.
TEST(Mp4Seek, StaysInsideADashSegmentOnlyWhereTheClientHandsThemOver) {
  const Bytes clip = keyEverySecond("-frag_duration 2500000 -movflags empty_moov+default_base_moof+dash+global_sidx");
  Client whole;
  ASSERT_TRUE(whole.open(clip));
  for (const int64_t timeMs : {4000, 1000, 5000}) {
    ASSERT_TRUE(whole.seek(timeMs));
    EXPECT_EQ(nextMs(whole, kVideo), timeMs);
  }

  Client segments;
  ASSERT_TRUE(segments.open(clip, FILE_SOURCE_DASH_MP4));
  ASSERT_TRUE(segments.seek(1500));
  EXPECT_FALSE(segments.seek(4000));
  // The refused seek leaves the earlier one in force, so the video still starts at the key frame
  // it chose.
  EXPECT_EQ(nextMs(segments, kVideo), 2000);
}

TEST(Mp4Seek, ASparseFilePast4GiBPlaysAndSeeks) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  const std::array<uint64_t, 3> offsets = {4096, 4 * kGiB - 10, 5 * kGiB};
  Mp4Track track = aacTrack(distinctSamples(offsets.size()));
  track.tableBoxes = fullBox("co64", ByteBuilder().be32(3).be64(offsets[0]).be64(offsets[1]).be64(offsets[2]));
  Bytes clip = Mp4Movie{.tracks = {track}};
  // Renaming the 32-bit chunk table to 'free' leaves 'co64' as the only source of offsets.
  clip = patched(clip, offsetOfBox(clip, "stco") + 4, ByteBuilder().text("free"));
  const Bytes brands = slice(clip, 0, offsetOfBox(clip, "moov"));
  const Bytes movie = slice(clip, brands.size(), offsetOfBox(clip, "mdat") - brands.size());
  const uint64_t dataEnd = offsets.back() + track.samples.back().size();
  const std::string path = testing::TempDir() + "sparse-" + std::to_string(getpid()) + ".mp4";

  for (const bool movieFirst : {true, false}) {
    std::ofstream out(path, std::ios::binary);
    const auto writeAt = [&](uint64_t offset, const Bytes& bytes) {
      // Seeking past the end before writing leaves a hole, so the file takes little room on a file
      // system with sparse files. The flush is needed because the client opens the file while this
      // stream is still open.
      out.seekp(static_cast<std::streamoff>(offset)) << std::string(bytes.begin(), bytes.end()) << std::flush;
    };
    const Bytes front = movieFirst ? brands + movie : brands;
    // A size of 1 announces a 64-bit size behind the type. It counts from the start of the box, so
    // it is the end of the data less what stands in front. With the movie last, the parser has to
    // jump by this size to find it.
    writeAt(0, ByteBuilder().bytes(front).be32(1).text("mdat").be64(dataEnd - front.size()));
    for (size_t i = 0; i < offsets.size(); ++i) writeAt(offsets[i], track.samples[i]);
    if (!movieFirst) writeAt(dataEnd, movie);

    Client client;
    const bool opened = client.openFile(path);
    // An opened file stays readable after its name is removed, and removing it before the
    // assertion leaves nothing behind if that fails.
    std::filesystem::remove(path);
    ASSERT_TRUE(out.good() && opened);
    const Reading all = client.readAll(1);
    EXPECT_EQ(all.payloads(), track.samples);
    EXPECT_EQ(all.end, FILE_SOURCE_DATA_END);
    for (const size_t number : {1, 0, 2}) {
      ASSERT_TRUE(client.seek(number * track.sampleMs));
      EXPECT_EQ(client.read(1).data, track.samples[number]);
      bool failed = true;
      EXPECT_EQ(client->GetLastRetrievedSampleOffset(1, &failed), offsets[number]);
    }
  }
}

TEST(Mp4Seek, NeedsNothingOfAPortOnceTheMovieIsRead) {
  const std::vector<Bytes> samples = distinctSamples(20'000);
  MemoryPort port(Mp4Movie{.tracks = {avcTrack(samples), aacTrack(samples)}});
  Client client;
  ASSERT_TRUE(client.open(port));
  const uint64_t reads = port.readCount();
  // The clip lasts 2000 s, so these seeks go near its end, its start and its middle. Only the read
  // afterwards may fetch data: 900,000 ms at 100 ms a sample is sample 9000.
  for (const int64_t timeMs : {1'999'000, 1000, 900'000}) ASSERT_TRUE(client.seek(timeMs));
  EXPECT_EQ(port.readCount(), reads);
  EXPECT_EQ(client.read(kAudio).data, samples[9000]);
}

TEST(Mp4Seek, IsDeniedOnlyByARandBox) {
  const Bytes clip = Mp4Movie{.tracks = {aacTrack()}};
  Client client;
  ASSERT_TRUE(client.open(clip));
  EXPECT_FALSE(client->IsSeekDenied());
  const Bytes denial = box("udta", box("rand", ByteBuilder().u8(1).fill(7)));
  const size_t movie = offsetOfBox(clip, "moov");
  // The box goes in ahead of the movie and pushes the sample data away from the offsets listed
  // there, so this clip serves to ask for the flag, not to read samples.
  ASSERT_TRUE(client.open(slice(clip, 0, movie) + denial + slice(clip, movie)));
  EXPECT_TRUE(client->IsSeekDenied());
}

TEST(Mp4Seek, ThePlainSearchWaitsForTheSamplesData) {
  const Bytes clip = keyEverySecond("-movflags faststart");
  DirectFile mp4(clip, {.arrived = clip.size() * 3 / 4});
  // Naming the class in the call picks its own search even if a derived class overrides it. A
  // result is turned into milliseconds and a failure into its error code, so both compare as one
  // number.
  const auto msOf = [&](uint32_t id, uint64_t timeMs, bool toSync, uint64_t nowMs) -> int64_t {
    const Mpeg4File::Track& track = *mp4->getTrackInfoForID(id);
    const auto found = mp4->Mpeg4File::getTimestampedSampleInfo(track, timeMs, toSync, nowMs);
    return found ? found->time * 1000 / track.media_timescale : int64_t{found.error()};
  };
  EXPECT_EQ(msOf(kVideo, 1200, true, 0), 2000);
  EXPECT_EQ(msOf(kVideo, 1200, true, 2000), PARSER_ErrorSeekFail) << "where playback stands";
  EXPECT_EQ(msOf(kVideo, 5900, false, 0), PARSER_ErrorDataUnderRun);
  const Mpeg4File::Track& audio = *mp4->getTrackInfoForID(kAudio);
  // The audio frames start at multiples of 1024 in the track's own units. The flag picks the side:
  // false gives the first frame at or after the time, true the last one at or before it.
  EXPECT_EQ(mp4->Mpeg4File::getSampleAtTimestamp(audio, 2049, false)->time, 3072);
  EXPECT_EQ(mp4->Mpeg4File::getSampleAtTimestamp(audio, 3071, true)->time, 2048);
}

// A download that broke off keeps the whole movie, which lists samples that the clip no longer holds.
TEST(Mp4Seek, FailsPastWhereAClipWasCutShort) {
  const Bytes clip = keyEverySecond("-movflags faststart");
  // The movie box stands in front and survives the cut, and what remains of the data reaches past
  // 2000 ms but not to 5000.
  const Bytes cut = slice(clip, 0, clip.size() * 3 / 5);
  for (const bool byName : {true, false}) {
    SCOPED_TRACE(byName ? "by name" : "through a port");
    MemoryPort port(cut);
    Client client;
    ASSERT_TRUE(byName ? client.openFile(writeClip("cut.mp4", cut)) : client.open(port));
    ASSERT_TRUE(client.seek(2000));
    EXPECT_EQ(nextMs(client, kVideo), 2000);
    for (const int64_t target : {5000, 5900}) {
      EXPECT_FALSE(client.seek(target)) << target;
      EXPECT_EQ(client.outcome(), FILE_SOURCE_SEEK_FAIL);
    }
    EXPECT_EQ(nextMs(client, kVideo), 2040) << "a failed seek moves nothing";
  }
}

TEST(Mp4Seek, ARepositionCanBeTakenBack) {
  DirectFile mp4(fragmentedClip());
  bool failed = true;
  mp4.nextMs(kVideo);
  // The count starts with the key frame at 0, so the third is at 2000. Taking the move back
  // returns to the picture after the one already read, at 40 ms.
  EXPECT_EQ(mp4->skipNSyncSamples(3, kVideo, &failed, 0), 2000U);
  mp4->resetPlaybackPos(kVideo);
  EXPECT_EQ(mp4.nextMs(kVideo), 40U);
  EXPECT_EQ(mp4->repositionAccessPoint(1, kVideo, failed, 40), 40U);
  EXPECT_TRUE(failed) << "no random access table is read";
  EXPECT_TRUE(mp4->resetMediaPlayback(kVideo));
  EXPECT_EQ(mp4.nextMs(kVideo), 0U);
  // The read just before has used up the first picture, so a further 0 can only come from this
  // second reset.
  mp4->resetPlayback();
  EXPECT_EQ(mp4.nextMs(kVideo), 0U);
}

}  // namespace
}  // namespace sarn::test
