// The playback trial: tracks, samples, times and seeks against the expected answer.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "support/trial.h"

namespace sarn::test {
namespace {

// Times in this file are in microseconds; only seek() is given milliseconds.
constexpr int64_t kMs = 1000;
constexpr int64_t kSecond = 1000 * kMs;

// Lays a track's comparable samples beside the expected ones, by their offsets in the joined bytes.
class Timeline {
 public:
  // `number` and `ours` tell our sample, while `timeUs` and `sync` are what is expected of it.
  struct Pair {
    size_t number;
    const Sample* ours;
    int64_t timeUs;
    bool sync;
  };

  // The track must have an expected one. Both it and the trial must outlive the timeline, which
  // keeps a reference to the expected track.
  Timeline(const Trial& trial, const StraightTrack& track)
      : m_expected(*track.expected), m_ours(trial.comparable(track, track.reading)) {
    for (const Sample& sample : m_expected.samples) {
      // Samples of 10, 20 and 30 bytes start at 0, 10 and 30, and m_size ends at 60.
      m_starts.push_back(m_size);
      m_size += sample.data.size();
      if (sample.timeUs != kNoTime) m_times.insert(sample.timeUs);
    }
    // Keeps firstUs() and spanUs() from reading an empty set when no sample has a time.
    if (m_times.empty()) m_times.insert(0);
    size_t offset = 0;
    // Stopping at m_size keeps indexAt() within the expected bytes, even if the library delivered
    // more.
    for (size_t n = 0; n < m_ours.samples.size() && offset < m_size; offset += m_ours.samples[n++].data.size()) {
      const size_t index = indexAt(offset);
      const Sample& theirs = m_expected.samples[index];
      // With a byte rate any offset has a time, so every sample gets a pair. Otherwise one that
      // begins inside an expected sample gets none: with starts at 0, 10 and 30, offset 15 falls
      // into the second and is passed over.
      if (m_expected.byteRate != 0) {
        m_pairs.push_back({n, &m_ours.samples[n], timeAt(offset), true});
      } else if (m_starts[index] == offset) {
        m_pairs.push_back({n, &m_ours.samples[n], theirs.timeUs, theirs.sync});
      }
    }
  }

  const Reading& ours() const { return m_ours; }
  /// Our samples that begin where an expected one does.
  const std::vector<Pair>& pairs() const { return m_pairs; }
  size_t size() const { return m_size; }
  // The set is sorted, so this is the earliest time even where samples are not stored in the order
  // of their times.
  int64_t firstUs() const { return *m_times.begin(); }
  // Without a byte rate the span ends where the last sample begins, so the length of that sample
  // is not in it.
  int64_t spanUs() const { return (m_expected.byteRate != 0 ? timeAt(m_size) : *m_times.rbegin()) - firstUs(); }

  int64_t timeAt(size_t offset) const {
    // At 16000 bytes a second, offset 8000 lies 500000 us after the first time.
    if (m_expected.byteRate != 0) return firstUs() + static_cast<int64_t>(offset) * kSecond / m_expected.byteRate;
    // Walks back to the nearest sample that has a time. Without expected samples indexAt() wraps
    // to the largest value, the 1 makes it 0, and the loop is skipped.
    for (size_t count = indexAt(offset) + 1; count > 0; --count) {
      if (m_expected.samples[count - 1].timeUs != kNoTime) return m_expected.samples[count - 1].timeUs;
    }
    return firstUs();
  }

  /// The units of one PES packet or lace may all bear its time: only the first then has a time to check.
  bool repeatsTime(const Pair& pair) const {
    return pair.number > 0 && pair.ours->timeUs == m_ours.samples[pair.number - 1].timeUs;
  }

