/*
 * Tests how AAC clips in ADTS, ADIF, LOAS and raw form are recognised, timed, sought and read.
 * Helpers build the clips bit by bit around payloads with known contents, the fixture serves them
 * through a MemoryPort, and the tests compare what the client returns with what went in. Most
 * expected times follow from the frame duration kFrameUs, and expected positions from the 100-byte
 * frames of adtsFrames, whose fill byte tells one frame from the next.
 */
#include "support/id3.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

// An AAC frame holds 1024 samples: 1024 / 32,000 Hz = 32 ms.
constexpr int64_t kFrameUs = 32'000;  // at 32 kHz, index 5

// Writes the 7-byte ADTS header, whose 13-bit length counts the header too, so a payload may have
// at most 8184 bytes. No checksum is added: with crc set, the first two bytes of the payload stand
// in its place, and the caller must supply them. The header stores the number of raw blocks less
// one.
Bytes adts(const Bytes& payload, unsigned rateIndex = 5, unsigned channels = 2, bool crc = false, unsigned blocks = 1) {
  BitBuilder header;
  header.bits(15, 0x7FF8).flag(!crc).bits(2, 1).bits(4, rateIndex).bits(4, channels).bits(4, 0);
  header.bits(13, payload.size() + 7).bits(11, 0x7FF).bits(2, blocks - 1);
  return Bytes(header) + payload;
}

/// Frames of 100 bytes that are filled with their number.
Bytes adtsFrames(size_t count, size_t first = 0) {
  ByteBuilder all;
  // 93 bytes and the 7-byte header make 100. The remainder keeps the fill at 199 or less, so no
  // payload contains the 0xFF with which a sync word starts.
  for (size_t n = first; n < first + count; ++n) all.bytes(adts(Bytes(93, static_cast<uint8_t>(n % 200))));
  return all;
}

// The length field counts the payload alone, without the 3 bytes of this header, unlike the one in
// ADTS.
Bytes loas(const Bytes& payload) { return BitBuilder().bits(11, 0x2B7).bits(13, payload.size()).bytes(payload); }

