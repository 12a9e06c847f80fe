/*
 * Checks the samples that come out of a clip: their bytes, times, sync flags and side data. Most
 * tests build a small clip in memory from elements, open it with a Client and compare what it
 * reads with values worked out by hand; one damages a clip made by ffmpeg and takes its
 * expectations from ffprobe. Tables of cases hold the variants, and a read with a buffer that is
 * too small serves to learn a sample's size. The last part builds a live recording and hands it to
 * the Playback suite.
 */
#include <algorithm>
#include <bit>
#include <span>

#include "builder.h"

namespace sarn::test::mkv {
namespace {

const Bytes kFrame = fromHex("a1 a2 a3");

// The mode has to be set before the first read. EXPECT_TRUE stands here because ASSERT_TRUE cannot
// be used in a function that returns a value.
Reading readSingleFrames(const Bytes& file) {
  Client client;
  EXPECT_TRUE(client.open(file) && client.setMode(1, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME));
  return client.readAll(1);
}

TEST(MatroskaSamples, EveryLacingGivesFramesOrOneSampleWithEachStrippedHeader) {
  const struct {
    uint8_t lacing;
    // The lace header: the number of frames less one, then the sizes except the last, which is
    // whatever remains. Xiph adds up bytes until one is below 255: ff ff 05 is 515, and ff 00 is
    // 255. EBML codes the first size plainly and then signed differences: 82 is 2, c1 is 65 - 63 =
    // +2 and gives 4, and the seven bytes from 02 are -1 and give 3.
    Bytes coded;
    std::vector<size_t> sizes;
  } cases[] = {
      {kXiph, fromHex("02 ffff05 ff00"), {515, 255, 7}},
      {kEbml, fromHex("03 82 c1 02fffffffffffe"), {2, 4, 3, 9}},
      {kFixed, fromHex("02"), {5, 5, 5}},
      {kXiph, ByteBuilder().u8(255).fill(255, 1), std::vector<size_t>(256, 1)},
  };
  // The AC-3 sync word, which the track declares as stripped from every frame.
  const Bytes head = fromHex("0b77");
  for (const auto& [lacing, coded, sizes] : cases) {
    Reading stored;
    Reading restored;
    for (uint32_t n = 0; n < sizes.size(); ++n) {
      stored.samples.push_back({noise(sizes[n], n + 1)});
      // The block is at 10 ms, and an AC-3 frame of 1536 samples lasts 32 ms at 48 kHz, so the
      // third frame is due at 74 ms.
      restored.samples.push_back({head + noise(sizes[n], n + 1), 10'000 + n * 32'000});
    }
    const Bytes file = simpleClip(audio(1, "A_AC3", stripped(head)), block(1, 10, coded + stored.joined(), lacing));
    EXPECT_EQ(readSingleFrames(file).samples, restored.samples);

    Client client;
    ASSERT_TRUE(client.open(file));
    // One byte is too little room, so the read only tells the size, with the header counted once
    // for each frame: 515 + 255 + 7 + 3 * 2 = 783 in the first case. The sample must still be
    // there for the next line.
    EXPECT_EQ(client.readOnce(1, 1).size, restored.joined().size());
    EXPECT_THAT(client.readAll(1).samples, ElementsAre(Sample{restored.joined(), 10'000}));
    // Back to the start, since the read above used up the only block. In this mode the frames stay
    // joined but come as stored.
    ASSERT_TRUE(client.seek(0) && client.setMode(1, FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER));
    EXPECT_THAT(client.readAll(1).payloads(), ElementsAre(stored.joined()));
  }
}

TEST(MatroskaSamples, LacedFramesAreTimedByTheTrackOrTheCodec) {
  // Read as E-AC-3, the last byte says 48 kHz and two blocks of 256 samples: 512 / 48,000 s is
  // 10,666 us. The other codecs find no header of theirs in these bytes.
  const Bytes twoBlocksOfEac3 = fromHex("0b77 0000 10");
  const auto at = [](double rate) { return element(0xE1, real(0xB5, rate)); };
  const struct {
    Bytes track;
    Bytes frame;
    // The time of the second frame, as the first is at 0. A DefaultDuration of 5,000,000 ns wins
    // over the codec's 1024 samples, which would give 21,333 us. A track without a rate counts as
    // 8000 Hz, so 1024 samples last 128,000 us. A rate of zero, or Opus, leaves both frames at the
    // same time.
    int64_t duration;
  } cases[] = {
      {audio(1, "A_AAC/MPEG4/LC"), twoBlocksOfEac3, 21'333},
      {audio(1, "A_EAC3"), twoBlocksOfEac3, 10'666},
      {audio(1, "A_OPUS"), twoBlocksOfEac3, 0},
      {audio(1, "A_AAC", number(0x23E383, 5'000'000)), twoBlocksOfEac3, 5000},
      {entry(1, "A_AAC", element(0xE1, real(0xB5, 0) + real(0x78B5, 48'000))), twoBlocksOfEac3, 0},
      {entry(1, "A_AAC", {}), twoBlocksOfEac3, 128'000},
      // MPEG audio by its frame header: 1152 samples for MPEG-1 Layers II and III, 576 for Layer III of MPEG-2 and
      // MPEG-2.5. Without a header, by the layer and the rate.
      {audio(1, "A_MPEG/L3"), fromHex("FFFB9444"), 24'000},
      {entry(1, "A_MPEG/L3", at(24'000)), fromHex("FFF344C0"), 24'000},
      {entry(1, "A_MPEG/L3", at(8000)), fromHex("FFE318C0"), 72'000},
      {audio(1, "A_MPEG/L2"), fromHex("FFFD9444"), 24'000},
      {audio(1, "A_MPEG/L3"), twoBlocksOfEac3, 24'000},
      {entry(1, "A_MPEG/L3", at(22'050)), twoBlocksOfEac3, 26'122},
      {audio(1, "A_MPEG/L3", stripped(fromHex("FFFB"))), fromHex("9444"), 24'000},
  };
  for (const auto& [track, frame, duration] : cases) {
    // The leading 1 means two frames, and fixed lacing splits the rest into equal halves.
    const Bytes laced = block(1, 0, Bytes{1} + frame + frame, kFixed);
    EXPECT_THAT(readSingleFrames(simpleClip(track, laced)).timesUs(), ElementsAre(0, duration));
  }
  // A header handed out without its stripped bytes is read with them.
  const Bytes track = entry(1, "A_MPEG/L3", at(24'000) + stripped(fromHex("FFF3")));
  Client client;
  ASSERT_TRUE(client.open(simpleClip(track, block(1, 0, fromHex("01 44C0 44C0"), kFixed))));
  // The second mode adds to the first: two times are expected below, so the frames still come
  // singly.
  ASSERT_TRUE(client.setMode(1, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME) &&
              client.setMode(1, FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER));
  // The stripped FFF3 and the stored 44C0 make up the header FFF344C0 of the table: 576 samples at
  // 24 kHz.
  EXPECT_THAT(client.readAll(1).timesUs(), ElementsAre(0, 24'000));
}

TEST(MatroskaSamples, FramesComeInTheFormThatADecoderTakes) {
  // The low two bits of fd are 1, so a NAL unit's length takes two bytes.
  const Bytes avcC = codecPrivate(fromHex("01 42 00 1e fd e1 0001 67 01 0001 68"));
  // Here the length size is in the byte ff, whose low bits of 3 mean four bytes.
  const Bytes hvcC = codecPrivate(ByteBuilder().u8(1).fill(20).hex("ff 00"));
  const struct {
    Bytes track;
    const char* stored;
    // Start codes replace the lengths. The first case gets its stripped zero back before the
    // lengths are read: 0001 09, then 0002 65aa. An odd byte behind the last whole PCM sample
    // passes unswapped.
    const char* delivered;
  } cases[] = {
      {video(1, "V_MPEG4/ISO/AVC", avcC + stripped({0})), "01 09 0002 65aa", "00000001 09 00000001 65aa"},
      {video(1, "V_MPEGH/ISO/HEVC", hvcC), "00000002 2601", "00000001 2601"},
      {video(1, "V_MPEG2", stripped({0, 0, 1})), "b3 aa", "000001 b3 aa"},
      {audio(1, "A_PCM/INT/BIG", {}, number(0x6264, 16)), "0102 0304 05", "0201 0403 05"},
      {audio(1, "A_PCM/INT/BIG", {}, number(0x6264, 32)), "01020304", "04030201"},
  };
  for (const auto& [track, stored, delivered] : cases) {
    Client client;
    ASSERT_TRUE(client.open(simpleClip(track, block(1, 0, fromHex(stored)))));
    // The size reported must be that of the converted sample, because the next read offers exactly
    // that much: the first case stores 6 bytes and delivers 11.
    const Read refused = client.readOnce(1, 1);
    EXPECT_EQ(refused.status, FILE_SOURCE_DATA_INSUFFICIENT);
    EXPECT_EQ(client.readOnce(1, refused.size).data, fromHex(delivered));
  }
}

TEST(MatroskaSamples, TimesKeepTheirSignAndOnlyUnreferencedGroupsAreSync) {
  const Bytes referenceToZero = element(0xFB, {static_cast<uint8_t>(-40)});
  // The block comes before the Timecode that it is timed by: 100 + 5 = 105 ms.
  const Bytes lateTimecode = element(kCluster, block(1, 5, kFrame) + number(0xE7, 100));
  // In the cluster of 40 ms, -50 would give -10 ms and is delivered as 0, while -16 gives 24 ms.
  // The group of track 2, which the clip does not declare, must not show up among the samples.
  const Bytes blocks = block(1, -50, kFrame) + block(1, -16, kFrame, 0) + group(1, 0, kFrame, referenceToZero) +
                       group(2, 0, kFrame, referenceToZero) + group(1, 8, kFrame);
  Client client;
  ASSERT_TRUE(client.open(clip(info() + tracks(video(1, "V_VP8")) + cluster(40, blocks) + lateTimecode)));
  EXPECT_THAT(client.readAll(1, 4).samples, ElementsAre(Sample{kFrame, 0, true}, Sample{kFrame, 24'000, false},
                                                        Sample{kFrame, 40'000, false}, Sample{kFrame, 48'000, true}));
  const Read last = client.read(1);
  EXPECT_EQ(last.timeUs, 105'000);
  // Measured from the sample before it: 105 - 48 = 57 ms.
  EXPECT_EQ(last.info.delta, 57'000U);
}

TEST(MatroskaSamples, DamagedHeadersCostTheirClusterAndDamagedBlocksThemselves) {
  const Bytes sound = block(1, 0, fromHex("00000001 65"));
  const Bytes later = cluster(100, block(1, 0, fromHex("00000001 41")));
  // Timed like the block in the later cluster, so that one check of 100 ms serves the cases that
  // lose a cluster and those that lose a block.
  const Bytes sameCluster = block(1, 100, fromHex("00000001 41"));
  // ff gives lengths of four bytes, and e0 00 lists no parameter sets.
  const Bytes first = info() + tracks(video(1, "V_MPEG4/ISO/AVC", codecPrivate(fromHex("01 42 00 1e ff e0 00"))));
  const auto inCluster = [&](const Bytes& more) { return cluster(0, sound + more); };
  const struct {
    const char* name;
    Bytes clusters;
    // What the second read returns; the first always gets the sound block. Xiph's 09 claims nine
    // bytes where one is left, EBML's 80 takes 63 from a size of 1, and the NAL unit claims 0x900
    // bytes.
    FileSourceMediaStatus next;
  } cases[] = {
      {"shorter than its header", inCluster(element(0xA3, fromHex("81 00"))) + later, FILE_SOURCE_DATA_OK},
      {"beyond its cluster", inCluster(header(0xA3, 9)) + Bytes(9) + later, FILE_SOURCE_DATA_OK},
      {"zeros for an ID", inCluster(Bytes(4)) + later, FILE_SOURCE_DATA_OK},
      // A group whose other children are damaged cannot tell whether its Block is a key frame.
      {"zeros in a group", inCluster(group(1, 50, fromHex("00000001 41"), Bytes(4))) + later, FILE_SOURCE_DATA_OK},
      // Nothing of a cluster can be timed without its Timecode.
      {"zeros for a Timecode", inCluster({}) + element(kCluster, Bytes(number(0xE7, 0).size()) + sound) + later,
       FILE_SOURCE_DATA_OK},
      {"a cluster that seems to hold the next", header(kCluster, 1 << 20) + number(0xE7, 0) + sound + later,
       FILE_SOURCE_DATA_OK},
      {"junk between clusters", inCluster({}) + fromHex("05 ff ff ff ff") + later, FILE_SOURCE_DATA_OK},
      {"junk behind", inCluster({}) + fromHex("05 ff ff ff ff"), FILE_SOURCE_DATA_END},
      // Lacing, or units, that do not add up cost their block alone.
      {"laces overrun", inCluster(block(1, 0, fromHex("01 09 aa"), kXiph) + sameCluster), FILE_SOURCE_DATA_OK},
      {"lace below zero", inCluster(block(1, 0, fromHex("02 81 80 aa"), kEbml) + sameCluster), FILE_SOURCE_DATA_OK},
      {"NAL unit overruns", inCluster(block(1, 0, fromHex("00000900 65")) + sameCluster), FILE_SOURCE_DATA_OK},
      {"cut in a huge block",
       inCluster({}) + header(kCluster, 1 << 30) + number(0xE7, 0) + header(0xA3, 1 << 29) + fromHex("81 0000 80") +
           noise(20),
       FILE_SOURCE_DATA_END},
  };
  for (const auto& [name, clusters, next] : cases) {
    Client client;
    ASSERT_TRUE(client.open(clip(first + clusters))) << name;
    EXPECT_EQ(client.readOnce(1, 64).status, FILE_SOURCE_DATA_OK) << name;
    const Read after = client.readOnce(1, 64);
    EXPECT_EQ(after.status, next) << name;
    if (next == FILE_SOURCE_DATA_OK) {
      EXPECT_EQ(after.timeUs, 100'000) << name;
    }
    // Nothing may follow, so a damaged block that was delivered after all would show here.
    EXPECT_EQ(client.readOnce(1, 64).status, next == FILE_SOURCE_DATA_OK ? FILE_SOURCE_DATA_END : next) << name;
  }
}

TEST(MatroskaSamples, BlocksComeWholeWhereverTheReadsOfAPortEnd) {
  // Reads of up to 1 to 24 bytes end the reader's window at every place in the headers of elements and blocks.
  const std::vector<Sample> video = {{noise(5, 1), 0}, {noise(7, 3), 8'000, false}, {noise(4, 5), 40'000}};
  const std::vector<Sample> sound = {{noise(3, 2), 0}, {noise(2, 4), 10'000}, {noise(6, 6), 42'000}};
  const Bytes first = block(1, 0, video[0].data) + block(2, 0, sound[0].data) + block(1, 8, video[1].data, 0) +
                      group(2, 10, sound[1].data);
  const Bytes second = block(1, 0, video[2].data) + block(2, 2, sound[2].data);
  // The call is qualified because the local vector named video hides the function.
  const Bytes file =
      clip(info() + tracks(mkv::video(1, "V_VP8") + audio(2, "A_OPUS")) + cluster(0, first) + cluster(40, second));
  for (size_t most = 1; most < 25; ++most) {
    // Each track gets a port and a client of its own, so reading one cannot bring in data for the
    // other.
    for (const auto& [track, samples] : {std::pair{1U, video}, {2U, sound}}) {
      MemoryPort port(file, {.maxRead = most});
      Client client;
      ASSERT_TRUE(client.open(port));
      EXPECT_EQ(client.readAll(track).samples, samples) << "reads of " << most << ", track " << track;
    }
  }
}

// A damaged size of a cluster costs what ffprobe loses. A damaged header of a block costs that block alone, the key
// frame that begins the third cluster, where ffprobe drops the rest of the cluster: the blocks behind it chain on to
// the cluster's end.
TEST(MatroskaSamples, ReadingGoesOnBehindADamagedHeaderAtLeastAsFarAsInFfprobe) {
  // ffmpeg begins a cluster at each key frame, with a CRC-32 of six bytes and then the Timecode.
  const Bytes whole = clipBytes("clusters.mkv", "ffmpeg $PICTURE $H264 $OUT");
  const Bytes id = fromHex("1F 43 B6 75");
  auto cluster = whole.begin();
  // Starting one byte further on steps over the ID just found, so three rounds end at the third
  // cluster.
  for (int count = 0; count < 3; ++count) cluster = std::search(cluster + 1, whole.end(), id.begin(), id.end());
  const auto at = static_cast<size_t>(cluster - whole.begin());
  // The leading zeros of a size's first byte, plus one, give its length: 0x01 means eight bytes,
  // which would put the Timecode at 4 + 8 + 6 = 18 bytes into the cluster.
  const size_t timecode = at + id.size() + std::countl_zero(whole[at + id.size()]) + 1 + 6;
  // Two bytes for the Timecode's ID and size, then its value, whose length is the size byte
  // without its marker bit.
  const size_t block = timecode + 2 + (whole[timecode + 1] & 0x7F);
  // Guards the layout assumed above; otherwise the damage would hit some other byte.
  ASSERT_EQ(whole[block], 0xA3);
  std::vector<int64_t> withoutKeyFrame;
  int keyFrames = 0;
  const ExpectedClip clean = probeClip(writeClip("clusters.mkv", whole));
  for (const Sample& sample : clean.tracks[0].samples) {
    // Only sync samples reach the counter, and the third is the one left out, as it opens the
    // third cluster.
    if (!sample.sync || ++keyFrames != 3) withoutKeyFrame.push_back(sample.timeUs);
  }
  // As the first byte of a size, 0x01 announces eight bytes, so bytes that belonged to the content
  // are read as part of the size.
  for (const auto& [name, offset, value] : {std::tuple{"the cluster's size", at + id.size(), 0x01},
                                            {"a block's ID", block, 0x00},
                                            {"a block's size", block + 1, 0x01}}) {
    Bytes damaged = whole;
    damaged[offset] = static_cast<uint8_t>(value);
    const std::string path = writeClip(std::string("damaged-") + std::to_string(offset) + ".mkv", damaged);
    std::vector<int64_t> expected = withoutKeyFrame;
    // Only for the cluster's size is the damaged file itself probed; the block cases keep the list
    // made from the whole clip.
    if (offset == at + id.size()) {
      const ExpectedClip probed = probeClip(path);
      expected.clear();
      for (const Sample& sample : probed.tracks[0].samples) expected.push_back(sample.timeUs);
    }
    Client client;
    ASSERT_TRUE(client.openFile(path)) << name;
    EXPECT_EQ(client.readAll(client.video().id).timesUs(), expected) << name;
  }
}

TEST(MatroskaSamples, Hdr10PlusFollowsTheFramesThatCarryIt) {
  // The data goes into a BlockAdditional with a BlockAddID of 4, the ID for ITU-T T.35 metadata.
  const auto carrying = [](const Bytes& data) {
    return group(1, 0, kFrame, element(0x75A1, element(0xA6, number(0xEE, 4) + element(0xA5, data))));
  };
  const Bytes valid = fromHex("b5 003c 0001 04 00 40 1234");
  // Differs in the version byte behind the 04, which is 01 here.
  const Bytes otherVersion = fromHex("b5 003c 0001 04 01 40");
  Client client;
  ASSERT_TRUE(
      client.open(simpleClip(video(1, "V_VP9"), block(1, 0, kFrame) + carrying(valid) + carrying(otherVersion))));
  EXPECT_FALSE(client.read(1).info.extraInfoPresent);
  // The second of these frames carries the other version, which is not taken up: the valid data
  // read before it is still what the parameter returns.
  for (int n = 0; n < 2; ++n) {
    const Read frame = client.read(1);
    EXPECT_EQ(frame.data, kFrame);
    EXPECT_TRUE(frame.info.extraInfoPresent);
    Bytes got(32);
    // The size goes in as the room in the buffer and comes back as the length of the data, ten
    // bytes here.
    FileSourceExtraDataBuffer extra{.size = 32, .buffer = got.data()};
    ASSERT_EQ(client->GetStreamParameter(1, FS_IndexParamVideoExtraData, &extra), FILE_SOURCE_SUCCESS);
    EXPECT_EQ(slice(got, 0, extra.size), valid);
  }
}

TEST(MatroskaSamples, WebmEncryptionHeadersBecomeSubsamples) {
  const Bytes keyId = noise(16);
  const Bytes iv = noise(8, 2);
  const Bytes data = noise(22, 3);
  const Bytes track = video(1, "V_VP9", encoding(element(0x5035, number(0x47E1, 5) + element(0x47E2, keyId))));
  const struct {
    // The signal byte, with an IV and partition offsets where its bits call for them. Bit 0 means
    // encrypted and bit 1 partitioned. Offsets 4 and 10 cut the 22 bytes into 4 clear, 6 encrypted
    // and 12 clear. Offset 23 lies past the data, ff claims more offsets than there are bytes, and
    // a lone 4 sets a reserved bit.
    Bytes head;
    std::vector<uint32_t> runs;  // size and offset, clear and encrypted by turns; none for a corrupt frame
  } cases[] = {
      {{0}, {22, 0, 0, 0}},
      {Bytes{1} + iv, {0, 0, 22, 0}},
      {Bytes{3} + iv + fromHex("02 00000004 0000000a"), {4, 0, 6, 4, 12, 10, 0, 0}},
      {Bytes{3} + iv + fromHex("01 00000017"), {}},
      {Bytes{3} + iv + fromHex("ff"), {}},
      {{4}, {}},
  };
  Client client;
  for (const auto& [head, runs] : cases) {
    ASSERT_TRUE(client.open(simpleClip(track, block(1, 0, head + data), "webm")));
    const Read frame = client.read(1);
    ASSERT_EQ(frame.status, runs.empty() ? FILE_SOURCE_DATA_ERROR : FILE_SOURCE_DATA_OK);
    if (runs.empty()) continue;
    const FileSourceEncryptionInfo& got = frame.info.encryptionInfo;
    std::vector<uint32_t> gotRuns;
    for (const FileSourceSubsample& run : std::span(got.subsamples, got.numSubsamples)) {
      gotRuns.insert(gotRuns.end(), {run.clearBytes, run.clearOffset, run.encryptedBytes, run.encryptedOffset});
    }
    EXPECT_EQ(frame.data, data);
    EXPECT_EQ(gotRuns, runs);
    EXPECT_EQ(got.isEncrypted, head[0] & 1);
    EXPECT_EQ(Bytes(got.keyId, got.keyId + got.keyIdSize), keyId);
    // The IV of 8 bytes in the file is delivered as 16, filled up with zeros for the counter.
    EXPECT_EQ(Bytes(got.iv, got.iv + got.ivSize), got.isEncrypted ? iv + Bytes(8) : Bytes());
  }

  FileSourceDrmType type{};
  FileSourceEncryptionInfo defaults{};
  // The client still has the clip of the last case open. Its frame was corrupt, but the scheme and
  // the default key ID come from the track.
  client->GetDRMType(type);
  EXPECT_EQ(type, FILE_SOURCE_CENC_DRM);
  EXPECT_EQ(client->GetStreamParameter(1, FS_IndexParamOtherEncryptionInfo, &defaults), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(Bytes(defaults.keyId, defaults.keyId + defaults.keyIdSize), keyId);

  // The same track and frame without the webm document type: the signal byte is then ordinary data
  // and nothing counts as protected.
  ASSERT_TRUE(client.open(simpleClip(track, block(1, 0, Bytes{4} + data))));
  EXPECT_FALSE(client->IsDRMProtection());
  EXPECT_EQ(client.read(1).data, Bytes{4} + data);
}

// As a live recorder writes it: neither the Segment nor any cluster has a size.
ExpectedClip buildLiveRecording() {
  ExpectedTrack track{.sampleRate = 48'000, .channels = 1};
  Bytes file = ebmlHeader("webm") + header(kSegment, kUnknown) + info(6000) + tracks(audio(1, "A_OPUS"));
  for (uint32_t ms = 0; ms < 6000; ms += 100) {
    // An empty Tags element between two clusters. As the cluster before it has no size, only the
    // ID of an element that cannot be its child shows where it ends.
    if (ms == 3000) file = file + element(0x1254C367, {});
    if (ms % 500 == 0) file = file + header(kCluster, kUnknown) + number(0xE7, ms);
    track.samples.push_back({noise(60, ms + 1), ms * 1000});
    // Block times count from their cluster: 1300 ms is 300 in the cluster of 1000.
    file = file + block(1, static_cast<int16_t>(ms % 500), track.samples.back().data);
  }
  return {.bytes = file, .durationUs = 6'000'000, .tracks = {track}};
}

INSTANTIATE_TEST_SUITE_P(Built, Playback, Values(Clip{"live.webm", buildLiveRecording, kEveryFault}));

}  // namespace
}  // namespace sarn::test::mkv
