// The playback trial: what must hold for every clip of every container. A new clip is one row:
//
//     INSTANTIATE_TEST_SUITE_P(Matroska, Playback, Values(
//         Clip{"h264-aac.mkv", "ffmpeg $PICTURE $TONE $H264 -c:a aac $OUT", kEveryFault},
//         Clip{"piped.mkv", "ffmpeg $TONE -f matroska - > $OUT", kUnseekable | kNoDuration},
//         Clip{"laced.mkv", buildLacedClip}.timeSlackMs(30)));
//
// A recipe (see makeClip) is held against ffprobe, and a builder against what it states. What follows from ffprobe's
// name for the container needs no option: hints, single-frame mode, the slack of times, runs of frames.
//
// This header brings in the rest of the test support.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "support/bytes.h"
#include "support/client.h"
#include "support/expected.h"
#include "support/files.h"
#include "support/memory_port.h"

namespace sarn::test {

using testing::Values;

enum ClipFlag : uint32_t {
  kUnseekable = 1 << 0,      ///< seeks may fail, and where they land is not checked
  kNoDuration = 1 << 1,      ///< the duration is not checked
  kNoTimes = 1 << 2,         ///< nor are the samples' times
  kNoSyncFlags = 1 << 3,     ///< nor the video's sync flags
  kNoParameters = 1 << 4,    ///< nor rate, channels, frame size and format block
  kSingleFrames = 1 << 5,    ///< ask for one audio frame per sample; recipes do where the container needs it
  kByteStream = 1 << 6,      ///< do not ask for that: audio comes as runs of frames, and its times are not checked
  kJoined = 1 << 7,          ///< samples may be cut otherwise than the expected ones
  kNeedsWholeClip = 1 << 8,  ///< is not tried streaming or recording, and may be refused by a port of unknown length
  kNoDownload = 1 << 9,      ///< is not tried while it downloads
  kEveryFault = 1 << 10,     ///< fail every allocation and port read, not only a spread; one row per container has it
  kOpenEnded = 1 << 11,      ///< the last sample is whatever is left of the clip, so a cut inside it cannot be told
};

struct Clip {
  using Builder = std::function<ExpectedClip()>;

  Clip(std::string fileName, std::string shellRecipe, uint32_t clipFlags = 0);
  Clip(std::string fileName, Builder builder, uint32_t clipFlags = 0);

  Clip& hint(FileSourceFileFormat format);
  /// What GetFileFormat answers.
  Clip& format(FileSourceFileFormat reported);
  /// The codec of each expected track, in their order.
  Clip& codecs(std::vector<FileSourceMnMediaType> types);
  /// A mode to set on every track before reading.
  Clip& mode(FileSourceConfigItemEnum item);
  /// How far a sample's time may stray from the expected one, once a common shift is taken off.
  Clip& timeSlackMs(int64_t slack);
  /// How large that shift may be.
  Clip& timeShiftMs(int64_t shift);
  /// Added to how far from its target a seek may land, and to how far the time reported there may be off.
  Clip& seekSlackMs(int64_t slack);
  /// Changes the expected answer, where the library differs from ffprobe by design.
  Clip& adjust(std::function<void(ExpectedClip&)> change);

  std::string name;
  std::string recipe;
  Builder build;
  uint32_t flags;
  struct {
    std::optional<FileSourceFileFormat> hint;
    std::optional<FileSourceFileFormat> format;
    std::vector<FileSourceMnMediaType> codecs;
    std::vector<FileSourceConfigItemEnum> modes;
    std::optional<int64_t> timeSlackUs;
    std::optional<int64_t> timeShiftUs;
    int64_t seekSlackUs = 0;
    std::function<void(ExpectedClip&)> adjust;
  } options;
};
std::ostream& operator<<(std::ostream& out, const Clip& clip);

class Playback : public testing::TestWithParam<Clip> {};

/// The buffer that the source layer offers every video track at least: a standard picture's worth.
inline constexpr uint32_t kLeastVideoBuffer = 230'400;

/// A clip as a hostile sender makes it, to take memory or time in proportion to what it claims. Each road opens it
/// within two seconds of processor time and a heap of `mostHeapBytes` at the peak, and `check` then sees the right
/// answer or a clean refusal:
///
///     INSTANTIATE_TEST_SUITE_P(Mp3, Hostile, Values(HostileClip{"many-tags.mp3", buildTags, 4 << 20, checkTags}));
struct HostileClip {
  std::string name;
  /// The clip, or, for one too large to hold, the path of a file that the builder made sparse.
  std::function<Bytes()> build;
  std::function<std::string()> buildFile;
  uint64_t mostHeapBytes = 0;
  std::function<void(Client& client, bool opened)> check;
};
std::ostream& operator<<(std::ostream& out, const HostileClip& clip);

class Hostile : public testing::TestWithParam<HostileClip> {};

/// A clip through a port that tells no length: all of it, or with more of the download still to come once it is open.
/// The open is fed as it waits; after it nothing more arrives.
struct UnsizedPort {
  UnsizedPort(const Bytes& clip, bool whole)
      : port(whole ? clip : clip + noise(100'000), {.arrived = clip.size(), .knownLength = false}) {}

  bool open(Client& client) {
    constexpr size_t kStep = 4096;
    client.onUnderrun = [this] { return port.advance(kStep); };
    const bool opened = client.open(port);
    client.onUnderrun = nullptr;
    return opened;
  }

  MemoryPort port;
};

}  // namespace sarn::test
