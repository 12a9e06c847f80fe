/*
 * Checks how the reader reports encryption in MP4 clips: the IVs and sub-sample maps of samples,
 * the defaults of tracks, the headers of protection systems, and decryption by a callback of the
 * client. Helpers build the boxes, and EncryptedClip combines them into a fragmented movie whose
 * plain samples are kept for comparison. For Common Encryption the reader hands out ciphertext
 * with a description, and decrypt() follows that description to restore the plain bytes, so a
 * wrong offset, size or IV shows as wrong data. Other clips come from ffmpeg or are patched by
 * hand to damage one field at a time.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <span>

#include "fixtures.h"
#include "support/expected.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

using testing::ElementsAreArray;

// The seeds differ, so that a key id and a system id that are mixed up do not compare equal.
const Bytes kKeyId = noise(16, 77);
const Bytes kOtherSystem = noise(16, 78);
const Bytes kPlayReady = fromHex("9A04F079 9840 4286 AB92 E65BE0885F95");

// After the key id, `rest` can hold a constant IV, as a length byte and then its bytes, which
// 'tenc' has where the IV size per sample is 0. The pattern byte holds the encrypted blocks in its
// high half and the skipped ones in its low half: 0x19 is 1 and 9.
Bytes tenc(uint8_t ivSize, const Bytes& rest = {}, uint8_t version = 0, uint8_t pattern = 0) {
  return fullBox("tenc", ByteBuilder().u8(0).u8(pattern).u8(1).u8(ivSize).bytes(kKeyId).bytes(rest), version);
}

// 'frma' keeps the format that the entry had before 'enca' or 'encv' replaced it, and `schemeInfo`
// becomes the content of 'schi', whole boxes included, so a test can pass a damaged 'tenc' or
// nothing.
Bytes sinf(std::string_view format, std::string_view scheme, const Bytes& schemeInfo) {
  return box("sinf", box("frma", ByteBuilder().text(format)) +
                         fullBox("schm", ByteBuilder().text(scheme).be32(0x10000)) + box("schi", schemeInfo));
}

// Key ids exist from version 1 of the box on, so their presence picks the version. They come as
// one run of bytes, 16 to an id: 32 bytes are written with a count of 2.
Bytes pssh(const Bytes& system, const Bytes& data, const Bytes& keyIds = {}) {
  if (keyIds.empty()) return fullBox("pssh", ByteBuilder().bytes(system).sizedBe(4, data));
  return fullBox("pssh", ByteBuilder().bytes(system).be32(keyIds.size() / 16).bytes(keyIds).sizedBe(4, data), 1);
}

// The default sample has 50 bytes, the length that the runs in AuxiliaryInformationIsHeldToItsSize
// add up to.
Mp4Track protectedAudio(std::string_view scheme, const Bytes& schemeInfo, std::vector<Bytes> samples = {noise(50)}) {
  return {.handler = "soun",
          .entries = {audioEntry("enca", aacEsds() + sinf("mp4a", scheme, schemeInfo))},
          .samples = std::move(samples)};
}

// The track starts without samples, which the caller adds with lengths of `nalLengthSize` bytes in
// front of their units.
Mp4Track protectedVideo(std::string_view scheme, uint32_t nalLengthSize) {
  return {.handler = "vide", .entries = {visualEntry("encv", avcC(nalLengthSize) + sinf("avc1", scheme, tenc(8)))}};
}

/// AES-CTR under the test's one key. It encrypts and decrypts alike.
Bytes crypt(const Bytes& iv, Bytes data) {
  // The IV is filled up with zeros to the 16 bytes of the counter block. An IV of 8 bytes thus
  // sits in the upper half, and the blocks are counted in the lower. It must not be longer than
  // 16, or the size of the filling would wrap around.
  std::string counter;
  for (const uint8_t byte : iv + Bytes(16 - iv.size())) {
    counter += {"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]};
  }
  // The length is rounded up, so that data of similar sizes under one IV lead to the same command:
  // 67 bytes ask for 512, 600 for 4096 and 5000 for 8192.
  const size_t length = data.size() <= 512 ? 512 : (data.size() + 4095) / 4096 * 4096;
  // Encrypting zeros in counter mode yields the bare keystream, which the loop below combines with
  // the data by XOR.
  const Bytes stream = clipBytes("keystream", "head -c " + std::to_string(length) +
                                                  " /dev/zero | openssl enc -aes-128-ctr -K "
                                                  "00112233445566778899aabbccddeeff -iv " +
                                                  counter + " > $OUT");
  // Checked access makes a keystream that came out too short throw instead of being read past its
  // end.
  for (size_t i = 0; i < data.size(); ++i) data[i] ^= stream.at(i);
  return data;
}

// Undoes the encryption as a player would, from nothing but the reported record. A sample without
// runs gives an empty result, whatever its data, so callers must not take that for a clear sample.
Bytes decrypt(const Read& sample) {
  const FileSourceEncryptionInfo& info = sample.info.encryptionInfo;
  const std::span runs(info.subsamples, info.numSubsamples);
  Bytes encrypted;
  // The keystream runs on from one encrypted run to the next and does not restart, so the runs are
  // joined before they are decrypted together.
  for (const auto& run : runs) encrypted = encrypted + slice(sample.data, run.encryptedOffset, run.encryptedBytes);
  const Bytes decrypted = crypt(Bytes(info.iv, info.iv + info.ivSize), encrypted);

  Bytes clear;
  // Clear and decrypted runs alternate in the result. `used` counts the decrypted bytes already
  // placed, because `decrypted` has no gaps while the sample does.
  for (size_t used = 0; const auto& run : runs) {
    clear = clear + slice(sample.data, run.clearOffset, run.clearBytes) + slice(decrypted, used, run.encryptedBytes);
    used += run.encryptedBytes;
  }
  return clear;
}

/// A clear track, then encrypted video, then encrypted audio. A video sample is a clear SEI unit and two slices, and
/// its first clear run holds the SEI and the first slice's header, as packagers write them.
struct EncryptedClip {
  static constexpr uint32_t kSamples = 5;

  // Builds the ciphertext, its auxiliary information and the expected plain output side by side,
  // so that the sample at an index matches the entries at the same index in the other vectors.
  explicit EncryptedClip(uint32_t nalLengthSize) {
    Mp4Track video = protectedVideo("cenc", nalLengthSize);
    // The audio has IVs of 16 bytes and the video of 8, so both sizes are covered by one clip.
    Mp4Track audio = protectedAudio("cenc", tenc(16), {});
    for (uint32_t i = 0; i < kSamples; ++i) {
      const Bytes sei = Bytes{0x06} + noise(5, 60 + i);
      const Bytes first = noise(30 + i, 10 + i), second = noise(17, 20 + i), iv = noise(8, 30 + i);
      // Both slices share one keystream: the second is encrypted from where the first ends,
      // although clear bytes lie between them in the sample.
      const Bytes secret = crypt(iv, first + second);
      video.samples.push_back(ByteBuilder()
                                  .sizedBe(nalLengthSize, sei)
                                  .sizedBe(nalLengthSize, Bytes{0x65} + slice(secret, 0, first.size()))
                                  .sizedBe(nalLengthSize, Bytes{0x41} + slice(secret, first.size())));
      // An entry is the IV, a count of two runs, and for each run 16 bits of clear and 32 bits of
      // encrypted size. For the first sample with lengths of 4 bytes these are 15 clear (4 + 6 + 4
      // + 1), 30 encrypted, 5 clear and 17 encrypted, together the 67 bytes of the sample.
      video.auxiliaryInfo.push_back(ByteBuilder()
                                        .bytes(iv)
                                        .be16(2)
                                        .be16(2 * nalLengthSize + sei.size() + 1)
                                        .be32(first.size())
                                        .be16(nalLengthSize + 1)
                                        .be32(second.size()));
      // The reader replaces the unit lengths by start codes of 4 bytes. With lengths of 2 bytes
      // the sample grows by 6, and the reported runs have to grow with it.
      clearVideo.push_back(fromHex("00000001") + sei + fromHex("00000001 65") + first + fromHex("00000001 41") +
                           second);

      clearAudio.push_back(noise(40 + i, 40 + i));
      // Audio entries are bare IVs without a map, which stands for a sample encrypted from end to
      // end.
      audio.auxiliaryInfo.push_back(noise(16, 50 + i));
      audio.samples.push_back(crypt(audio.auxiliaryInfo.back(), clearAudio.back()));
    }
    // The tracks get the ids 1, 2 and 3 in this order. Five samples at two to a fragment make
    // three fragments, the last with a single sample of each track.
    movie = {.tracks = {aacTrack(clearAudio), video, audio}, .samplesPerFragment = 2};
  }

  Mp4Movie movie;
  std::vector<Bytes> clearVideo, clearAudio;
};

TEST(Mp4Protection, TheReportedIvsAndMapsDecryptEverySample) {
  // Lengths of 4 bytes are replaced by start codes in place, while those of 2 bytes shift whatever
  // follows them.
  for (const uint32_t nalLengthSize : {4, 2}) {
    const EncryptedClip clip(nalLengthSize);
    Client client;
    ASSERT_TRUE(client.open(clip.movie));
    EXPECT_TRUE(client->IsDRMProtection());
    for (const auto& [id, clear] : {std::pair{2U, clip.clearVideo}, {3U, clip.clearAudio}}) {
      for (const Bytes& expected : clear) {
        const Read sample = client.read(id);
        const FileSourceEncryptionInfo& info = sample.info.encryptionInfo;
        EXPECT_EQ(decrypt(sample), expected);
        // An IV size of 16 is expected for the video too, whose stored IVs have 8 bytes: the
        // record holds the whole counter block.
        EXPECT_EQ(std::tuple(info.isEncrypted, info.cipherMode, info.keyIdSize, info.ivSize),
                  std::tuple(1, 1U, 16, 16));
        EXPECT_THAT(info.keyId, ElementsAreArray(kKeyId));
      }
    }
    // The clear track is read after the encrypted ones, so anything left over from their records
    // would show here.
    const Read clear = client.read(1);
    EXPECT_EQ(clear.data, clip.clearAudio[0]);
    EXPECT_EQ(clear.info.encryptionInfo.isEncrypted, 0);
    EXPECT_EQ(clear.info.encryptionInfo.numSubsamples, 0);

    // The target is the second sample of the first fragment, so its IV has to be found by the
    // sample's place in the fragment and not by the order of reading.
    ASSERT_TRUE(client.seek(100, FS_SEEK_PREVIOUS_SYNC));
    EXPECT_EQ(decrypt(client.read(2)), clip.clearVideo[1]);
  }
}

TEST(Mp4Protection, ALeadInTheClearIsReportedClear) {
  EncryptedClip clip(4);
  Mp4Track& audio = clip.movie.tracks[2];
  // The first fragment holds exactly these two samples. They get their plain bytes back and lose
  // their IVs.
  for (size_t i = 0; i < 2; ++i) {
    audio.samples[i] = clip.clearAudio[i];
    audio.auxiliaryInfo[i].clear();
  }
  // The clear entry comes second, and the indexes count from 1: samples 0 and 1 use the plain
  // 'mp4a', the rest the 'enca'. The entry in force, not the track, decides whether a sample is
  // reported as encrypted.
  audio.entries.push_back(aacTrack().entries[0]);
  audio.descriptionIndexes = {2, 2, 1, 1, 1};
  Client client;
  ASSERT_TRUE(client.open(clip.movie));
  for (size_t i = 0; i < EncryptedClip::kSamples; ++i) {
    const Read sample = client.read(3);
    EXPECT_EQ(sample.info.encryptionInfo.isEncrypted, i < 2 ? 0 : 1) << i;
    EXPECT_EQ(i < 2 ? sample.data : decrypt(sample), clip.clearAudio[i]) << i;
  }
}

// A fragment that gives no IVs leaves its samples as protected as the track's defaults say: a player told that they
// are clear would hand ciphertext to its decoder.
TEST(Mp4Protection, ASampleWithoutAuxiliaryInformationHasItsTracksDefaults) {
  EncryptedClip clip(4);
  clip.movie.tracks[1].auxiliaryInfo.clear();
  Client client;
  ASSERT_TRUE(client.open(clip.movie));
  for (size_t i = 0; i < EncryptedClip::kSamples; ++i) {
    const FileSourceEncryptionInfo& info = client.read(2).info.encryptionInfo;
    // The IV sizes are the 8 of 'tenc' here, not the 16 reported with an IV that was found, and
    // the IV itself stays zero with no runs.
    EXPECT_EQ(std::tuple(info.isEncrypted, info.cipherMode, info.keyIdSize, info.perSampleIvSize, info.ivSize,
                         info.numSubsamples),
              std::tuple(1, 1U, 16, 8, 8, 0))
        << i;
    EXPECT_THAT(info.keyId, ElementsAreArray(kKeyId));
    EXPECT_THAT(info.iv, ElementsAreArray(Bytes(16)));
  }
}

// Without 'saiz' and 'saio' the entries of 'senc' are told apart by the IV size of 'tenc' and by the box's flag for
// sub-sample maps: the video's have maps, and the audio's are bare IVs of 16 bytes.
TEST(Mp4Protection, ASencAloneGivesTheIvsAndMaps) {
  const EncryptedClip clip(4);
  // The edits below overwrite bytes without moving any, so the box sizes and the offsets to the
  // samples stay right.
  Bytes bytes = clip.movie;
  for (const char* type : {"saiz", "saio"}) {
    for (size_t at = 0;
         (at = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find(type, at)) !=
         std::string_view::npos;) {
      // A 'free' box is skipped by readers. The new name no longer matches, so searching again
      // from the same place moves on to the next box.
      std::copy_n("free", 4, bytes.begin() + static_cast<ptrdiff_t>(at));
    }
  }
  // Each fragment has the video's 'senc', then the audio's.
  for (size_t nth = 1; nth < 2 * 3; nth += 2) bytes = patched(bytes, offsetOfBox(bytes, "senc", nth) + 9, Bytes(3));
  Client client;
  ASSERT_TRUE(client.open(bytes));
  for (const auto& [id, clear] : {std::pair{2U, clip.clearVideo}, {3U, clip.clearAudio}}) {
    for (const Bytes& expected : clear) {
      const Read sample = client.read(id);
      EXPECT_EQ(sample.info.encryptionInfo.isEncrypted, 1);
      EXPECT_EQ(decrypt(sample), expected);
    }
  }
  // This is the second sample of the second fragment. Entries with maps vary in size, so the one
  // before it has to be measured to find where its own begins.
  ASSERT_TRUE(client.seek(300, FS_SEEK_PREVIOUS_SYNC));
  EXPECT_EQ(decrypt(client.read(2)), clip.clearVideo[3]);
}

// clear.mp4, and the clip $OUT that ffmpeg encrypts from it under the key of crypt().
std::string encryptedByFfmpeg(const std::string& name, const std::string& muxing) {
  // One value serves as key and as key id, which is why the test below can check the reported id
  // against the key.
  const std::string key = "00112233445566778899aabbccddeeff";
  // The second run copies the streams without encoding them again, so the samples of clear.mp4 are
  // the plain form of those in the encrypted clip.
  return makeClip(name,
                  "ffmpeg $PICTURE $TONE $H264 -c:a aac clear.mp4 && ffmpeg -i clear.mp4 -c copy "
                  "-encryption_scheme cenc-aes-ctr -encryption_key " +
                      key + " -encryption_kid " + key + " " + muxing + " $OUT");
}

// ffmpeg gives every 'stbl' of an encrypted clip a 'saiz' and a 'saio', empty where the movie box has no samples. Its
// fragments carry no auxiliary information at all, so only the movie box's samples have IVs.
TEST(Mp4Protection, FfmpegsEncryptedFragmentsPlay) {
  // `movieHasSamples` tells whether at least one sample of a track can be decrypted. With an empty
  // movie box the samples lie in fragments, which have no IVs here.
  const struct {
    const char* name;
    const char* muxing;
    FileSourceFileFormat hint;
    bool movieHasSamples;
  } twins[] = {
      {"cenc-after-movie.mp4", "-movflags frag_keyframe", FILE_SOURCE_UNKNOWN, true},
      {"cenc-fragments.mp4", "-movflags frag_keyframe+empty_moov", FILE_SOURCE_UNKNOWN, false},
      {"cenc.ismv", "-f ismv", FILE_SOURCE_MPEG4, false},
  };
  for (const auto& twin : twins) {
    SCOPED_TRACE(twin.name);
    const std::string path = encryptedByFfmpeg(twin.name, twin.muxing);
    // Both clips are made by one command and lie in the same directory, so the path of one leads
    // to the other.
    const ExpectedClip clear = probeClip((std::filesystem::path(path).parent_path() / "clear.mp4").string());
    Client client;
    ASSERT_TRUE(client.openFile(path, twin.hint));
    ASSERT_EQ(client.tracks().size(), clear.tracks.size());
    for (const ExpectedTrack& expected : clear.tracks) {
      const uint32_t id = expected.type == FILE_SOURCE_MJ_TYPE_VIDEO ? client.video().id : client.audio().id;
      size_t decrypted = 0;
      for (const Sample& plain : expected.samples) {
        const Read sample = client.read(id);
        const FileSourceEncryptionInfo& info = sample.info.encryptionInfo;
        ASSERT_EQ(sample.status, FILE_SOURCE_DATA_OK);
        EXPECT_EQ(std::tuple(info.isEncrypted, info.perSampleIvSize), std::tuple(1, 8));
        EXPECT_THAT(info.keyId, ElementsAreArray(fromHex("00112233 4455 6677 8899 AABBCCDDEEFF")));
        // Without runs there was no IV to report, so the data cannot be decrypted and compared.
        // Such a sample still had to be reported as encrypted, with its key id.
        if (info.numSubsamples == 0) continue;
        EXPECT_EQ(comparablePart(clear, expected, decrypt(sample)), plain.data) << decrypted;
        ++decrypted;
      }
      // This keeps the test from passing merely because all samples were skipped above.
      EXPECT_EQ(decrypted != 0, twin.movieHasSamples) << expected.codecName;
    }
  }
}

// As the README tells clients.
TEST(Mp4Protection, CommonEncryptionWithoutFragmentsIsRefused) {
  Client client;
  EXPECT_FALSE(client.openFile(encryptedByFfmpeg("cenc-movie.mp4", "")));
  // The clear AAC track does not save the clip: one track under 'cenc' is enough for it to be
  // refused. The same tracks open below once the samples are in fragments.
  const Mp4Movie movie{.tracks = {aacTrack(), protectedAudio("cenc", tenc(8))}};
  EXPECT_FALSE(client.open(movie));
  EXPECT_TRUE(client.open(Mp4Movie{.tracks = movie.tracks, .samplesPerFragment = 1}));
}

TEST(Mp4Protection, AnEncryptedTrackIsFoundByItsIdHoweverLarge) {
  EncryptedClip clip(4);
  // An id of 9 in a movie of three tracks cannot double as an index.
  clip.movie.tracks[2].id = 9;
  Client client;
  ASSERT_TRUE(client.open(clip.movie));
  for (const Bytes& expected : clip.clearAudio) EXPECT_EQ(decrypt(client.read(9)), expected);
}

TEST(Mp4Protection, IvsAreFoundWhetherTheyCountFromTheBaseOrFromTheFragment) {
  // Without samples the movie contributes just its head, and the test appends a fragment of its
  // own.
  const Bytes head = Mp4Movie{.tracks = {protectedAudio("cenc", tenc(8), {})}, .samplesPerFragment = 1};
  const Bytes inSenc = noise(8, 2), data = noise(200);
  // The base is an absolute position in the file, while the offset in 'saio' may count from there
  // or from the start of the 'moof'. 'senc' is the last box, so its one IV fills the last 8 bytes
  // of the fragment.
  const auto fragment = [&](size_t base, size_t offset) {
    const Bytes children = fullBox("tfhd", ByteBuilder().be32(1).be64(base), 0, 0x1) +
                           fullBox("trun", ByteBuilder().be32(1).be32(0).be32(data.size()), 0, 0x201) +
                           fullBox("saiz", ByteBuilder().u8(8).be32(1)) +
                           fullBox("saio", ByteBuilder().be32(1).be32(offset)) +
                           fullBox("senc", ByteBuilder().be32(1).bytes(inSenc));
    return box("moof", fullBox("mfhd", ByteBuilder().be32(1)) + box("traf", children));
  };
  // The fields have fixed widths, so a fragment built with zeros already has the final size, which
  // the real base and offset depend on.
  const size_t moofSize = fragment(0, 0).size();
  // The fragment has 141 bytes. The offset 133, counted from its start, meets the IV in 'senc';
  // the offset 3, counted from the base, meets bytes 3 to 10 of the sample data.
  for (const auto& [offset, iv] : {std::pair{moofSize - 8, inSenc}, {3, slice(data, 3, 8)}}) {
    Client client;
    // The base points behind the 8 bytes of the 'mdat' header, where the sample begins.
    ASSERT_TRUE(client.open(head + fragment(head.size() + moofSize + 8, offset) + box("mdat", data)));
    const Read sample = client.read(1);
    EXPECT_EQ(sample.data, data);
    EXPECT_THAT(sample.info.encryptionInfo.iv, ElementsAreArray(iv + Bytes(8)));
  }
}

TEST(Mp4Protection, IvsCostNoFurtherReadsOfThePort) {
  // Counts the reads of the port for opening and playing 40 samples of 20,000 bytes in a single
  // fragment, with or without IVs.
  const auto readsOf = [](const std::vector<Bytes>& auxiliaryInfo) {
    Mp4Track track = protectedAudio("cenc", tenc(8), std::vector(40, noise(20'000)));
    track.auxiliaryInfo = auxiliaryInfo;
    MemoryPort port(Mp4Movie{.tracks = {track}, .samplesPerFragment = 40});
    Client client;
    EXPECT_TRUE(client.open(port));
    EXPECT_EQ(client.readAll(1).samples.size(), 40U);
    return port.readCount();
  };
  // Two more reads are allowed for 40 IVs, so fetching them one at a time would fail.
  EXPECT_LE(readsOf(std::vector(40, noise(8))), readsOf({}) + 2);
}

// The expected samples are the stored bytes, since the reader passes 'cenc' data on undecrypted.
// Sixty samples of 100 ms make 6 seconds, in six fragments that repeat the same header.
ExpectedClip buildEncryptedAudio() {
  Mp4Track track = protectedAudio("cenc", tenc(8), {});
  ExpectedTrack expected{.sampleRate = 48000, .channels = 2};
  for (uint32_t i = 0; i < 60; ++i) {
    track.samples.push_back(noise(200 + i, i + 1));
    track.auxiliaryInfo.push_back(noise(8, i + 1));
    expected.samples.push_back({track.samples.back(), i * 100'000});
  }
  const Mp4Movie movie{.tracks = {track},
                       .movieBoxes = pssh(kOtherSystem, noise(9)),
                       .samplesPerFragment = 10,
                       .fragmentBoxes = pssh(kPlayReady, noise(5), kKeyId)};
  return {.bytes = movie, .durationUs = 6'000'000, .tracks = {expected}};
}

INSTANTIATE_TEST_SUITE_P(Mp4Protection, Playback, Values(Clip{"encrypted.mp4", buildEncryptedAudio, kEveryFault}));

TEST(Mp4Protection, AuxiliaryInformationIsHeldToItsSize) {
  using Run = std::array<uint32_t, 4>;
  const Bytes iv = noise(8);
  // The sample has 50 bytes, and a run is listed as clear size, clear offset, encrypted size,
  // encrypted offset. In the row with a constant IV, 5 clear and 32 encrypted bytes put the second
  // clear run at 37, and its 13 bytes reach the end. A map that breaks off keeps the runs that
  // were complete, while an IV that cannot be stored whole fails the read.
  const struct {
    const char* what;
    uint8_t ivSize;
    Bytes auxiliaryInfo;
    std::optional<std::vector<Run>> runs;  // none for a read that fails
  } cases[] = {
      {"none", 8, {}, std::vector<Run>{}},
      {"only an IV", 8, iv, std::vector{Run{0, 0, 50, 0}}},
      {"a constant IV", 0, fromHex("0002 0005 00000020 000D 00000000"),
       std::vector{Run{5, 0, 32, 5}, Run{13, 37, 0, 0}}},
      {"fewer runs than announced", 8, iv + fromHex("0004 0002 00000030 0001"), std::vector{Run{2, 0, 48, 2}}},
      {"a cut count", 8, iv + Bytes{1}, std::vector<Run>{}},
      {"a cut IV", 16, iv, std::nullopt},
      {"an IV larger than the record's", 17, noise(17), std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    // The constant IV of 8 bytes is written in all rows, though 'tenc' gives it a meaning just
    // where the IV size is 0.
    Mp4Track track = protectedAudio("cbcs", tenc(row.ivSize, Bytes{8} + iv));
    track.auxiliaryInfo = {row.auxiliaryInfo};
    Client client;
    ASSERT_TRUE(client.open(Mp4Movie{.tracks = {track}, .samplesPerFragment = 1}));
    const Read sample = client.read(1);
    // An empty list and no list differ: the first expects a good read without runs, the second an
    // error.
    ASSERT_EQ(sample.status, row.runs ? FILE_SOURCE_DATA_OK : FILE_SOURCE_DATA_ERROR);
    if (!row.runs) continue;

    const FileSourceEncryptionInfo& info = sample.info.encryptionInfo;
    std::vector<Run> runs;
    for (const auto& run : std::span(info.subsamples, info.numSubsamples)) runs.push_back(std::bit_cast<Run>(run));
    EXPECT_EQ(runs, *row.runs);
    // What the sample's own information holds of an IV is expected in front, and zeros behind it.
    // With an IV size of 0 that is all zeros.
    const Bytes storedIv = slice(row.auxiliaryInfo, 0, row.ivSize);
    EXPECT_THAT(info.iv, ElementsAreArray(storedIv + Bytes(16 - storedIv.size())));
  }
}

TEST(Mp4Protection, ATrackHasTheDefaultsOfItsOwnScheme) {
  const Bytes iv = noise(16);
  // The IV size in the last column is that of a constant IV, so 'tenc' boxes with 8 bytes per
  // sample give 0. A constant IV that is cut short, or has 32 bytes, gives 0 as well. A 'tenc'
  // with 19 bytes of content is one short of its fixed fields, and one that claims 4095 bytes runs
  // past its parent: both leave the mode of the scheme and nothing else.
  const struct {
    const char* scheme;
    Bytes schemeInfo;
    std::array<uint32_t, 5> modeProtectedCryptSkipIvSize;
  } cases[] = {
      {"cenc", tenc(8), {1, 1, 0, 0, 0}},
      {"cens", tenc(8, {}, 1, 0x00), {1, 1, 1, 0, 0}},
      {"cbcs", tenc(0, Bytes{16} + iv, 1, 0x19), {2, 1, 1, 9, 16}},
      {"cbc1", tenc(0, Bytes{16} + slice(iv, 1)), {2, 1, 0, 0, 0}},
      {"cbcs", tenc(0, Bytes{32} + iv + iv), {2, 1, 0, 0, 0}},
      {"cenc", fullBox("tenc", Bytes(19, 1)), {1, 0, 0, 0, 0}},
      {"cenc", fromHex("00000FFF 74656E63"), {1, 0, 0, 0, 0}},
      {"piff", tenc(8), {0, 1, 0, 0, 0}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(&row - cases);
    Client client;
    ASSERT_TRUE(client.open(
        Mp4Movie{.tracks = {aacTrack(), protectedAudio(row.scheme, row.schemeInfo)}, .samplesPerFragment = 1}));
    FileSourceEncryptionInfo info{};
    // The first track is clear and has no defaults to report, so the query has to fail there and
    // not answer with those of its neighbour.
    EXPECT_NE(client->GetStreamParameter(1, FS_IndexParamOtherEncryptionInfo, &info), FILE_SOURCE_SUCCESS);
    ASSERT_EQ(client->GetStreamParameter(2, FS_IndexParamOtherEncryptionInfo, &info), FILE_SOURCE_SUCCESS);
    const std::array<uint32_t, 5> reported = {info.cipherMode, info.isEncrypted, info.cryptByteBlock,
                                              info.skipByteBlock, info.ivSize};
    EXPECT_EQ(reported, row.modeProtectedCryptSkipIvSize);
    EXPECT_THAT(info.iv, ElementsAreArray(info.ivSize != 0 ? iv : Bytes(16)));
  }
}

uint64_t systemCount(Client& client) {
  FileSourceConfigItem count{};
  EXPECT_EQ(client->GetConfiguration(1, &count, FILE_SOURCE_MEDIA_NUM_DRM_SYSTEMS), FILE_SOURCE_SUCCESS);
  return count.nresult;
}

// The status is not looked at: if the call leaves `type` alone, the caller sees
// FILE_SOURCE_DRM_UNKNOWN.
FileSourceDrmType drmType(Client& client) {
  FileSourceDrmType type = FILE_SOURCE_DRM_UNKNOWN;
  client->GetDRMType(type);
  return type;
}

TEST(Mp4Protection, SystemHeadersAreListedAndHandedOut) {
  const Bytes data = noise(32), keyIds = noise(32, 2);
  const Bytes playReady = pssh(kPlayReady, {});
  // The count 0x10000000 times 16 bytes is 2^32, which is 0 in 32 bits, so a check of the product
  // in that width would let it pass.
  const Bytes tooManyKeys = fullBox("pssh", kOtherSystem + fromHex("10000000 00000000"), 1);
  // The box announces two bytes of data and has one.
  const Bytes tooMuchData = fullBox("pssh", kOtherSystem + fromHex("00000002 00"));
  Mp4Movie movie{.tracks = {protectedAudio("cenc", tenc(8))}, .samplesPerFragment = 1};
  Client client;
  ASSERT_TRUE(client.open(movie));
  // An encrypted track alone names no system; that takes a 'pssh'.
  EXPECT_EQ(drmType(client), FILE_SOURCE_NO_DRM);

  // The damaged headers stand before and between the sound ones, so the count of 2 also shows that
  // parsing goes on behind them.
  movie.movieBoxes = tooManyKeys + pssh(kOtherSystem, data, keyIds) + tooMuchData + playReady;
  ASSERT_TRUE(client.open(movie));
  ASSERT_EQ(systemCount(client), 2U);

  // The answer strings the systems together: 16 bytes of id, a little-endian size of 4 bytes, then
  // the data. That is 52 bytes for the first and 20 for the second, 72 in all.
  const Bytes all = ByteBuilder().bytes(kOtherSystem).sizedLe(4, data).bytes(kPlayReady).le32(0);
  Bytes answer(all.size());
  // The first call is one byte short and must fail. The second passes the same variable, which is
  // expected to hold the size needed by then.
  auto size = static_cast<unsigned>(all.size() - 1);
  EXPECT_NE(client->GetClipPSSHData(answer.data(), &size), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(client->GetClipPSSHData(answer.data(), &size), FILE_SOURCE_SUCCESS);
  EXPECT_EQ(answer, all);

  // The two types differ in what is handed out: PlayReady gets the whole 'pssh' box and no default
  // key id, the other system the bare data and the key id of 'tenc'.
  const struct {
    FileSourceDrmType type;
    Bytes system, keyIds, data, defaultKeyId;
  } expected[] = {{FILE_SOURCE_CENC_DRM, kOtherSystem, keyIds, data, kKeyId},
                  {FILE_SOURCE_PLAYREADY_DRM, kPlayReady, {}, playReady, Bytes(16)}};
  FS_PROTECTION_SYSTEM_SPECIFIC_INFOTYPE infos[2] = {};
  ASSERT_EQ(client->GetProtectionSystemSpecificInfo(1, infos), FILE_SOURCE_SUCCESS);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(infos[i].drmType, expected[i].type);
    EXPECT_THAT(infos[i].systemId, ElementsAreArray(expected[i].system));
    // The description comes first because it gives the sizes of the buffers that the next call
    // fills.
    Bytes keyBuffer(infos[i].kidDataSize), dataBuffer(infos[i].dataSize);
    FS_PROTECTION_SYSTEM_SPECIFIC_DATATYPE request{
        .index = i, .kidBuffer = keyBuffer.data(), .dataBuffer = dataBuffer.data()};
    ASSERT_EQ(client->GetProtectionSystemSpecificData(1, &request), FILE_SOURCE_SUCCESS);
    EXPECT_EQ(keyBuffer, expected[i].keyIds);
    EXPECT_EQ(dataBuffer, expected[i].data);
    EXPECT_THAT(request.defaultKID, ElementsAreArray(expected[i].defaultKeyId));
    EXPECT_EQ(drmType(client), FILE_SOURCE_CENC_DRM);
  }
  // Two systems have the indexes 0 and 1, so 2 is the first one out of range.
  FS_PROTECTION_SYSTEM_SPECIFIC_DATATYPE beyond{.index = 2};
  EXPECT_NE(client->GetProtectionSystemSpecificData(1, &beyond), FILE_SOURCE_SUCCESS);
}

// A player asks for the count once, with the first track, and then for the descriptions with each track in turn.
TEST(Mp4Protection, OneCountOfSystemsHoldsForEveryTrack) {
  EncryptedClip clip(4);
  const Bytes data = noise(20, 5);
  clip.movie.movieBoxes = pssh(kOtherSystem, data) + pssh(kPlayReady, noise(7, 6));
  Client client;
  ASSERT_TRUE(client.open(clip.movie));
  const std::vector<Track> tracks = client.tracks();
  ASSERT_EQ(tracks.size(), 3U);
  FileSourceConfigItem count{};
  // The first track is the clear one, and yet the count covers the systems of the whole clip.
  ASSERT_EQ(client->GetConfiguration(tracks[0].id, &count, FILE_SOURCE_MEDIA_NUM_DRM_SYSTEMS), FILE_SOURCE_SUCCESS);
  ASSERT_EQ(count.nresult, 2U);
  for (const Track& track : tracks) {
    SCOPED_TRACE(track.id);
    FS_PROTECTION_SYSTEM_SPECIFIC_INFOTYPE infos[2] = {};
    ASSERT_EQ(client->GetProtectionSystemSpecificInfo(track.id, infos), FILE_SOURCE_SUCCESS);
    EXPECT_THAT(infos[0].systemId, ElementsAreArray(kOtherSystem));
    EXPECT_THAT(infos[1].systemId, ElementsAreArray(kPlayReady));
    // This header has no key ids, so a buffer for its data is enough.
    Bytes answer(infos[0].dataSize);
    FS_PROTECTION_SYSTEM_SPECIFIC_DATATYPE request{.index = 0, .dataBuffer = answer.data()};
    ASSERT_EQ(client->GetProtectionSystemSpecificData(track.id, &request), FILE_SOURCE_SUCCESS);
    EXPECT_EQ(answer, data);
  }
}

// Every fragment repeats one header, which is one system with the movie's.
TEST(Mp4Protection, AFragmentThatIsParsedAgainAddsNoHeader) {
  Client client;
  ASSERT_TRUE(client.open(buildEncryptedAudio().bytes));
  // The second round reads the six fragments again after the seek. Their headers must still count
  // as one system beside the movie's.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(client.readAll(1).samples.size(), 60U);
    EXPECT_EQ(systemCount(client), 2U);
    ASSERT_TRUE(client.seek(0));
  }
}

struct Inverter {
  // Stands in for a client's decryption by inverting each byte, which is easy to undo by hand.
  // `self` is the pointer given at registration; it must point to a living Inverter when the
  // callback runs.
  static unsigned char run(unsigned trackId, void* in, void* out, unsigned size, unsigned* outSize, void* self) {
    auto& inverter = *static_cast<Inverter*>(self);
    inverter.trackIds.push_back(trackId);
    for (unsigned i = 0; i < size; ++i) {
      static_cast<uint8_t*>(out)[i] = static_cast<uint8_t>(~static_cast<uint8_t*>(in)[i]);
    }
    *outSize = size - inverter.missingBytes;
    return inverter.succeeds ? 1 : 0;
  }

  // With these two fields a test makes the callback report failure, or report success with fewer
  // bytes than it was given.
  bool succeeds = true;
  unsigned missingBytes = 0;
  std::vector<unsigned> trackIds;
};

TEST(Mp4Protection, TheClientDecryptsOnlyOtherSchemes) {
  Mp4Track video = protectedVideo("odkm", 2);
  // Inverted, these are 0002 6588 and 0001 41: the unit lengths are encrypted as well, so
  // decryption has to come before start codes are put in.
  video.samples = {fromHex("FFFD 9A77"), fromHex("FFFE BE")};
  Inverter inverter;
  Client client;
  ASSERT_TRUE(client.open(Mp4Movie{.tracks = {aacTrack({Bytes{1}}), protectedAudio("cenc", tenc(8), {Bytes{2}}), video,
                                              protectedAudio("odkm", {}, {Bytes{3}, Bytes{4}})},
                                   .samplesPerFragment = 1}));
  // Without a registered method the bytes come out as they are stored.
  EXPECT_EQ(client.read(4).data, Bytes{3});

  ASSERT_TRUE(client->RegisterDRMDecryptMethod(Inverter::run, &inverter));
  EXPECT_EQ(client.read(1).data, Bytes{1});
  EXPECT_EQ(client.read(2).data, Bytes{2});
  EXPECT_EQ(client.read(3).data, fromHex("00000001 6588"));
  // The 'cenc' track was read too, but its data went out untouched and the callback was not asked.
  EXPECT_EQ(inverter.trackIds, std::vector{3U});

  for (const Inverter& failing : {Inverter{.succeeds = false}, Inverter{.missingBytes = 1}}) {
    // Assigning keeps the object at its registered address and changes just its behaviour.
    inverter = failing;
    EXPECT_EQ(client.read(3).status, FILE_SOURCE_DATA_ERROR);
    EXPECT_EQ(client->GetFileError(), FILE_SOURCE_PARSER_DECRYPT_FAIL);
  }
  inverter = {};
  // The second sample is still there after two failed reads, so a failure does not use it up.
  EXPECT_EQ(client.read(3).data, fromHex("00000001 41"));
  EXPECT_EQ(client.read(4).data, Bytes{0xFB});
}

TEST(Mp4Protection, ATrackHasAnEncryptionTypeOnceTheClientDecryptsIt) {
  // No sample is read in this test, so the callback does not run and can be registered with a null
  // pointer.
  DirectFile mp4(Mp4Movie{.tracks = {aacTrack(), protectedAudio("odkm", {}, {Bytes{3}})}});
  const auto types = [&] {
    return std::vector{mp4->getEncryptionType(), mp4->getEncryptionType(1), mp4->getEncryptionType(2)};
  };
  EXPECT_EQ(types(), (std::vector{0U, 0U, 0U}));
  mp4->RegisterDRMDecryptMethod(Inverter::run, nullptr);
  // The clip as a whole and the track under 'odkm' change from 0 to 1, while the clear track stays
  // at 0.
  EXPECT_EQ(types(), (std::vector{1U, 0U, 1U}));
}

// Each fragment brings a system of its own and repeats the movie's. A client sizes its array from the count that it
// was told, before the fragments that follow have been read.
Bytes buildGrowingSystems() {
  // The marker is the data of the header that the fragments share. It serves to find the copies
  // again in the finished clip.
  const Bytes marker = noise(8, 99);
  Mp4Movie movie{.tracks = {protectedAudio("cenc", tenc(8), {})},
                 .movieBoxes = pssh(kOtherSystem, noise(9)),
                 .samplesPerFragment = 1,
                 .fragmentBoxes = pssh(kOtherSystem, noise(9)) + pssh(kPlayReady, marker)};
  for (uint32_t i = 0; i < 6; ++i) {
    movie.tracks[0].samples.push_back(noise(200, i + 1));
    movie.tracks[0].auxiliaryInfo.push_back(noise(8, i + 1));
  }
  Bytes clip = movie;
  // Numbering the first byte of each copy from 0 to 5 turns six equal headers into six different
  // ones without changing a size. With the movie's header that makes seven.
  uint8_t fragment = 0;
  for (auto at = clip.begin(); (at = std::search(at, clip.end(), marker.begin(), marker.end())) != clip.end();) {
    *at++ = fragment++;
  }
  return clip;
}

void checkGrowingSystems(Client& client, bool opened) {
  ASSERT_TRUE(opened);
  // This is the count before playback. The call that fills the array is given no length, so this
  // number is all that bounds it.
  const uint64_t told = systemCount(client);
  EXPECT_EQ(client.readAll(1).samples.size(), 6U);
  // One record more than the client was told of, which must stay as the client left it.
  std::vector<FS_PROTECTION_SYSTEM_SPECIFIC_INFOTYPE> infos(told + 1);
  const auto untouched = [&] {
    return std::ranges::all_of(std::as_bytes(std::span(infos).last(1)),
                               [](std::byte b) { return b == std::byte{0xA5}; });
  };
  std::memset(&infos.back(), 0xA5, sizeof infos.back());
  // More systems are known by now, but just as many records as were counted may be written.
  ASSERT_EQ(client->GetProtectionSystemSpecificInfo(1, infos.data()), FILE_SOURCE_SUCCESS);
  EXPECT_TRUE(untouched());
  EXPECT_THAT(infos[0].systemId, ElementsAreArray(kOtherSystem));

  // Asking again raises the bound to 7, so the eighth record is now the one that must stay
  // untouched.
  ASSERT_EQ(systemCount(client), 7U);
  infos.assign(8, {});
  std::memset(&infos.back(), 0xA5, sizeof infos.back());
  ASSERT_EQ(client->GetProtectionSystemSpecificInfo(1, infos.data()), FILE_SOURCE_SUCCESS);
  EXPECT_TRUE(untouched());
  for (size_t i = 1; i < 7; ++i) EXPECT_THAT(infos[i].systemId, ElementsAreArray(kPlayReady)) << i;
}

// The contents of a header go only into buffers that its last description sized: a client that was not told of it,
// as of one that a later fragment brought, gets a failure until it asks again.
TEST(Mp4Protection, AHeaderIsHandedOutOnlyOnceDescribed) {
  Client client;
  ASSERT_TRUE(client.open(buildGrowingSystems()));
  // Returns the header's data, or nothing if the call fails. The request carries no buffer size,
  // so the caller has to provide enough room.
  const auto contents = [&](uint32_t index, uint32_t size) {
    Bytes buffer(size);
    FS_PROTECTION_SYSTEM_SPECIFIC_DATATYPE request{.index = index, .dataBuffer = buffer.data()};
    const FileSourceStatus status = client->GetProtectionSystemSpecificData(1, &request);
    return status == FILE_SOURCE_SUCCESS ? std::optional(buffer) : std::nullopt;
  };
  // Nine bytes are the right size for this header, so the failure is due to the missing
  // description alone.
  EXPECT_EQ(contents(0, 9), std::nullopt);

  std::vector<FS_PROTECTION_SYSTEM_SPECIFIC_INFOTYPE> infos(systemCount(client));
  ASSERT_EQ(client->GetProtectionSystemSpecificInfo(1, infos.data()), FILE_SOURCE_SUCCESS);
  EXPECT_NE(contents(0, infos[0].dataSize), std::nullopt);
  EXPECT_EQ(client.readAll(1).samples.size(), 6U);
  // The index just behind the described headers belongs to one that playback has brought in since.
  const auto last = static_cast<uint32_t>(infos.size());
  EXPECT_EQ(contents(last, 200), std::nullopt);

  infos.resize(systemCount(client));
  // Without a further header, infos[last] below would lie outside the vector.
  ASSERT_GT(infos.size(), last);
  ASSERT_EQ(client->GetProtectionSystemSpecificInfo(1, infos.data()), FILE_SOURCE_SUCCESS);
  const std::optional<Bytes> answer = contents(last, infos[last].dataSize);
  ASSERT_NE(answer, std::nullopt);
  EXPECT_EQ(answer->size(), infos[last].dataSize);
}

// Reading the clip may take at most 2 << 20 bytes of heap, which is 2 MiB.
INSTANTIATE_TEST_SUITE_P(Mp4Protection, Hostile,
                         Values(HostileClip{.name = "growing-systems.mp4",
                                            .build = buildGrowingSystems,
                                            .mostHeapBytes = 2 << 20,
                                            .check = checkGrowingSystems}));

}  // namespace
}  // namespace sarn::test
