#include "builder.h"

namespace sarn::test::avi {
namespace {

// Ten seconds: video (0) and audio (1) have a chunk every quarter of a second, with a key frame every two seconds.
constexpr uint32_t kChunks = 40;
// Enough for indexes that are read a part at a time.
constexpr uint32_t kManyChunks = 1000;
constexpr const char* kIds[] = {"00dc", "01wb"};

Bytes payload(uint32_t track, uint32_t number) { return noise(track == 0 ? 31 : 100, 2 * number + track + 1); }
bool isKey(uint32_t track, uint32_t number) { return track == 1 || number % 8 == 0; }

enum Shape { kRelative, kAbsolute, kLeadingJunk, kRecLists, kUnlistedChunks, kEmptyAudio, kNoIndex };

Bytes legacyFilm(Shape shape, uint32_t chunks = kChunks) {
  const Bytes streams = video("MJPG", {}, {}, chunks) + audio(1, {}, {}, shape == kEmptyAudio ? 0 : 100, chunks);
  const uint64_t base = shape == kAbsolute ? clip(streams, {}).size() : 4;
  Bytes movi = shape == kLeadingJunk ? chunk("JUNK", noise(50)) : Bytes();
  Bytes index;
  for (uint32_t number = 0; number < chunks; ++number) {
    if (shape == kRecLists) {
      index = index + idx1Entry("rec ", false, base + movi.size(), 152);
      movi = movi + ByteBuilder().text("LIST").le32(152).text("rec ");
    }
    for (const uint32_t track : {0, 1}) {
      const Bytes data = payload(track, number);
      index = index + idx1Entry(kIds[track], isKey(track, number), base + movi.size(), data.size());
      movi = movi + chunk(kIds[track], data);
    }
    // As ffmpeg writes while B-frames hold the video back: empty audio chunks, indexed, that hold no time.
    for (uint32_t empty = 0; shape == kEmptyAudio && number < 2 && empty < 3; ++empty) {
      index = index + idx1Entry(kIds[1], true, base + movi.size(), 0);
      movi = movi + chunk(kIds[1], {});
    }
    if (shape == kUnlistedChunks) movi = movi + chunk("JUNK", noise(6));
  }
  return clip(streams, movi, shape == kNoIndex ? Bytes() : chunk("idx1", index));
}

// Half of it in an "AVIX" chunk, with a standard index for each track in each half.
Bytes openDmlFilm(uint32_t chunks = kChunks) {
  const uint32_t perRiff = chunks / 2;
  Bytes parts[2] = {Bytes(32), Bytes(32)};
  const auto streams = [&] {
    const auto indx = [&](uint32_t track) {
      return chunk("indx", ByteBuilder().le32(4).le32(2).text(kIds[track]).fill(12).bytes(parts[track]));
    };
    return video("MJPG", {}, indx(0), perRiff) + audio(1, {}, indx(1));
  };
  const auto half = [&](uint32_t first, uint64_t base) {
    Bytes movi;
    ByteBuilder entries[2];
    for (uint32_t number = first; number < first + perRiff; ++number) {
      for (const uint32_t track : {0, 1}) {
        const Bytes data = payload(track, number);
        entries[track].le32(movi.size() + 8).le32(data.size() | (isKey(track, number) ? 0 : 0x80000000));
        movi = movi + chunk(kIds[track], data);
      }
    }
    for (const uint32_t track : {0, 1}) {
      parts[track] = slice(parts[track], 16) + ByteBuilder().le64(base + movi.size()).le32(0).le32(perRiff);
      const Bytes header = ByteBuilder().hex("02 00 00 01").le32(perRiff).text(kIds[track]).le64(base).fill(4);
      movi = movi + chunk(track == 0 ? "ix00" : "ix01", header + entries[track]);
    }
    return movi;
  };
  const Bytes first = half(0, clip(streams(), {}).size());
  const Bytes second = half(perRiff, clip(streams(), first).size() + 24);
  return clip(streams(), first) + chunk("RIFF", text("AVIX") + list("movi", second));
}

ExpectedClip expectedFilm(const Bytes& bytes, uint32_t chunks = kChunks) {
  ExpectedClip film{.bytes = bytes, .durationUs = chunks * 250'000};
  film.tracks = {{.type = FILE_SOURCE_MJ_TYPE_VIDEO, .width = 64, .height = 48}, {.sampleRate = 400, .channels = 1}};
  for (uint32_t number = 0; number < chunks; ++number) {
    for (const uint32_t track : {0, 1}) {
      film.tracks[track].samples.push_back({payload(track, number), number * 250'000, isKey(track, number)});
    }
  }
  return film;
}

INSTANTIATE_TEST_SUITE_P(
    AviBuilt, Playback,
    Values(Clip{"opendml.avi", [] { return expectedFilm(openDmlFilm()); }, kEveryFault},
           Clip{"rec-lists.avi", [] { return expectedFilm(legacyFilm(kRecLists)); }},
           Clip{"long-opendml.avi", [] { return expectedFilm(openDmlFilm(kManyChunks), kManyChunks); }},
           Clip{"long-idx1.avi", [] { return expectedFilm(legacyFilm(kUnlistedChunks, kManyChunks), kManyChunks); }}));

TEST(AviSeek, LandsAlikeWithEveryKindOfIndex) {
  // Each seek starts from one sample behind the last one's landing.
  const struct {
    int64_t target;
    uint32_t video;
    uint32_t audio;
  } seeks[] = {
      {100, 8, 1}, {4100, 24, 17}, {4100, 16, 16}, {6000, 24, 24}, {9900, 32, 39}, {50'000, 32, 39}, {100, 0, 0},
  };
  for (const Bytes& film :
       {legacyFilm(kRelative), legacyFilm(kAbsolute), legacyFilm(kLeadingJunk), legacyFilm(kRecLists),
        legacyFilm(kUnlistedChunks), legacyFilm(kEmptyAudio), openDmlFilm()}) {
    Client client;
    ASSERT_TRUE(client.open(film));
    for (const auto& [target, video, audio] : seeks) {
      SCOPED_TRACE(testing::Message() << "film of " << film.size() << " bytes, to " << target);
      ASSERT_TRUE(client.seek(target));
      EXPECT_EQ(client.read(0), (Sample{payload(0, video), video * 250'000}));
      EXPECT_EQ(client.read(1), (Sample{payload(1, audio), audio * 250'000}));
    }
  }
}

TEST(AviSeek, ReadingGoesOnBehindADamagedChunkSizeOrZeros) {
  // A size that passes the clip's end, and zeros from the video chunk 10 through the audio chunk 10, as a bad sector
  // or a lost range of a download leaves them. The index knows where the next chunks are and how many were lost;
  // without one, the next chunk is looked for.
  const Bytes lost = payload(0, 10);
  const size_t bothChunks = 2 * 8 + lost.size() + lost.size() % 2 + payload(1, 10).size();
  const struct {
    const char* name;
    Bytes damage;
    int64_t from;  // from the data of the video chunk 10
    bool costsAudio;
  } cases[] = {{"a size", fromHex("FF FF"), -4, false}, {"zeros", Bytes(bothChunks), -8, true}};
  for (const auto& [name, damage, from, costsAudio] : cases) {
    for (const Shape shape : {kRelative, kNoIndex}) {
      SCOPED_TRACE(testing::Message() << name << (shape == kNoIndex ? " without an index" : ""));
      Bytes film = legacyFilm(shape);
      const auto at = std::search(film.begin(), film.end(), lost.begin(), lost.end()) - film.begin();
      std::ranges::copy(damage, film.begin() + at + from);
      std::vector<Sample> tracks[2] = {expectedFilm(film).tracks[0].samples, expectedFilm(film).tracks[1].samples};
      for (const uint32_t track : {0, 1}) {
        if (track == 1 && !costsAudio) continue;
        std::vector<Sample>& samples = tracks[track];
        samples.erase(samples.begin() + 10);
        // Without an index the frames tell, and every picture of Motion JPEG is a key frame.
        for (size_t number = 0; shape == kNoIndex && number < samples.size(); ++number) {
          samples[number].sync = true;
          if (number >= 10) samples[number].timeUs -= 250'000;
        }
      }
      // By name, and through a port whose reads end anywhere.
      for (const size_t most : {size_t{0}, size_t{5}}) {
        MemoryPort port(film, {.maxRead = most == 0 ? SIZE_MAX : most});
        Client client;
        ASSERT_TRUE(most == 0 ? client.open(film) : client.open(port));
        EXPECT_EQ(client.readAll(0).samples, tracks[0]) << "reads of " << most;
        EXPECT_EQ(client.readAll(1).samples, tracks[1]) << "reads of " << most;
      }
    }
  }
}

// Reading goes on behind a chunk whose header is damaged, so a seek cannot land there: it takes the next key frame in
// its direction, the one after going forward and the one before going back.
TEST(AviSeek, PassesOverAKeyFrameWhoseHeaderIsDamaged) {
  Bytes film = legacyFilm(kRelative);
  const Bytes lost = payload(0, 16);
  const auto at = std::search(film.begin(), film.end(), lost.begin(), lost.end()) - film.begin();
  std::fill_n(film.begin() + at - 8, 8, 0);
  Client client;
  ASSERT_TRUE(client.open(film));
  ASSERT_TRUE(client.seek(3900));
  EXPECT_EQ(client.read(0), (Sample{payload(0, 24), 24 * 250'000}));
  ASSERT_TRUE(client.seek(9000));
  ASSERT_TRUE(client.seek(4100));
  EXPECT_EQ(client.read(0), (Sample{payload(0, 8), 8 * 250'000}));
}

TEST(AviSeek, TakesAnyFrameOnRequest) {
  Client client;
  ASSERT_TRUE(client.open(legacyFilm(kRelative)));
  ASSERT_TRUE(client.seek(1100, FS_SEEK_DEFAULT, -1, false));
  EXPECT_EQ(client.read(0), (Sample{payload(0, 5), 1'250'000, false}));
}

TEST(AviSeek, UsesWhatACutLeavesOfTheIndex) {
  const Bytes film = openDmlFilm();
  Client client;
  ASSERT_TRUE(client.open(slice(film, 0, film.size() - 1000)));
  ASSERT_TRUE(client.seek(9000));
  EXPECT_EQ(client.read(0), (Sample{payload(0, 16), 4'000'000}));
}

// A download that breaks off inside the index leaves entries that look like chunks of ten bytes.
TEST(AviSeek, ReadingEndsWhereADownloadBrokeOffInTheIndex) {
  const Bytes film = legacyFilm(kRelative);
  const size_t index = film.size() - 8 - 16 * 2 * kChunks;
  for (const size_t kept : {index + 8 + 16 * 5 + 3, film.size() - 16}) {
    SCOPED_TRACE(kept);
    MemoryPort port(slice(film, 0, kept), {.arrived = 2000});
    Client client;
    ASSERT_TRUE(client.open(port));
    port.advance();
    for (const uint32_t track : {0, 1}) {
      const Reading reading = client.readAll(track);
      Reading expected{.samples = expectedFilm(film).tracks[track].samples};
      EXPECT_TRUE(reading.payloads() == expected.payloads()) << track;
      EXPECT_EQ(reading.timesUs(), expected.timesUs()) << track;
      EXPECT_EQ(reading.end, FILE_SOURCE_DATA_END) << track;
    }
  }
}

TEST(AviSeek, OneThatLacksItsIndexMovesNothing) {
  MemoryPort port(openDmlFilm(), {.arrived = 2000});
  Client client;
  ASSERT_TRUE(client.open(port));
  client.readAll(0, 3);
  EXPECT_FALSE(client.seek(6000));
  EXPECT_EQ(client.outcome(), FILE_SOURCE_SEEK_UNDERRUN);
  EXPECT_EQ(client.read(0).timeUs, 750'000);
  port.advance();
  ASSERT_TRUE(client.seek(6000));
  EXPECT_EQ(client.read(0), (Sample{payload(0, 24), 6'000'000}));
}

}  // namespace
}  // namespace sarn::test::avi