/// One program, whose front elements are pairs or single channels, at 64 kbit/s.
Bytes adifHeader(unsigned rateIndex, const std::vector<bool>& pairs, unsigned lfe = 0) {
  // The file header is followed directly by its program configuration, which lists the elements:
  // {false, true, true} with one LFE gives 1 + 2 + 2 + 1 = 6 channels. The align before the
  // comment field is part of the syntax, since that field starts on a byte boundary.
  BitBuilder header;
  header.bytes(ByteBuilder().text("ADIF")).bits(4, 0).bits(23, 64'000).bits(4, 0).bits(20, 0);
  header.bits(4, 0).bits(2, 1).bits(4, rateIndex).bits(4, pairs.size()).bits(8, 0).bits(2, lfe).bits(10, 0);
  for (const bool pair : pairs) header.flag(pair).bits(4, 0);
  return header.bits(4 * lfe, 0).align().bits(8, 2).bits(16, 0x4869);
}

/// A program configuration element of 5.1: a centre channel and a pair in front, a pair behind and LFE.
Bytes surroundProgram(unsigned rateIndex) {
  // Starts with the 3-bit element id 5 and closes with the end id 7, so it forms a raw block of
  // its own that can lead a frame's payload. This is how a frame with channel configuration 0
  // tells its layout.
  BitBuilder element;
  element.bits(3, 5).bits(4, 0).bits(2, 1).bits(4, rateIndex).bits(4, 2).bits(4, 0).bits(4, 1).bits(2, 1);
  element.bits(3, 0).bits(4, 0).bits(3, 0);
  element.flag(false).bits(4, 0).flag(true).bits(4, 0).flag(true).bits(4, 1).bits(4, 0);
  return element.align().bits(8, 0).bits(3, 7).align();
}

class Aac : public testing::Test {
 protected:
  void open(const Bytes& clip, const PortOptions& options = {}) {
    // Comes before emplace, which destroys the port that served the previous clip.
    client->CloseFile();
    port.emplace(clip, options);
    ASSERT_TRUE(client.open(*port, FILE_SOURCE_AAC));
    saveSeed(slice(clip, 0, 4096), FILE_SOURCE_AAC, FILE_SOURCE_AAC);
  }

  // Call it after open, on a clip whose track exists. Samples then hold one frame each without its
  // header, so they can be compared with the payloads.
  void askForBareFrames() {
    ASSERT_TRUE(client.setMode(kTrack, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME));
    ASSERT_TRUE(client.setMode(kTrack, FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER));
  }

  void TearDown() override { client->CloseFile(); }

  static constexpr uint32_t kTrack = 1;
  // Declared before the client, so that it is destroyed after it.
  std::optional<MemoryPort> port;
  Client client;
};

TEST_F(Aac, DescribesEachFraming) {
  struct Case {
    Bytes clip;
    FileSourceAACFormat format;
    uint32_t channels;
    const char* config;
  };
  const Bytes data = Bytes(100, 7);
  // The config packs 5 bits of object type, 4 of rate index and 4 of channel configuration: 1210
  // reads as 2, 4 and 2. Configuration 7 means eight channels, and 0 leaves the count to the
  // program element, hence 1200 with six channels. The checksum case puts two bytes ahead of that
  // element.
  const Case cases[] = {
      {adts(data, 4) + adts(data, 4), FILE_SOURCE_AAC_FORMAT_ADTS, 2, "1210"},
      {adts(data, 3, 7) + adts(data, 3, 7), FILE_SOURCE_AAC_FORMAT_ADTS, 8, "11B8"},
      {adts(surroundProgram(4) + data, 4, 0) + adts(data, 4, 0), FILE_SOURCE_AAC_FORMAT_ADTS, 6, "1200"},
      {adts(Bytes(2) + surroundProgram(4) + data, 4, 0, true) + adts(data, 4, 0, true), FILE_SOURCE_AAC_FORMAT_ADTS, 6,
       "1200"},
      {adifHeader(4, {false}) + data, FILE_SOURCE_AAC_FORMAT_ADIF, 1, "1208"},
      {adifHeader(3, {false, true, true}, 1) + data, FILE_SOURCE_AAC_FORMAT_ADIF, 6, "11B0"},
      {adifHeader(1, {true}) + data, FILE_SOURCE_AAC_FORMAT_RAW, 2, "1090"},
      {ByteBuilder().text(".mp4\nLATM\n").bytes(loas(fromHex("2000 1210") + data)), FILE_SOURCE_AAC_FORMAT_LOAS, 2,
       "1210"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.config);
    open(row.clip);
    aac_codec_data codec{};
    ASSERT_TRUE(client->GetAACCodecData(kTrack, &codec));
    EXPECT_EQ(codec.aacFormat, row.format);
    EXPECT_EQ(codec.audioObjectType, 2);
    EXPECT_EQ(client.audio().info.audioTrackInfo.numChannels, row.channels);
    EXPECT_EQ(client.formatBlock(kTrack), fromHex(row.config));
    // Among these clips, just the ADTS ones accept a seek to 5 ms; a return to the start works for
    // each.
    EXPECT_EQ(client.seek(5), row.format == FILE_SOURCE_AAC_FORMAT_ADTS);
    EXPECT_TRUE(client.seek(0));
  }
}

TEST_F(Aac, RefusesUnsoundStarts) {
  const Bytes data = Bytes(100, 7);
  // In turn: no second header where the first frame ends, the reserved rate index 13, a frame of
  // 107 bytes cut at 50, the same rate index in ADIF, a refused LOAS form, and too much padding.
  // The last clip has 4097 bytes behind its tag, one more than FindsTheAudioBehindTagsAndPadding
  // expects to be skipped.
  for (const Bytes& clip : {adts(data) + data, adts(data, 13) + adts(data, 13), slice(adts(data), 0, 50),
                            adifHeader(13, {true}) + data, loas(fromHex("6000 1210") + data),
                            Bytes(8192) + adtsFrames(5), id3v2Tag(3, Bytes(9)) + Bytes(4097) + adtsFrames(5)}) {
    EXPECT_FALSE(client.open(clip, FILE_SOURCE_AAC));
    EXPECT_EQ(client.outcome(), OPEN_FAIL);
  }
}

TEST_F(Aac, FindsTheAudioBehindTagsAndPadding) {
  // The picture holds valid ADTS frames, numbered 0 to 2. The real audio is numbered from 20, so a
  // search that looked inside the tag would show up in the bytes read.
  const Bytes second =
      id3v2Tag(3, id3Text(3, "TALB", "second") + id3Frame(3, "APIC", id3Picture("image/png", adtsFrames(3))));
  for (const size_t padding : {0, 100}) {
    open(id3v2Tag(3, id3Text(3, "TIT2", "first")) + Bytes(padding) + second + Bytes(4096) + adtsFrames(9, 20) +
         id3v1Tag("", "third"));
    EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TITLE), "first");
    EXPECT_EQ(client.metadata(FILE_SOURCE_MD_ALBUM), "second");
    EXPECT_EQ(client.metadata(FILE_SOURCE_MD_ARTIST), "third");
    EXPECT_EQ(client.metadataBytes(FILE_SOURCE_MD_ALBUM_ART), Bytes()) << "only the first tag is asked";
    EXPECT_EQ(client.readAll(kTrack).joined(), adtsFrames(9, 20));
  }
}

