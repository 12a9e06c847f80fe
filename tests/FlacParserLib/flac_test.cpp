/*
 * Builds FLAC clips byte by byte and checks that the parser cuts them into the right frames, times
 * them, seeks in them and describes them. A header with its own checksum is wrapped with audio
 * bytes into a frame, frames are joined behind metadata blocks into a clip, and a client opens it
 * and reads it back. Expected results are mostly the very frames that went in, compared as bytes,
 * so the audio need not decode. Damage, junk and chance checksums are added where a parser could
 * cut wrongly.
 */
#include <cstring>
#include <sstream>

#include "support/id3.h"
#include "support/playback.h"
#include "support/xiph.h"

namespace sarn::test {
namespace {

using Frames = std::vector<Bytes>;

// Every frame lasts 100 ms.
Bytes header(uint32_t number, bool variable = false, uint8_t sizeCode = 4) {
  ByteBuilder fields;
  // The last bit of the sync word tells variable block sizes from fixed ones. 0x74 says that the
  // block size follows in 16 bits and that the rate is 8000 Hz. The sample size code sits above a
  // reserved bit, hence the shift: 4 means 16 bits and 7 means 32.
  fields.be16(variable ? 0xFFF9 : 0xFFF8).u8(0x74).u8(sizeCode << 1);
  if (number < 0x80) {
    fields.u8(number);
  } else if (number < 0x10000) {
    // Numbers from 0x80 on take three bytes, in the manner of UTF-8: 800 becomes E0 8C A0.
    fields.u8(0xE0 | number >> 12).u8(0x80 | (number >> 6 & 63)).u8(0x80 | (number & 63));
  } else {
    // Five bytes carry 26 bits, enough for numbers up to 67,108,863. Frame 5,000,000 becomes F8 93
    // 84 AD 80.
    fields.u8(0xF8 | number >> 24);
    for (int shift = 18; shift >= 0; shift -= 6) fields.u8(0x80 | (number >> shift & 63));
  }
  // The block size is stored less one: 800 samples at 8000 Hz are the 100 ms.
  fields.be16(799);
  return fields.u8(crcOf(fields, 8, 0x07));
}

// The 16-bit checksum covers the header, with its own checksum, as well as the audio. A frame with
// a one-byte number is thus 10 bytes longer than its audio.
Bytes frame(const Bytes& head, const Bytes& audio) {
  return head + audio + ByteBuilder().be16(crcOf(head + audio, 16, 0x8005));
}

Frames frames(uint32_t count, size_t audioSize = 100) {
  Frames all;
  // Each frame gets its own seed, so that frames swapped or delivered twice do not compare equal.
  for (uint32_t n = 0; n < count; ++n) all.push_back(frame(header(n), noise(audioSize, n + 1)));
  return all;
}

// The caller has to flag the last metadata block, or the frames would be read as more blocks.
Bytes flac(const Bytes& blocks, const Frames& audio) {
  ByteBuilder clip;
  clip.text("fLaC").bytes(blocks);
  for (const Bytes& one : audio) clip.bytes(one);
  return clip;
}

Bytes flac(const Frames& audio) { return flac(flacBlock(0, flacStreamInfo(800 * audio.size()), true), audio); }

Reading play(const Bytes& clip) {
  Client client;
  EXPECT_TRUE(client.open(clip));
  return client.readAll(0);
}

// The noise is sown with headers that pass their CRC, which verbatim subframes carry unchanged.
TEST(Flac, CutsNoiseWhereTheEncoderDid) {
  Bytes pcm = noise(600'000);
  // This sows 2000 false headers. Their numbers run through the even values from 100 to 124, so
  // they look plausible beside the real ones.
  for (size_t at = 0; at + 8 < pcm.size(); at += 300) {
    ByteBuilder fake;
    fake.hex("FFF8 C918").u8(100 + at / 300 % 13 * 2);
    std::ranges::copy(Bytes(fake.u8(crcOf(fake, 8, 0x07))), pcm.begin() + static_cast<ptrdiff_t>(at));
  }
  const std::string raw = writeClip("noise.raw", pcm);
  for (const std::string options : {"--channels=2 --no-mid-side", "--channels=1", "--channels=2 --lax -b 65535"}) {
    const std::string path = makeClip("noise.flac",
                                      "flac -s --force-raw-format --endian=big --sign=signed --bps=16 "
                                      "--sample-rate=44100 " +
                                          options + " -o $OUT " + raw);
    // The reference decoder lists the offset at which each frame starts, which gives an account of
    // the cuts that does not depend on the parser.
    const Bytes listed = clipBytes(
        "frames.txt", "flac -s --analyze -o all " + path + " && grep -oP '^frame=.*?offset=\\K\\d+' all > $OUT");
    const Bytes clip = readFile(path);
    // The size of the clip is added as the end of the last frame, since the list holds starts
    // alone.
    std::istringstream offsets(std::string(listed.begin(), listed.end()) + " " + std::to_string(clip.size()));
    Frames expected;
    size_t start = 0;
    offsets >> start;
    for (size_t end = 0; offsets >> end; start = end) expected.push_back(slice(clip, start, end - start));
    // Blocks of 65,535 stereo samples take 262,140 bytes of PCM, so the 600,000 bytes make just
    // three frames. Fewer would mean that the list was not read properly.
    ASSERT_GE(expected.size(), 3U);
    EXPECT_TRUE(play(clip).payloads() == expected) << options;
  }
}

TEST(Flac, DeliversEachFrameWhole) {
  const Frames plain = frames(4);
  // These are two whole frames with valid checksums and consecutive numbers. Used as the audio of
  // another frame, they must not be delivered on their own.
  const Bytes embedded = frame(header(50), noise(20)) + frame(header(51), noise(20));
  // Its checksum also matches after 60 bytes, as by chance in one frame of 64 KiB.
  const Bytes early = header(1) + noise(50);
  // The false match comes after 8 bytes of header, 50 of noise and 2 of checksum; the whole frame
  // has 162 bytes.
  const Bytes twice = frame(header(1), noise(50) + ByteBuilder().be16(crcOf(early, 16, 0x8005)) + noise(100));
  // A least size of 110 bytes in STREAMINFO rules out the match after 60 bytes. The two cases with
  // this frame at the end depend on it, as no header follows there to confirm the cut.
  const auto leastFrame = static_cast<uint32_t>(plain[0].size());
  struct Case {
    const char* name;
    Frames audio;
    Frames delivered;  // when not all of the audio
    // Zero is FLAC's way of saying that the size is not known.
    uint32_t minFrameSize = 0;
  };
  // A zero behind a frame passes as part of it. With a checksum of AB CD, the CRC taken over the
  // frame up to and including AB is CD 00, which are just the next two bytes. The cases with zeros
  // therefore expect one zero to stay with the frame and the rest to be dropped.
  const std::vector<Case> cases = {
      {"a last frame of 11 bytes", {plain[0], frame(header(1), noise(1))}},
      {"a last frame of 16 bytes", {plain[0], frame(header(1), noise(6))}},
      {"frames inside the audio", {plain[0], frame(header(1), embedded), plain[2]}},
      {"a header inside the last frame", {plain[0], frame(header(1), header(7) + noise(30))}},
      {"small frames behind a large one",
       {frame(header(0), noise(2000)), plain[1], frame(header(2), noise(1700)), plain[3]}},
      {"a gap of ten seconds", {plain[0], frame(header(100), noise(50)), frame(header(101), noise(50))}},
      {"a gap before the last frame", {plain[0], plain[1], frame(header(100), noise(50))}},
      {"more than the largest size", {plain[0], frame(header(1), Bytes(300'000)), plain[2]}},
      {"a tag at the end", {plain[0], plain[1] + id3v1Tag("title")}, {plain[0], plain[1]}},
      {"junk at the end", {plain[0], plain[1] + noise(40)}, {plain[0], plain[1]}},
      {"junk between frames", {plain[0] + noise(40), plain[1], plain[2]}, {plain[0], plain[1], plain[2]}},
      {"a tag between frames", {plain[0] + id3v1Tag("title"), plain[1]}, {plain[0], plain[1]}},
      // The first zero could be the low byte of the checksum.
      {"zeros between frames",
       {plain[0] + Bytes(40), plain[1], plain[2] + Bytes(2)},
       {plain[0] + Bytes(1), plain[1], plain[2] + Bytes(1)}},
      {"a zero between frames", {plain[0] + Bytes(1), plain[1]}},
      {"a last frame cut short", {plain[0], slice(twice, 0, twice.size() - 1)}, {plain[0]}, leastFrame},
      {"junk behind such a frame", {plain[0], twice + noise(40)}, {plain[0], twice}, leastFrame},
  };
  for (const auto& [name, audio, delivered, minFrameSize] : cases) {
    const Bytes streamInfo = flacStreamInfo(800 * audio.size(), 16, 800, minFrameSize);
    EXPECT_TRUE(play(flac(flacBlock(0, streamInfo, true), audio)).payloads() == (delivered.empty() ? audio : delivered))
        << name;
  }
}

TEST(Flac, FindsHeadersAtEveryDistance) {
  Frames audio;
  // Numbers from 2048 on all take three bytes, so frame n has 12 + n bytes and the next header
  // follows at every distance from 12 to 610. Odd frames are filled with 0xFF, the byte with which
  // a sync word begins.
  for (uint32_t n = 0; n < 600; ++n) audio.push_back(frame(header(2048 + n), Bytes(n, n % 2 != 0 ? 0xFF : 0)));
  EXPECT_TRUE(play(flac(audio)).payloads() == audio);
}

TEST(Flac, ResumesAfterDamage) {
  Frames audio = frames(6);
  // The first change breaks the sync word of frame 0. The second alters the number of frame 3,
  // which its header checksum then contradicts.
  audio[0][0] = audio[3][4] = 0x55;
  const Reading reading = play(flac(audio));
  EXPECT_EQ(reading.payloads(), (Frames{audio[1], audio[2], audio[4], audio[5]}));
  // Times follow the numbers in the headers, so the lost frames leave gaps and do not pull the
  // later ones forward.
  EXPECT_EQ(reading.timesUs(), (std::vector<int64_t>{100'000, 200'000, 400'000, 500'000}));
}

TEST(Flac, TimesEveryKindOfNumbering) {
  struct Case {
    uint32_t step;
    bool variable;
    uint32_t minBlockSize;
    uint32_t bits;
  };
  // Fixed block sizes count frames and variable ones count samples, so steps of 1 and of 800 must
  // both give 100 ms. The last case claims fixed sizes yet counts samples, and the second shows
  // that a small least block size in STREAMINFO must not stretch or shrink the times.
  for (const Case& test : {Case{1, false, 800, 32}, {1, false, 16, 16}, {800, true, 16, 16}, {800, false, 16, 16}}) {
    Frames audio;
    for (uint32_t n = 0; n < 3; ++n) {
      audio.push_back(frame(header(n * test.step, test.variable, test.bits == 32 ? 7 : 4), noise(30)));
    }
    const Reading reading = play(flac(flacBlock(0, flacStreamInfo(2400, test.bits, test.minBlockSize), true), audio));
    EXPECT_EQ(reading.payloads(), audio);
    EXPECT_EQ(reading.timesUs(), (std::vector<int64_t>{0, 100'000, 200'000}));
  }
}

// A stream probes less, but lands where a local file does.
TEST(Flac, SeeksToTheSameMarksByEveryRoad) {
  // The bit rate changes halfway.
  Frames audio = frames(300, 40);
  // Frames grow from some 50 bytes to 3012, so a position guessed from the average bit rate is far
  // off in both halves.
  for (uint32_t n = 150; n < 300; ++n) audio[n] = frame(header(n), noise(3000, n));
  const Bytes clip = flac(audio);
  for (const bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "streaming" : "at hand");
    MemoryPort port(clip, {.streaming = streaming});
    Client client;
    ASSERT_TRUE(client.open(port));
    // Landings lie on half seconds, whichever is nearer: 12,740 ms goes back to 12,500, which is
    // frame 125, and 22,750 goes on to 23,000. For 29,900 the nearest would be the end of the clip
    // at 30,000, so the last frame is delivered.
    for (const auto& [target, landing] :
         {std::pair{12'740, 125}, {22'750, 230}, {27'000, 270}, {100, 0}, {29'900, 299}, {0, 0}}) {
      ASSERT_TRUE(client.seek(target));
      EXPECT_EQ(Sample(client.read(0)), (Sample{audio[landing], landing * 100'000})) << target << " ms";
    }
    EXPECT_FALSE(client.seek(31'000));
    // A refused seek leaves the position alone: after the seek to 0 and the read of frame 0, frame
    // 1 is next.
    EXPECT_EQ(client.read(0).data, audio[1]);
  }
}

// Six gigabytes of frames of 1000 bytes, made as they are read.
TEST(Flac, SeeksBeyondFourGigabytes) {
  constexpr uint64_t kFrameSize = 1000;
  constexpr uint64_t kFrames = 6'000'000;
  const Bytes head = ByteBuilder().text("fLaC").bytes(flacBlock(0, flacStreamInfo(800 * kFrames), true));
  const auto frameAt = [](uint64_t n) {
    // The header grows with the number, so the audio is cut to keep all frames at 1000 bytes.
    // Content depends on n alone, which lets the expected frame be made again below.
    const Bytes start = header(static_cast<uint32_t>(n));
    return frame(start, noise(kFrameSize - start.size() - 2, static_cast<uint32_t>(n)));
  };
  MadePort port(head, kFrameSize, kFrames, frameAt);
  Client client;
  ASSERT_TRUE(client.open(port, FILE_SOURCE_FLAC));
  EXPECT_EQ(client->GetClipDuration(), 600'000'000'000U);
  // Frame 5,000,000 starts some 5,000,000,000 bytes in, beyond what 32 bits can hold.
  ASSERT_TRUE(client.seek(500'000'200));
  EXPECT_EQ(Sample(client.read(0)), (Sample{frameAt(5'000'000), 500'000'000'000}));
}

TEST(Flac, SeeksAcrossDamage) {
  Frames audio = frames(60, 1000);
  // Fifteen frames in a row, about 15 KB, lose their sync word. A probe that falls among them has
  // to go on to a header that still stands.
  for (size_t n = 30; n < 45; ++n) audio[n][0] = 0;
  Client client;
  ASSERT_TRUE(client.open(flac(audio)));
  ASSERT_TRUE(client.seek(5000));
  EXPECT_EQ(Sample(client.read(0)), (Sample{audio[50], 5'000'000}));
}

TEST(Flac, DescribesItsStreamFromTheFirstStreamInfo) {
  // The sample count needs 33 bits, and at 8000 Hz it lasts 1,000,000.001 seconds.
  const Bytes info = flacBlock(0, flacStreamInfo(8'000'000'008));
  const Frames audio = frames(2);
  Client client;
  ASSERT_TRUE(client.open(id3v2Tag(3, Bytes(4000)) + flac(info + flacBlock(0, flacStreamInfo(5, 8), true), audio),
                          FILE_SOURCE_FLAC));
  // The first STREAMINFO is not flagged as the last block, so an empty block with that flag closes
  // the list.
  EXPECT_EQ(client.formatBlock(0), Bytes(ByteBuilder().text("fLaC").bytes(info).hex("FF000000")));
  EXPECT_EQ(client->GetClipDuration(), 1'000'000'001'000U);
  flac_format_data data{};
  ASSERT_TRUE(client->GetFlacCodecData(0, &data));
  EXPECT_EQ(data.bitsPerSample, 16);

  ASSERT_TRUE(client.setMode(0, FILE_SOURCE_MEDIA_OUTPUT_BYTES_STREAM));
  // Frame 0 has 110 bytes, so in this mode a read of 150 runs 40 bytes into frame 1.
  EXPECT_EQ(client.readOnce(0, 150).data, slice(audio[0] + audio[1], 0, 150));
}

TEST(Flac, RefusesBrokenMetadata) {
  const Bytes info = flacStreamInfo(800);
  // In turn: a STREAMINFO one byte short, one of zeros and so with no sample rate, a padding block
  // in its place, and a last block that claims 16,777,215 bytes, far more than the clip has.
  for (const Bytes& blocks : {flacBlock(0, slice(info, 0, 33), true), flacBlock(0, Bytes(34), true),
                              flacBlock(1, info, true), flacBlock(0, info) + fromHex("84FFFFFF")}) {
    EXPECT_FALSE(Client().open(flac(blocks, frames(1))));
  }
}

TEST(Flac, AnswersTagsAndItsFirstPicture) {
  const Bytes image = noise(500);
  // Names match whatever their case, but must match whole: ARTISTS is not an artist. The two
  // artists come back joined by a tilde.
  const Bytes comments = commentList({"artist=A", "TITLE=", "Year=1999", "ARTISTS=no", "ARTIST=Bc"});
  Client client;
  ASSERT_TRUE(client.open(flac(flacBlock(0, flacStreamInfo(800)) + flacBlock(4, comments) +
                                   flacBlock(6, pictureBlock("image/JPEG", std::string(68, 'x'), image, 4)) +
                                   flacBlock(6, pictureBlock("image/gif", "", noise(9)), true),
                               frames(1))));
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_ARTIST), "A~Bc");
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_YEAR), "1999");
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_TITLE), "");

  const Bytes art = client.metadataBytes(FILE_SOURCE_MD_ALBUM_ART);
  ASSERT_EQ(art.size(), image.size() + 120);
  FileSourceAlbumArtInfo head{};
  // The head is copied out because the bytes need not be aligned for the struct.
  std::memcpy(&head, art.data(), sizeof head);
  EXPECT_STREQ(head.mimeType, "image/JPEG");
  EXPECT_EQ(head.imageFormat, FILE_SOURCE_IMAGE_JPEG);
  EXPECT_EQ(head.pictureType, 4U);
  EXPECT_STREQ(head.description, "");
  // The image follows the head directly, and it is the first picture's, not that of the GIF behind
  // it.
  EXPECT_EQ(slice(art, sizeof head, head.imageSize), image);
}

// STREAMINFO claims frames of up to 16 MB: room that a player would allocate, in a clip of a few hundred bytes.
Bytes buildClaimingRoom() {
  Bytes info = flacStreamInfo(800 * 3);
  constexpr size_t kMaxFrameSizeAt = 7;
  // Bytes 7 to 9 of STREAMINFO hold the largest frame size; filled with 0xFF they claim 16,777,215
  // bytes.
  std::fill_n(info.begin() + kMaxFrameSizeAt, 3, 0xFF);
  return flac(flacBlock(0, info, true), frames(3));
}

void checkClaimingRoom(Client& client, bool opened) {
  // Audio is always offered 260,000 bytes.
  constexpr uint32_t kLeastBuffer = 260'000;
  ASSERT_TRUE(opened);
  EXPECT_EQ(client->GetTrackMaxFrameBufferSize(client.audio().id), kLeastBuffer);
  EXPECT_EQ(client.readAll(client.audio().id).payloads(), frames(3));
}

// The heap limit of 2,097,152 bytes is about an eighth of the claimed frame size, so a buffer of
// the claimed size would break it.
INSTANTIATE_TEST_SUITE_P(Flac, Hostile,
                         Values(HostileClip{.name = "claiming-room.flac",
                                            .build = buildClaimingRoom,
                                            .mostHeapBytes = 2 << 20,
                                            .check = checkClaimingRoom}));

}  // namespace
}  // namespace sarn::test