  /// By how much our times lie after the expected ones. A time of 0 may stand for an earlier one, so it tells nothing.
  int64_t shiftUs() const {
    std::vector<int64_t> shifts;
    for (const Pair& pair : m_pairs) {
      if (pair.timeUs != kNoTime && pair.ours->timeUs > 0 && !repeatsTime(pair)) {
        shifts.push_back(pair.ours->timeUs - pair.timeUs);
      }
    }
    std::sort(shifts.begin(), shifts.end());
    // The middle value, unlike a mean, is not moved by a few stray times: shifts of 20, 20 and 500
    // ms give 20. With nothing to go by, the first expected time is taken to land on 0.
    return shifts.empty() ? -firstUs() : shifts[shifts.size() / 2];
  }

 private:
  size_t indexAt(size_t offset) const {
    // Finds the last start at or before the offset: with starts at 0, 10 and 30, both 10 and 29
    // give 1. The starts rise strictly because Trial removed the empty samples.
    return std::upper_bound(m_starts.begin(), m_starts.end(), offset) - m_starts.begin() - 1;
  }

  const ExpectedTrack& m_expected;
  const Reading m_ours;
  std::vector<size_t> m_starts;
  size_t m_size = 0;
  std::set<int64_t> m_times;
  // The pairs point into m_ours, so a copied timeline would still point into the one it was copied
  // from.
  std::vector<Pair> m_pairs;
};

bool isTimed(const Trial& trial, const Track& track) {
  const bool inRuns = trial.has(kByteStream) && track.type == FILE_SOURCE_MJ_TYPE_AUDIO;
  return !trial.has(kNoTimes) && !inRuns && trial.expected.container != "dts";
}

// Ogg interpolates inside a page, and AC-3 is timed by its offset.
int64_t timeSlackUs(const Trial& trial) {
  const std::string& container = trial.expected.container;
  // ends_with() covers both "ac3" and "eac3".
  const int64_t usual = container == "ogg" ? 250 * kMs : container.ends_with("ac3") ? 4 * kMs : 2 * kMs;
  return trial.row.options.timeSlackUs.value_or(usual);
}

// ffprobe takes an encoder's delay off the times, and keeps the arbitrary start of an MPEG-2 stream.
int64_t maxShiftUs(const Trial& trial) {
  // A builder states exact times and gets the slack alone, usually 2 ms, where a recipe gets 62.
  const int64_t usual = trial.isMpegSystem() ? INT64_MAX : timeSlackUs(trial) + (trial.row.build ? 0 : 60 * kMs);
  return trial.row.options.timeShiftUs.value_or(usual);
}

void expectParameters(const StraightTrack& track) {
  const auto expectNumber = [](const char* name, uint32_t actual, uint32_t expected) {
    // An expected 0 means that the value is not known; the actual one is then compared with itself
    // and passes.
    EXPECT_EQ(actual, expected != 0 ? expected : actual) << name;
  };
  if (track.type == FILE_SOURCE_MJ_TYPE_AUDIO) {
    expectNumber("sample rate", track.info.audioTrackInfo.samplingRate, track.expected->sampleRate);
    expectNumber("channels", track.info.audioTrackInfo.numChannels, track.expected->channels);
  } else if (track.type == FILE_SOURCE_MJ_TYPE_VIDEO) {
    expectNumber("width", track.info.videoTrackInfo.frameWidth, track.expected->width);
    expectNumber("height", track.info.videoTrackInfo.frameHeight, track.expected->height);
  }
}

void expectDecoderConfiguration(const StraightTrack& track, const Bytes& formatBlock) {
  const Bytes& head = track.expected->formatBlock;
  // Only the head is compared, so the library may append more, and an empty expectation passes.
  EXPECT_EQ(slice(formatBlock, 0, head.size()), head) << "format block";
  const bool isH264 = track.expected->codecName == "h264";
  if ((!isH264 && track.expected->codecName != "hevc") || track.reading.samples.empty()) return;
  // These are the sequence and picture sets of H.264, and the video, sequence and picture sets of
  // HEVC.
  std::set<int> missing = isH264 ? std::set{7, 8} : std::set{32, 33, 34};
  for (const Bytes& unit : nalUnits(formatBlock + track.reading.samples[0].data)) {
    // H.264 keeps the type in the low five bits, so 0x67 gives 7. HEVC keeps it in the six bits
    // above the lowest, so 0x42 gives 33.
    missing.erase(isH264 ? unit[0] & 31 : unit[0] >> 1 & 63);
  }
  EXPECT_EQ(missing, std::set<int>()) << "parameter sets in neither the format block nor the first sample";
}

void expectTimes(const Trial& trial, const Timeline& line) {
  const int64_t shift = line.shiftUs();
  EXPECT_LE(std::abs(shift), maxShiftUs(trial)) << "all times are shifted";
  // Elsewhere a repeated time is not excused and is checked like any other.
  const bool mayRepeat = trial.isMpegSystem() || trial.expected.container == "matroska";
  size_t checked = 0;
  for (const Timeline::Pair& pair : line.pairs()) {
    if (pair.timeUs == kNoTime || (mayRepeat && line.repeatsTime(pair))) continue;
    // A time before 0 is due at 0, so an expected -20 ms with no shift must be reported as 0.
    const int64_t due = std::max<int64_t>(pair.timeUs + shift, 0);
    ASSERT_LE(std::abs(pair.ours->timeUs - due), timeSlackUs(trial))
        << "sample " << pair.number << " is " << *pair.ours << ", due at " << due << " us";
    ++checked;
  }
  // Skipped repeats check nothing, so a library that stamped every sample alike would pass the
  // loop above. This catches it.
  EXPECT_FALSE(checked < 2 && line.pairs().size() > 2 && line.spanUs() > 0) << "the times do not advance";
}

// Audio lands near the target, and video between the key frames around it.
std::pair<int64_t, int64_t> landingRange(const Trial& trial, const ExpectedTrack& track, int64_t target,
                                         int64_t shift) {
  if (track.type != FILE_SOURCE_MJ_TYPE_VIDEO) {
    // A lone track with a byte rate is held to half the reach.
    const int64_t reach = track.byteRate != 0 && trial.expected.tracks.size() == 1 ? 600 * kMs : 1200 * kMs;
    return {target - reach, target + reach};
  }
  const int64_t margin = 200 * kMs;
  const int64_t stepBack = trial.expected.container == "mpegts" ? 2 * kSecond : 0;
  int64_t earliest = 0;
  // Half the maximum leaves room for the margin and for the row's slack to be added without
  // overflow.
  int64_t latest = INT64_MAX / 2;
  for (const Sample& sample : track.samples) {
    if (!sample.sync || sample.timeUs == kNoTime) continue;
    const int64_t time = sample.timeUs + shift;
    // With key frames at 0, 1000 and 2000 ms and a target of 1300, the range is 800 to 2200 ms. In
    // a transport stream only key frames two seconds before the target count here, so the lower
    // end drops to -200.
    if (time <= target - stepBack) earliest = std::max(earliest, time);
    // A key frame within the margin after the target does not close the range; the next one does.
    if (time > target + margin) latest = std::min(latest, time);
  }
  return {earliest - margin, latest + margin};
}

void expectSeek(const Trial& trial, const StraightTrack& track, Client& client, int percent, int64_t currentMs) {
  const Timeline line(trial, track);
  const int64_t shift = line.shiftUs();
  // With a first time of 0 and a span of 4 s, 65 percent is 2600 ms. Zero percent means time 0,
  // even if the track begins later.
  const int64_t target =
      percent == 0 ? 0 : std::max<int64_t>(line.firstUs() + shift, 0) + line.spanUs() * percent / 100;
  SCOPED_TRACE("track " + std::to_string(track.id) + ", seek to " + std::to_string(target / kMs) + " ms");
  // A failed ASSERT leaves this function only, and the test goes on with its next seek.
  ASSERT_TRUE(client.seek(target / kMs, FS_SEEK_DEFAULT, currentMs)) << "outcome " << client.outcome();
  const Reading rest = trial.comparable(track, client.readAll(track.id));
  ASSERT_EQ(rest.end, FILE_SOURCE_DATA_END);
  ASSERT_FALSE(rest.samples.empty());
  const Bytes bytes = rest.joined();
  // This must hold before `reached` is worked out, as that takes the number of bytes left for the
  // place of the landing.
  ASSERT_TRUE(isTailOf(bytes, Reading{track.expected->samples}.joined())) << "not the rest of the track";

  const int64_t extra = trial.row.options.seekSlackUs;
  // If 30 of 60 bytes are left, the seek landed at offset 30, and the time expected there is where
  // it got to, whatever the library stamped on the sample.
  const int64_t reached = std::max<int64_t>(line.timeAt(line.size() - bytes.size()) + shift, 0);
  const auto [earliest, latest] = landingRange(trial, *track.expected, target, shift);
  EXPECT_GE(reached, earliest - extra);
  EXPECT_LE(reached, latest + extra);
  EXPECT_TRUE(rest.samples[0].sync || track.type != FILE_SOURCE_MJ_TYPE_VIDEO || trial.has(kNoSyncFlags));
  if (!isTimed(trial, track)) return;
  const bool estimated = trial.isMpegSystem() || trial.expected.container == "mp3";
  EXPECT_LE(std::abs(rest.samples[0].timeUs - reached),
            std::max(timeSlackUs(trial), (estimated ? 300 : 50) * kMs) + extra)
      << "the sample of " << reached << " us is stamped " << rest.samples[0].timeUs;
}

// GoogleTest fails a run with a suite that has no rows, and this file defines the tests without
// giving any.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Playback);

TEST_P(Playback, DescribesTheClip) {
  const Trial trial(GetParam());
  Client client;
  ASSERT_TRUE(client.openFile(trial.path, trial.expected.hint));
  // Without a stated format the answer is compared with itself and passes.
  EXPECT_EQ(client.format(), trial.row.options.format.value_or(client.format()));

  // The library may report the clip's duration or the span of any one matched track.
  std::vector<int64_t> durations = {trial.expected.durationUs};
  for (const StraightTrack& track : trial.tracks) {
    SCOPED_TRACE("track " + std::to_string(track.id));
    if (track.expected == nullptr) {
      EXPECT_TRUE(track.type != FILE_SOURCE_MJ_TYPE_AUDIO && track.type != FILE_SOURCE_MJ_TYPE_VIDEO) << "unexpected";
      continue;
    }
    durations.push_back(Timeline(trial, track).spanUs());
    EXPECT_EQ(track.codec, track.expected->codec != FILE_SOURCE_MN_TYPE_UNKNOWN ? track.expected->codec : track.codec);
    if (trial.has(kNoParameters)) continue;
    expectParameters(track);
    expectDecoderConfiguration(track, client.formatBlock(track.id));
  }

  const auto duration = static_cast<int64_t>(client->GetClipDuration());
  // Two percent takes over from 200 ms above ten seconds: a clip of 60 s may be 1.2 s off.
  const auto isNear = [&](int64_t due) { return std::abs(duration - due) <= std::max(200 * kMs, due / 50); };
  EXPECT_TRUE(trial.has(kNoDuration) || std::any_of(durations.begin(), durations.end(), isNear))
      << "a duration of " << duration << " us for " << testing::PrintToString(durations);
}

TEST_P(Playback, DeliversTheSamples) {
  const Trial trial(GetParam());
  std::set<int64_t> shifts;
  for (const StraightTrack& track : trial.tracks) {
    SCOPED_TRACE("track " + std::to_string(track.id) + " of " + trial.path);
    EXPECT_EQ(track.reading.end, FILE_SOURCE_DATA_END);
    if (track.expected == nullptr) continue;
    const Timeline line(trial, track);
    // Pairs are found by offset, so times and sync flags mean nothing unless the bytes agree
    // first.
    ASSERT_TRUE(sameBytes(line.ours().joined(), Reading{track.expected->samples}.joined()));
    if (track.framed) {
      EXPECT_EQ(line.ours().samples.size(), track.expected->samples.size());
      // Equal counts do not prove equal bounds: samples of 10 and 20 bytes against 20 and 10 have
      // two each, but only the first begins where it should.
      EXPECT_EQ(line.pairs().size(), track.expected->samples.size()) << "samples that begin where they should";
    }
    if (isTimed(trial, track)) {
      expectTimes(trial, line);
      shifts.insert(line.shiftUs());
    }
    if (track.type != FILE_SOURCE_MJ_TYPE_VIDEO || trial.has(kNoSyncFlags)) continue;
    for (const Timeline::Pair& pair : line.pairs()) ASSERT_EQ(pair.ours->sync, pair.sync) << "sample " << pair.number;
  }
  if (shifts.empty()) return;
  // Each track may be shifted as a whole, but all by nearly the same, or sound and picture would
  // drift apart. A single track gives 0.
  EXPECT_LE(*shifts.rbegin() - *shifts.begin(), trial.row.options.timeShiftUs.value_or(45 * kMs))
      << "tracks out of step";
}

TEST_P(Playback, SeeksToTheRestOfTheTrack) {
  const Trial trial(GetParam());
  for (const StraightTrack& track : trial.tracks) {
    if (track.type != FILE_SOURCE_MJ_TYPE_AUDIO && track.type != FILE_SOURCE_MJ_TYPE_VIDEO) continue;
    if (track.expected == nullptr) continue;
    Client client;
    ASSERT_TRUE(client.openFile(trial.path, trial.expected.hint) && trial.prepare(client, track));
    if (trial.has(kUnseekable)) {
      // The target is half the clip's length in milliseconds. A seek that succeeds is not followed
      // up, but one that fails must leave the track readable from its start.
      if (client.seek(static_cast<int64_t>(kClipSeconds * 500))) continue;
      EXPECT_TRUE(sameSamples(client.readAll(track.id), track.reading)) << "after a seek that failed";
      continue;
    }
    // Forwards before any read, then backwards from the end.
    expectSeek(trial, track, client, 65, 0);
    // expectSeek() reads the track to its end, so this seek and the next start from there.
    expectSeek(trial, track, client, 30, -1);
    expectSeek(trial, track, client, 0, -1);
    // Played to the end, a track that is sent back to the start gives all that a fresh source gives.
    ASSERT_TRUE(client.seek(0, FS_SEEK_DEFAULT, -1));
    EXPECT_TRUE(sameContent(client.readAll(track.id), track)) << "track " << track.id << " after a seek to 0";
  }
}

// A fuzzer does best with small inputs, so a recipe is run again on short sources.
TEST_P(Playback, SeedsTheFuzzer) {
  const Trial trial(GetParam());
  Client client;
  ASSERT_TRUE(client.openFile(trial.path, trial.expected.hint));
  // The full clip stays the seed if the recipe fails at the first short length. If only the second
  // fails, the seed is that of 0.6 seconds.
  Bytes seed = trial.expected.bytes;
  try {
    for (const double seconds : {0.6, 0.15}) {
      if (!trial.row.build) seed = clipBytes(trial.row.name, trial.row.recipe, seconds);
      // The shorter run is made only when the longer one fills more than half of what a seed may
      // take.
      if (seed.size() <= kMaxSeedSize / 2) break;
    }
  } catch (const std::runtime_error&) {
    SUCCEED() << "the recipe needs its full length";
  }
  // A clip that is still too large is cut, so a seed may end in the middle of a sample.
  saveSeed(slice(seed, 0, kMaxSeedSize), client.format(), trial.expected.hint);
}

}  // namespace
}  // namespace sarn::test