TEST_F(Aac, FindsAdtsBehindTheTailOfACutFrame) {
  // A recording that begins inside a frame, whose bytes may look like the start of any framing.
  const Bytes frame = adts(Bytes(93, 0xEE), 4);
  // The cut pieces that carry an ADTS header use rate index 4 and the audio uses 5, so taking the
  // format from a cut piece would also give a wrong duration.
  const std::pair<const char*, Bytes> cases[] = {
      {"a byte", Bytes(1)},
      {"a frame's tail", slice(frame, 40)},
      {"a header of another stream", slice(adts(Bytes(150), 4, 1), 0, 60)},
      {"a LOAS header of a form that is refused", loas(fromHex("6000 1210") + Bytes(20))},
      {"a frame that the next one does not follow", slice(frame, 0, 50) + frame},
      {"a LOAS header behind a tag", id3v2Tag(3, id3Text(3, "TIT2", "t")) + loas(fromHex("6000 1210") + Bytes(20))},
  };
  for (const auto& [name, cut] : cases) {
    SCOPED_TRACE(name);
    open(cut + adtsFrames(9));
    EXPECT_EQ(client->GetClipDuration(), 9U * kFrameUs);
    EXPECT_EQ(client.readAll(kTrack).joined(), adtsFrames(9));
  }
}

TEST_F(Aac, StripsAdtsHeadersAndSkipsWhatIsNoFrame) {
  // The two extra bytes are the checksum's place. It is stripped with the header, so frame(1, 10)
  // must come back as 10 bytes.
  const auto frame = [](uint8_t fill, size_t size) { return adts(Bytes(size + 2, fill), 5, 2, true); };
  // Its length field says 8, but a header with a checksum takes 9 bytes.
  const Bytes shorterThanItsHeader = adts(Bytes(1), 5, 2, true);
  open(frame(1, 10) + frame(2, 20) + shorterThanItsHeader + adts(Bytes(30), 4, 2, true) + Bytes(8000) + frame(3, 5000));
  askForBareFrames();
  const Reading reading = client.readAll(kTrack);
  EXPECT_EQ(reading.payloads(), (std::vector{Bytes(10, 1), Bytes(20, 2), Bytes(5000, 3)}));
  // What is skipped takes no time: the third frame starts at 64 ms despite the short frame, the
  // frame of another rate and the 8000 zero bytes before it.
  EXPECT_EQ(reading.timesUs(), (std::vector<int64_t>{0, kFrameUs, 2 * kFrameUs}));
  EXPECT_EQ(client->GetClipDuration(), 3U * kFrameUs);
}

