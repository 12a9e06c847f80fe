#include <algorithm>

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

INSTANTIATE_TEST_SUITE_P(
    Mp4, Hostile,
    Values(HostileClip{
        .name = "huge-samples.mp4", .build = buildHugeSamples, .mostHeapBytes = 2 << 20, .check = checkHugeSamples}));

}  // namespace
}  // namespace sarn::test
