#include <algorithm>

#include "builder.h"

namespace sarn::test::avi {
namespace {

const Bytes kVideoFrame = noise(30, 1);
const Bytes kAudioChunk = noise(50, 2);

// Writes a little-endian word `offset` bytes into the data of each chunk of that id.
void claim(Bytes& clip, std::string_view id, size_t offset, uint32_t value) {
  const Bytes tag = text(id);
  for (auto at = clip.begin(); (at = std::search(at, clip.end(), tag.begin(), tag.end())) != clip.end(); ++at) {
    const auto field = at + static_cast<ptrdiff_t>(8 + offset);
    for (int byte = 0; byte < 4; ++byte) field[byte] = static_cast<uint8_t>(value >> (8 * byte));
  }
}

// Each stream suggests a buffer of 2 GiB, and the main header a picture of 45,000 pixels a side: room that a player
// would allocate, in a clip of a few hundred bytes.
Bytes buildClaimingRoom() {
  constexpr size_t kSuggestedBuffer = 36;
  constexpr size_t kWidth = 32;
  Bytes made = clip(video("MJPG") + audio(1), chunk("00dc", kVideoFrame) + chunk("01wb", kAudioChunk));
  claim(made, "strh", kSuggestedBuffer, 0x7FFFFFF0);
  claim(made, "avih", kWidth, 45'000);
  claim(made, "avih", kWidth + 4, 45'000);
  return made;
}

void checkClaimingRoom(Client& client, bool opened) {
  ASSERT_TRUE(opened);
  const uint64_t clipSize = buildClaimingRoom().size();
  // Eight-bit audio may be widened to sixteen.
  EXPECT_LE(client->GetTrackMaxFrameBufferSize(client.video().id), kLeastVideoBuffer);
  EXPECT_LE(client->GetTrackMaxFrameBufferSize(client.audio().id), 2 * clipSize);
  EXPECT_EQ(client.readAll(client.video().id).payloads(), std::vector<Bytes>{kVideoFrame});
  EXPECT_EQ(client.readAll(client.audio().id).payloads(), std::vector<Bytes>{kAudioChunk});
}

INSTANTIATE_TEST_SUITE_P(Avi, Hostile,
                         Values(HostileClip{.name = "claiming-room.avi",
                                            .build = buildClaimingRoom,
                                            .mostHeapBytes = 2 << 20,
                                            .check = checkClaimingRoom}));

}  // namespace
}  // namespace sarn::test::avi