TEST_F(Aac, EndsAdifAndLoasBeforeTrailingTags) {
  const Bytes tags = id3v2Tag(4, id3Text(4, "TIT2", "t"), 0x10) + id3v1Tag("t");
  const Bytes raw = noise(16'000);
  const Bytes adif = adifHeader(4, {true}) + raw;
  open(id3v2Tag(3, Bytes(500)) + adif + tags);
  // 64 kbit/s is 8 bytes a millisecond, and the division drops a part of a millisecond. The ADIF
  // header counts towards the duration, but the tags on both sides do not.
  EXPECT_EQ(client->GetClipDuration(), adif.size() / 8 * 1000);
  EXPECT_TRUE(client.readAll(kTrack).joined() == adif);
  ASSERT_TRUE(client.seek(0));
  askForBareFrames();
  EXPECT_TRUE(client.readAll(kTrack).joined() == raw);

  const std::vector<Bytes> payloads = {fromHex("2000 1210") + noise(40), noise(300), noise(6)};
  // Without a known length the duration is 0, yet the read must still stop ahead of the tags.
  for (const bool knownLength : {true, false}) {
    open(loas(payloads[0]) + loas(payloads[1]) + loas(payloads[2]) + tags, {.knownLength = knownLength});
    // Three frames of 1024 samples at 44.1 kHz.
    EXPECT_NEAR(static_cast<double>(client->GetClipDuration()), knownLength ? 3 * 1024 * 1e6 / 44100 : 0, 3);
    askForBareFrames();
    const Reading reading = client.readAll(kTrack);
    EXPECT_EQ(reading.payloads(), payloads);
    EXPECT_EQ(reading.end, FILE_SOURCE_DATA_END);
  }
}

// A bad sector or a lost range of a download leaves bytes in the middle that are no frame; play goes on at the next
// sync word whose frame another follows, and not at one that comes up by chance among the damaged bytes.
TEST_F(Aac, PlaysLoasOnAtTheNextFrameAfterDamage) {
  constexpr size_t kFrames = 10;
  constexpr size_t kFirstLost = 4;
  constexpr size_t kFirstAfter = 6;
  std::vector<Bytes> payloads;
  Bytes frames;
  std::vector<size_t> starts;
  for (size_t n = 0; n < kFrames; ++n) {
    payloads.push_back((n == 0 ? fromHex("2000 1210") : Bytes()) + Bytes(40, uint8_t(0x21 + n)));
    starts.push_back(frames.size());
    frames = frames + loas(payloads.back());
  }
  // Frame 0 takes 47 bytes and the others 43, so frame 4 starts at 176 and frame 5 at 219. The
  // damage ends at 239, inside frame 5, so both are lost and play resumes with frame 6 at 262.
  const size_t from = starts[kFirstLost];
  const size_t to = starts[kFirstLost + 1] + 20;
  // A header among the damaged bytes whose frame no header follows.
  const Bytes posing = loas(Bytes(16, 0x5A));
  std::vector<Bytes> expected(payloads.begin(), payloads.begin() + kFirstLost);
  expected.insert(expected.end(), payloads.begin() + kFirstAfter, payloads.end());
  for (const auto& [name, clip] : damagedCopies(frames, from, to, posing, 5)) {
    SCOPED_TRACE(name);
    // Reads of 5 bytes split headers and payloads, so the search has to carry on across reads; the
    // large size delivers the whole clip at once.
    for (const size_t most : {size_t{5}, size_t{1} << 20}) {
      open(clip, {.maxRead = most});
      // The frames that play, of 1024 samples at 44.1 kHz, each timed to the microsecond.
      const auto played = static_cast<double>(expected.size());
      EXPECT_NEAR(static_cast<double>(client->GetClipDuration()), played * 1024 * 1e6 / 44100, played);
      askForBareFrames();
      const Reading reading = client.readAll(kTrack);
      EXPECT_EQ(reading.payloads(), expected) << "reads of " << most;
      EXPECT_EQ(reading.end, FILE_SOURCE_DATA_END);
    }
    // While the clip downloads, in slices that arrive between reads.
    open(clip, {.arrived = from + 100});
    askForBareFrames();
    std::vector<Bytes> downloaded;
    for (bool more = true; more; more = port->advance(1000)) {
      const Reading reading = client.readAll(kTrack);
      for (const Bytes& payload : reading.payloads()) downloaded.push_back(payload);
    }
    // The loop ends as soon as advance returns false, without reading again, so whatever that last
    // step brought is collected here.
    const Reading rest = client.readAll(kTrack);
    for (const Bytes& payload : rest.payloads()) downloaded.push_back(payload);
    EXPECT_EQ(downloaded, expected) << "while downloading";
    EXPECT_EQ(rest.end, FILE_SOURCE_DATA_END);
  }
}

TEST_F(Aac, SeeksByTableOrByScan) {
  // With a known length the seek goes to the first frame at or after the target: 321 ms lies past
  // frame 10 at 320, so frame 11. Without one it takes the nearest frame: 336 is midway between
  // 320 and 352 and stays at 10, while 337 moves to 11. A target past the end gives the last
  // frame, 49.
  const std::tuple<bool, int64_t, int> cases[] = {
      {true, 321, 11}, {true, 9999, 49}, {false, 336, 10}, {false, 337, 11}, {false, 9999, 49}};
  for (const auto& [knownLength, targetMs, frame] : cases) {
    SCOPED_TRACE(targetMs);
    // The half frame behind a clip of unknown length must not be taken as the last one.
    open(adtsFrames(50) + slice(adtsFrames(1), 0, knownLength ? 0 : 50), {.knownLength = knownLength});
    ASSERT_TRUE(client.seek(targetMs));
    const Read first = client.read(kTrack);
    EXPECT_EQ(first.data, adtsFrames(1, frame));
    EXPECT_EQ(first.timeUs, frame * kFrameUs);
  }
}

TEST_F(Aac, TimesFramesOfSeveralRawBlocks) {
  // Each frame holds 1024 samples a block: two blocks last 64 ms at 32 kHz, and three 96 ms.
  ByteBuilder clip;
  for (uint8_t n = 0; n < 50; ++n) clip.bytes(adts(Bytes(93, n), 5, 2, false, n < 40 ? 2 : 3));
  for (const bool knownLength : {true, false}) {
    SCOPED_TRACE(knownLength);
    open(clip, {.knownLength = knownLength});
    EXPECT_EQ(client->GetClipDuration(), knownLength ? (40U * 2 + 10 * 3) * kFrameUs : 0U);
    // 40 frames of 64 ms and 2 of 96 ms: 2560 + 192 = 2752.
    ASSERT_TRUE(client.seek(2752)) << "where frame 42 begins";
    const Read first = client.read(kTrack);
    // Byte 7 is the first behind the header and holds the frame's number.
    EXPECT_EQ(first.data.at(7), 42);
    EXPECT_EQ(first.timeUs, 2'752'000);
    ASSERT_TRUE(client.seek(0));
    askForBareFrames();
    const std::vector<int64_t> times = client.readAll(kTrack).timesUs();
    ASSERT_EQ(times.size(), 50U);
    EXPECT_EQ(times[1], 2 * kFrameUs);
    EXPECT_EQ(times[41], 80 * kFrameUs + 3 * kFrameUs);
  }
}

TEST_F(Aac, SeeksIntoADownloadOnceTheDataIsThere) {
  // 2000 bytes are 20 frames, while 1600 ms is frame 50, at byte 5000.
  open(adtsFrames(100), {.arrived = 2000});
  EXPECT_EQ(client->GetClipDuration(), 100U * kFrameUs);
  EXPECT_FALSE(client.seek(1600));
  EXPECT_EQ(client.outcome(), FILE_SOURCE_SEEK_UNDERRUN);
  // The failed seek leaves the position at the start, so the 20 frames that are there can still be
  // read.
  EXPECT_EQ(client.read(kTrack).data, adtsFrames(20));
  port->advance();
  ASSERT_TRUE(client.seek(1600));
  EXPECT_EQ(client.read(kTrack).data, adtsFrames(1, 50));
}

TEST_F(Aac, ReadsOnPastAnEstimatedDuration) {
  ByteBuilder clip;
  for (int n = 0; n < 1300; ++n) clip.bytes(adts(Bytes(7993)));
  open(clip.bytes(adtsFrames(80)), {.streaming = true});
  // The estimate uses the large frames at the start: 10,408,000 bytes / 8000 = 1301 frames. There
  // are really 1380, and reading must not stop at the estimate.
  EXPECT_EQ(client->GetClipDuration(), 1301U * kFrameUs);
  askForBareFrames();
  EXPECT_EQ(client.readAll(kTrack).samples.size(), 1380U);
}

TEST_F(Aac, WalksTheClipOncePerOpen) {
  const Bytes clip = adtsFrames(10'000);
  port.emplace(clip);
  ASSERT_TRUE(client.open(*port));
  EXPECT_EQ(client->GetClipDuration(), 10'000U * kFrameUs);
  // One walk takes 1,000,000 bytes; the limit leaves a quarter more for recognising the format,
  // too little for a second walk.
  EXPECT_LT(port->bytesDelivered(), clip.size() * 5 / 4);
}

TEST_F(Aac, EstimatesFromWholeBlocksOfFrames) {
  // Eleven frames begin in each block, so the fourteenth ends with the 154th frame, which is the large one.
  Bytes clip = adtsFrames(153) + adts(Bytes(93 + 154 * 25)) + adtsFrames(9);
  clip.resize(10'000'001);
  open(clip, {.streaming = true});
  EXPECT_EQ(client->GetClipDuration(), 10'000'000U / 125 * kFrameUs);
}

void checkManyTags(Client& client, bool opened) {
  ASSERT_TRUE(opened);
  EXPECT_EQ(client.format(), FILE_SOURCE_AAC);
  EXPECT_EQ(client.readAll(client.audio().id).joined(), adtsFrames(20));
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TITLE), "first");
}

// 2 MiB over 25,000 tags is less than 84 bytes each, so the heap limit fails a parser that keeps
// much for every tag.
INSTANTIATE_TEST_SUITE_P(Adts, Hostile,
                         Values(HostileClip{.name = "many-tags.aac",
                                            .build = [] { return manyTags(25'000) + adtsFrames(20); },
                                            .mostHeapBytes = 2 << 20,
                                            .check = checkManyTags}));

}  // namespace
}  // namespace sarn::test
