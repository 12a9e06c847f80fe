// Downloads that stall, and clips that are still being recorded.
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "support/playback.h"

namespace sarn::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using StallPoint = std::function<size_t(const Bytes& clip)>;

struct StalledClip {
  std::string name;
  std::string recipe;
  StallPoint stall;
  /// The port reports the rest there, but has to fetch it again.
  bool announced = false;
  /// The call that waits is a seek there, rather than the open.
  std::optional<int64_t> seekMs;
  double seconds = kClipSeconds;
};

std::ostream& operator<<(std::ostream& out, const StalledClip& clip) { return out << clip.name; }

StallPoint at(size_t offset) {
  return [offset](const Bytes&) { return offset; };
}

StallPoint afterLeadingTag(size_t distance) {
  return [distance](const Bytes& clip) {
    constexpr size_t kHeaderSize = 10;
    size_t size = 0;
    for (const uint8_t byte : slice(clip, 6, 4)) size = size << 7 | (byte & 0x7F);
    const bool tagged = clip.size() > kHeaderSize && clip[0] == 'I' && clip[1] == 'D' && clip[2] == '3';
    return (tagged ? kHeaderSize + size : 0) + distance;
  };
}

StallPoint share(double part) {
  return [part](const Bytes& clip) { return static_cast<size_t>(static_cast<double>(clip.size()) * part); };
}

const std::string kLongComment = " -metadata comment=$(printf %03000d 0)";

// Each parser that has waited for the missing data, stopped where it waited: in the header that the open reads, or
// beyond the data for a seek.
const StalledClip kStalledClips[] = {
    {"long-tag.flac", "ffmpeg $TONE" + kLongComment + " $OUT", at(2000)},
    {"info-header.mp3", "ffmpeg $TONE -b:a 96k" + kLongComment + " $OUT", afterLeadingTag(100)},
    {"tagged.aac", "ffmpeg $TONE -c:a aac -b:a 64k -write_id3v2 1" + kLongComment + " -f adts $OUT",
     afterLeadingTag(100)},
    {"faststart.mp4", "ffmpeg $PICTURE $TONE $H264 -c:a aac -movflags +faststart $OUT", at(2000), true},
    // The open waits until four seconds more than it first found can play.
    {"long.wmv", "ffmpeg $PICTURE $TONE -c:v wmv2 -b:v 100k -g 12 -c:a wmav2 -b:a 32k -f asf $OUT", share(0.25), false,
     10'500, 12},
};

PortOptions portFor(const StalledClip& row, const Bytes& clip) {
  const size_t stall = row.stall(clip);
  return row.announced ? PortOptions{.withheld = stall} : PortOptions{.arrived = stall};
}

template <class Call>
auto inTime(const Call& call) {
  const auto start = Clock::now();
  const auto answer = call();
  EXPECT_LT(Clock::now() - start, kLongestWait);
  return answer;
}

void expectSameTracks(Client& client, Client& whole) {
  for (const Track& track : whole.tracks()) {
    EXPECT_TRUE(client.readAll(track.id).joined() == whole.readAll(track.id).joined()) << "track " << track.id;
  }
}

class StalledDownload : public testing::TestWithParam<StalledClip> {};

// The call answers an under-run within the bound, and so does the next while nothing has come; once the data is
// there, the same call gives what it gives on the whole clip.
TEST_P(StalledDownload, AnswersInTimeAndGoesOnOnceTheDataHasCome) {
  const StalledClip& row = GetParam();
  const Bytes clip = clipBytes(row.name, row.recipe, row.seconds);
  Client whole;
  ASSERT_TRUE(whole.open(clip));
  MemoryPort port(clip, portFor(row, clip));
  Client client;
  if (row.seekMs) {
    // The open is fed until it completes; then the download stalls.
    client.onUnderrun = [&] { return port.advance(clip.size() / 100); };
    ASSERT_TRUE(client.open(port)) << "outcome " << client.outcome();
    client.onUnderrun = nullptr;
    for (int call = 0; call < 2; ++call) {
      EXPECT_FALSE(inTime([&] { return client.seek(*row.seekMs); }));
      EXPECT_EQ(client.outcome(), FILE_SOURCE_SEEK_UNDERRUN);
    }
    port.advance();
    ASSERT_TRUE(whole.seek(*row.seekMs));
    ASSERT_TRUE(client.seek(*row.seekMs)) << "outcome " << client.outcome();
  } else {
    for (int call = 0; call < 2; ++call) {
      EXPECT_FALSE(inTime([&] { return client.open(port); }));
      EXPECT_EQ(client.outcome(), OPEN_UNDERRUN);
    }
    port.advance();
    ASSERT_TRUE(client.open(port)) << "outcome " << client.outcome();
  }
  expectSameTracks(client, whole);
}

TEST_P(StalledDownload, EndsAWaitAtOnceWhenClosed) {
  const StalledClip& row = GetParam();
  if (row.seekMs) return;
  const Bytes clip = clipBytes(row.name, row.recipe, row.seconds);
  MemoryPort port(clip, portFor(row, clip));
  Client client;
  auto opening = std::async(std::launch::async, [&] { return client->OpenFile(&port, FILE_SOURCE_UNKNOWN); });
  std::this_thread::sleep_for(100ms);
  const auto start = Clock::now();
  EXPECT_EQ(client->CloseFile(), FILE_SOURCE_SUCCESS);
  opening.get();
  EXPECT_LT(Clock::now() - start, 300ms);
}

INSTANTIATE_TEST_SUITE_P(Downloads, StalledDownload, testing::ValuesIn(kStalledClips));

// A recorder's port tells as the clip's length what it has written so far, until it reports the end of the data: the
// clip goes on past that length.
TEST(RecordedClip, ReadsOnWhileItsLengthGrows) {
  const std::pair<const char*, const char*> kClips[] = {
      {"recorded.ts", "ffmpeg $PICTURE $TONE $H264 -c:a aac $OUT"},
      {"recorded.mp3", "ffmpeg $TONE -b:a 96k $OUT"},
      {"recorded.flac", "ffmpeg $TONE $OUT"},
  };
  for (const auto& [name, recipe] : kClips) {
    SCOPED_TRACE(name);
    const Bytes clip = clipBytes(name, recipe);
    Client whole;
    ASSERT_TRUE(whole.open(clip));
    MemoryPort port(clip, {.arrived = clip.size() / 8, .growingLength = true});
    Client client;
    client.onUnderrun = [&] { return port.advance(clip.size() / 16); };
    ASSERT_TRUE(client.open(port)) << "outcome " << client.outcome();
    expectSameTracks(client, whole);
  }
}

}  // namespace
}  // namespace sarn::test
