#include <algorithm>

#include "fixtures.h"
#include "support/mp4.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

// Every sample claims 0xFFFFFFFF bytes through the constant size of 'stsz'.
Bytes buildHugeSamples() {
  std::vector<Bytes> samples(20, noise(10));
  Bytes clip = Mp4Movie{.tracks = {aacTrack(samples)}};
  const Bytes type = ByteBuilder().text("stsz");
  const auto at = std::search(clip.begin(), clip.end(), type.begin(), type.end());
  const auto sizeField = at + static_cast<ptrdiff_t>(type.size() + 4);
  std::fill_n(sizeField, 4, 0xFF);
  return clip;
}

void checkHugeSamples(Client& client, bool opened) {
  if (!opened) return;
  // Audio is always offered 64 KiB, and this clip holds far less.
  constexpr uint32_t kLeastAudioBuffer = 65536;
  EXPECT_LE(client->GetTrackMaxFrameBufferSize(client.audio().id), kLeastAudioBuffer + 64);
  // No sample fits the clip, so each is skipped.
  const Reading reading = client.readAll(client.audio().id);
  EXPECT_TRUE(std::ranges::all_of(reading.samples, [](const Sample& sample) { return sample.data.empty(); }));
  EXPECT_EQ(reading.end, FILE_SOURCE_DATA_END);
}

// The sample entry claims a picture of 7680 by 4320: room that a player would allocate, in a clip of a few hundred
// bytes.
Bytes buildHugePicture() {
  const Bytes clip = Mp4Movie{.tracks = {avcTrack({fromHex("00000002 65AA")})}};
  return patched(clip, offsetOfBox(clip, "avc1") + 32, ByteBuilder().be16(7680).be16(4320));
}

void checkHugePicture(Client& client, bool opened) {
  if (!opened) return;
  EXPECT_EQ(client->GetTrackMaxFrameBufferSize(client.video().id), kLeastVideoBuffer);
  EXPECT_EQ(client.readAll(client.video().id).samples.size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Mp4, Hostile,
                         Values(HostileClip{.name = "huge-samples.mp4",
                                            .build = buildHugeSamples,
                                            .mostHeapBytes = 2 << 20,
                                            .check = checkHugeSamples},
                                HostileClip{.name = "huge-picture.mp4",
                                            .build = buildHugePicture,
                                            .mostHeapBytes = 2 << 20,
                                            .check = checkHugePicture}));

}  // namespace
}  // namespace sarn::test
