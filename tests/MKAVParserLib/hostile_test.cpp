#include <filesystem>
#include <fstream>

#include "builder.h"

namespace sarn::test::mkv {
namespace {

const Bytes kFrame = fromHex("a1 a2 a3");

// Ten video tracks whose CodecPrivate each claims 115 MB, in a sparse file, after one audio track that plays. The
// claimed bytes are holes, so the file takes a few kilobytes of disk. The muxer's name is longer than any real one.
std::string buildClaimingClip() {
  constexpr uint64_t kClaimed = 115'000'000;
  constexpr int kClaimingTracks = 10;
  const Bytes good = audio(1, "A_OPUS");
  std::vector<Bytes> heads;
  uint64_t tracksSize = good.size();
  for (int id = 2; id < 2 + kClaimingTracks; ++id) {
    const Bytes fields = number(0xD7, id) + element(0x83, {1}) + text(0x86, "V_VP8") + header(0x63A2, kClaimed);
    heads.push_back(header(0xAE, fields.size() + kClaimed) + fields);
    tracksSize += heads.back().size() + kClaimed;
  }
  const Bytes before = info(10'000, text(0x4D80, std::string(70'000, 'm'))) + header(kTracks, tracksSize) + good;
  const Bytes after = cluster(0, block(1, 0, kFrame) + block(1, 2, kFrame));
  const Bytes start = ebmlHeader() + header(kSegment, before.size() + (tracksSize - good.size()) + after.size());

  const std::string path = writeClip("claiming.mkv", start + before);
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  auto offset = static_cast<std::streamoff>(start.size() + before.size());
  const auto put = [&](const Bytes& bytes, uint64_t hole) {
    file.seekp(offset);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    offset += static_cast<std::streamoff>(bytes.size() + hole);
  };
  for (const Bytes& head : heads) put(head, kClaimed);
  put(after, 0);
  if (!file) throw std::runtime_error("cannot write " + path);
  return path;
}

void checkClaimingClip(Client& client, bool opened) {
  ASSERT_TRUE(opened);
  EXPECT_THAT(client.tracks(), ElementsAre(testing::Field(&Track::id, 1)));
  EXPECT_THAT(client.readAll(client.audio().id).payloads(), ElementsAre(kFrame, kFrame));
  EXPECT_EQ(client.metadata(FILE_SOURCE_MD_MUXING_APP), "");
}

// A picture of 30,000 pixels a side, and PCM of 200 channels of 64 bits: room that a player would allocate, in a clip
// of a few hundred bytes.
Bytes buildClaimingRoom() {
  const Bytes entries = video(1, "V_VP8", {}, number(0xB0, 30'000) + number(0xBA, 30'000)) +
                        audio(2, "A_PCM/INT/LIT", {}, number(0x9F, 200) + number(0x6264, 64));
  return simpleClip(entries, block(1, 0, kFrame) + block(2, 0, kFrame));
}

void checkClaimingRoom(Client& client, bool opened) {
  // Audio is always offered 128,000 bytes.
  constexpr uint32_t kLeastAudioBuffer = 128'000;
  ASSERT_TRUE(opened);
  EXPECT_EQ(client->GetTrackMaxFrameBufferSize(1), kLeastVideoBuffer);
  EXPECT_EQ(client->GetTrackMaxFrameBufferSize(2), kLeastAudioBuffer);
  EXPECT_THAT(client.readAll(1).payloads(), ElementsAre(kFrame));
  EXPECT_THAT(client.readAll(2).payloads(), ElementsAre(kFrame));
}

INSTANTIATE_TEST_SUITE_P(Matroska, Hostile,
                         Values(HostileClip{.name = "claiming.mkv",
                                            .buildFile = buildClaimingClip,
                                            .mostHeapBytes = 4 << 20,
                                            .check = checkClaimingClip},
                                HostileClip{.name = "claiming-room.mkv",
                                            .build = buildClaimingRoom,
                                            .mostHeapBytes = 2 << 20,
                                            .check = checkClaimingRoom}));

}  // namespace
}  // namespace sarn::test::mkv
