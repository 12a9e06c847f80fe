#include <algorithm>

#include "support/id3.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

const Bytes kSync = fromHex("C0 01 A5");

Bytes packet(uint32_t type, const Bytes& payload, uint32_t label = 1) {
  BitBuilder header = type < 7 ? BitBuilder().bits(3, type) : BitBuilder().bits(3, 7).bits(8, type - 7);
  return header.bits(2, label).bits(11, payload.size()).bytes(payload);
}

// Frames of 768 samples at 48 kHz, which is 16 ms.
Bytes config(uint8_t variant, uint32_t label = 1) { return packet(1, ByteBuilder().hex("0D 18").u8(variant), label); }
Bytes scene(uint8_t variant, uint32_t label = 1) { return packet(3, Bytes(5, variant), label); }
Bytes frame(bool independent, uint32_t label = 1) {
  return packet(2, ByteBuilder().u8(independent ? 0x80 : 0).fill(20, 1), label);
}

Bytes frames(int count, uint32_t label = 1) {
  Bytes all = frame(true, label);
  while (--count > 0) all = all + frame(false, label);
  return all;
}

// The configuration changes at each independent frame, so a seek delivers just what a straight read does.
ExpectedClip buildChanging() {
  ExpectedTrack track{.sampleRate = 48000};
  ByteBuilder file = ByteBuilder().fill(5, 0xC0);
  for (uint32_t n = 0; n < 375; ++n) {
    const bool independent = n % 25 == 0;
    const Bytes configuration = config(static_cast<uint8_t>(n / 25 % 3));
    const Bytes audio = packet(2, ByteBuilder().u8(independent ? 0x80 : 0).bytes(noise(40 + n % 7, n)));
    file.bytes(kSync).bytes(configuration).bytes(packet(0, Bytes(3))).bytes(packet(14, {0})).bytes(audio);
    track.samples.push_back({independent ? configuration + audio : audio, int64_t{n} * 16'000});
  }
  return {.bytes = file, .durationUs = 6'000'000, .tracks = {track}};
}

INSTANTIATE_TEST_SUITE_P(
    Mhas, Playback,
    Values(Clip{"changing.mhas", buildChanging, kNeedsWholeClip | kEveryFault}.format(FILE_SOURCE_MHAS)));

TEST(MhasFile, RestoresTheConfigurationOfEachSeekPoint) {
  Client client;
  ASSERT_TRUE(client.open(kSync + config(1) + scene(1) + frames(10) + frames(10) + config(2) + scene(2) + frames(10) +
                          frames(10)));
  const uint32_t id = client.audio().id;
  EXPECT_EQ(client->GetClipDuration(), 39 * 16'000U);
  EXPECT_EQ(client.read(id, 3).data, config(1) + scene(1) + frame(true));
  for (const auto& [targetMs, reachedMs, variant] :
       {std::tuple<int, int, uint8_t>{480, 480, 2}, {300, 160, 1}, {600, 320, 2}}) {
    ASSERT_TRUE(client.seek(targetMs));
    EXPECT_EQ(client.formatBlock(id, false, FS_FORMAT_DATA_MPEGH_CONFIG), config(variant));
    EXPECT_EQ(client.formatBlock(id, false, FS_FORMAT_DATA_MPEGH_SCENE_INFO), scene(variant));
    EXPECT_EQ(client.readAll(id, 1).samples.at(0),
              (Sample{config(variant) + scene(variant) + frame(true), reachedMs * 1000}));
  }
}

TEST(MhasFile, GivesTheConfigurationOfEachFramesLabel) {
  // The stream changes to label 2 and back, and repeats the configuration of each label where it does.
  Client client;
  ASSERT_TRUE(
      client.open(kSync + config(1) + scene(1) + frames(5) + config(2, 2) + frames(5, 2) + config(1) + frames(5)));
  const std::vector<Bytes> payloads = client.readAll(client.audio().id).payloads();
  ASSERT_EQ(payloads.size(), 15U);
  EXPECT_EQ(payloads[0], config(1) + scene(1) + frame(true)) << "only what is in force for label 1";
  EXPECT_EQ(payloads[1], frame(false));
  EXPECT_EQ(payloads[5], config(2, 2) + frame(true, 2));
  EXPECT_EQ(payloads[6], frame(false, 2));
  EXPECT_EQ(payloads[10], config(1) + scene(1) + frame(true));
  EXPECT_EQ(payloads[11], frame(false));
}

TEST(MhasFile, TellsDamageFromTheEnd) {
  const struct {
    Bytes tail;
    size_t samples;
    FileSourceMediaStatus end;
  } cases[] = {
      {ByteBuilder().text("TAG").fill(125), 8, FILE_SOURCE_DATA_END},
      {scene(1), 8, FILE_SOURCE_DATA_ERROR},
      {packet(1, {0, 0}), 8, FILE_SOURCE_DATA_ERROR},
      // A frame of a label that no configuration set up, and one that its checksum finds damaged, are passed over.
      {packet(2, {0x80}, 2) + frame(false), 9, FILE_SOURCE_DATA_END},
      {packet(9, {0, 0}) + frame(true) + frame(false), 9, FILE_SOURCE_DATA_END},
  };
  for (const auto& ending : cases) {
    Client client;
    ASSERT_TRUE(client.open(kSync + config(1) + frames(8) + ending.tail));
    const Reading reading = client.readAll(client.audio().id);
    EXPECT_EQ(std::pair(reading.samples.size(), reading.end), std::pair(ending.samples, ending.end)) << &ending - cases;
  }
}

// Each frame behind a CRC-16 packet, as broadcasts send them. The two values are those of the payloads of frame(true)
// and frame(false), by long division by x^16 + x^15 + x^5 + 1 from all ones.
Bytes checkedFrames(int count) {
  ByteBuilder all;
  for (int n = 0; n < count; ++n) all.bytes(packet(9, fromHex(n == 0 ? "1333" : "79C2"))).bytes(frame(n == 0));
  return all;
}

// The damaged frame's time passes. Behind a stretch that the search for a synchronisation packet passes over, the
// frames follow on: how long the stretch played is not known.
TEST(MhasFile, PlaysOnPastAFrameThatItsChecksumFindsDamaged) {
  const Bytes second = kSync + config(1) + checkedFrames(10);
  const Bytes clip = second + second + second;
  const auto frameAt = [&](int n) {
    return n / 10 * second.size() + (kSync + config(1) + checkedFrames(n % 10) + packet(9, Bytes(2))).size();
  };
  const struct {
    const char* damage;
    int frame;
    ptrdiff_t offset;  // from the frame packet
    uint8_t value;
    int lost;
  } cases[] = {
      {"in the payload", 12, 7, 0x55, 1},
      {"in the checksum", 12, -1, 0xC3, 1},
      {"in the length", 12, 1, 0x18, 8},
      {"in the length, past the end", 12, 0, 0x4F, 8},
      // Among the frames by which the stream is recognised.
      {"in the third frame", 2, 7, 0x55, 1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.damage);
    Bytes damaged = clip;
    damaged.at(static_cast<size_t>(static_cast<ptrdiff_t>(frameAt(row.frame)) + row.offset)) = row.value;
    std::vector<Sample> frames;
    for (int n = 0; n < 30; ++n) {
      const bool after = n >= row.frame + row.lost;
      if (n < row.frame || after) frames.push_back({frame(n % 10 == 0), (after ? n - row.lost + 1 : n) * 16'000});
    }
    Client client;
    ASSERT_TRUE(client.open(damaged));
    const uint32_t id = client.audio().id;
    EXPECT_EQ(client->GetClipDuration(), static_cast<uint64_t>(30 - row.lost) * 16'000);
    // After the open and after a seek to the second independent frame, the configuration goes out first.
    for (const int64_t fromUs : {0, 160'000}) {
      if (fromUs != 0) {
        ASSERT_TRUE(client.seek(250));
      }
      std::vector<Sample> expected(std::ranges::find(frames, fromUs, &Sample::timeUs), frames.end());
      expected.front().data = config(1) + expected.front().data;
      const Reading reading = client.readAll(id);
      EXPECT_EQ(reading.samples, expected);
      EXPECT_EQ(reading.end, FILE_SOURCE_DATA_END);
    }
  }
}

TEST(MhasFile, EstimatesADownloadAndSeeksOnlyIntoWhatHasArrived) {
  const ExpectedClip clip = buildChanging();
  MemoryPort port(clip.bytes, {.arrived = clip.bytes.size() / 3});
  Client client;
  ASSERT_TRUE(client.open(port, FILE_SOURCE_MHAS));
  EXPECT_NEAR(static_cast<double>(client->GetClipDuration()), 6e6, 2e5);
  EXPECT_FALSE(client.seek(5000));
  port.advance();
  EXPECT_EQ(client.readAll(client.audio().id).samples, clip.tracks[0].samples);
}

TEST(MhasFile, LooksForItsStreamBehindTheTags) {
  const Bytes stream = kSync + config(1) + frames(10);
  const Bytes picture = id3v2Tag(3, id3Frame(3, "APIC", id3Picture("image/png", noise(140'000))));
  Client client;
  ASSERT_TRUE(client.open(picture + stream));
  EXPECT_EQ(client.format(), FILE_SOURCE_MHAS);
  EXPECT_EQ(client.readAll(client.audio().id).joined(), config(1) + frames(10));
  EXPECT_FALSE(Client().open(id3v2Tag(3, id3Frame(3, "PRIV", stream)) + noise(500))) << "a stream inside a tag";
}

TEST(MhasFile, IsRecognisedByFiveSoundFrames) {
  const auto recognised = [](Bytes head) {
    head = Bytes(1024) + head;
    auto size = static_cast<unsigned>(head.size());
    return FileSource::CheckFileFormat(FILE_SOURCE_MHAS, head.data(), &size) == FILE_SOURCE_SUCCESS;
  };
  const Bytes sound = kSync + config(1) + frames(5);
  ByteBuilder syncs;
  for (int n = 0; n < 40'000; ++n) syncs.bytes(kSync);
  EXPECT_TRUE(recognised(sound));
  EXPECT_TRUE(recognised(kSync + frame(false) + sound));
  EXPECT_FALSE(recognised(kSync + config(1) + frames(4)));
  EXPECT_FALSE(recognised(kSync + config(1) + packet(9, {0, 0}) + frames(5)));
  // One frame that its CRC finds damaged is passed over, as reading drops it, but not a second.
  const Bytes damaged = packet(9, {0, 0}) + frame(false);
  EXPECT_TRUE(recognised(kSync + config(1) + frame(true) + damaged + frames(4)));
  EXPECT_FALSE(recognised(kSync + config(1) + frame(true) + damaged + frames(1) + damaged + frames(3)));
  EXPECT_FALSE(recognised(Bytes(syncs) + frame(false) + sound)) << "the search gives up";
}

TEST(MhasFile, EstimatesOnlyAStreamOfOver100MiB) {
  constexpr size_t kLongestExact = size_t{100} << 20;
  ByteBuilder start = ByteBuilder().bytes(kSync + config(1));
  for (int n = 0; n < 400; ++n) start.bytes(packet(2, Bytes(1998, 0x80)));
  start.bytes(scene(1));
  const auto durationOf = [&](size_t size) {
    Bytes clip = start;
    clip.resize(size);
    MemoryPort port(std::move(clip));
    Client client;
    EXPECT_TRUE(client.open(port, FILE_SOURCE_MHAS));
    return static_cast<double>(client->GetClipDuration());
  };
  EXPECT_EQ(durationOf(kLongestExact), 399 * 16'000);
  const double whole = kLongestExact / 2000.0 * 16'000;
  EXPECT_NEAR(durationOf(kLongestExact + 1), whole, whole / 100);
}

}  // namespace
}  // namespace sarn::test
