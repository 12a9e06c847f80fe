// Finding the samples around a time by bisection, across fragments if the clip has them.
#include <algorithm>

#include "log.h"
#include "mpeg4file.h"

namespace sarn {
namespace {

using Sample = Mpeg4File::Sample;

// No decoder takes a picture further than this from its place in the order of presentation.
constexpr uint64_t kMostReordered = 32;

Result<Sample> firstOf(const std::optional<Sample>& choice, const std::optional<Sample>& fallback) {
  if (choice) return *choice;
  if (fallback) return *fallback;
  return PARSER_ErrorEndOfFile;
}

}  // namespace

// Halves the range at hand until one sample is left. That sample is not after `time`, or it is the
// first of the range, whose own time has not been checked; estimateSample deals with that case.
Result<uint64_t> Mpeg4File::bisectSamplesAtHand(const Track& track, int64_t time) {
  // A copy, so that narrowing it leaves the track's own range as it was.
  SampleRange range = stateOf(track).atHand;
  if (range.empty()) return PARSER_ErrorEndOfFile;
  while (range.end - range.first > 1) {
    const auto middle = getSampleInfo(track, range.first + (range.end - range.first) / 2);
    SARN_TRY(middle);
    (middle->time <= time ? range.first : range.end) = middle->sample;
  }
  return range.first;
}

// A sample that is not after `time`, or else the first. Reordering makes the times rise only roughly, but no sync
// sample behind the answer lies before `time`.
Result<uint64_t> Mpeg4File::estimateSample(const Track& track, int64_t time) {
  SARN_TRY(findSamplesAround(track, time));
  for (;;) {
    const auto number = bisectSamplesAtHand(track, time);
    // Only a result at the very start of the range is in doubt, since any other was compared with
    // `time` on the way. Sample 0 is accepted unchecked, having nothing before it.
    if (!number || *number == 0 || *number != stateOf(track).atHand.first) return number;
    const auto first = getSampleInfo(track, *number);
    SARN_TRY(first);
    if (first->time <= time) return number;
    // Fragments are found by decode time, and composition offsets have put all of this one later.
    SARN_TRY(findSample(track, *number - 1));
  }
}

// Walks back from `from` until a sample is not after `time`. Each later one overwrites `after`,
// which so ends up as the neighbour of `before`. Either side may stay empty if the track or the
// step limit ends the walk.
Result<Mpeg4File::Bracket> Mpeg4File::bracketBackwards(const Track& track, uint64_t from, int64_t time, Among among) {
  Bracket bracket;
  for (uint64_t step = 0; step < kMostReordered; ++step) {
    const auto sample = among == kSyncSamples ? findSyncSample(track, from, true) : findSample(track, from);
    if (isMissing(sample)) break;
    SARN_TRY(sample);
    (sample->time <= time ? bracket.before : bracket.after) = *sample;
    if (bracket.before || sample->sample == 0) break;
    from = sample->sample - 1;
  }
  return bracket;
}

// Looks back from the estimate first, then forwards until a sample lies after `time`. With times
// 0, 40, 120 and 80 and a wanted time of 100, the estimate is sample 1, and the bracket is samples
// 1 and 2.
Result<Mpeg4File::Bracket> Mpeg4File::bracketTime(const Track& track, int64_t time, Among among) {
  const auto estimate = estimateSample(track, time);
  SARN_TRY(estimate);
  auto bracket = bracketBackwards(track, *estimate, time, among);
  SARN_TRY(bracket);
  uint64_t next = *estimate + 1;
  for (uint64_t steps = walkLimit(); steps != 0 && !bracket->after; --steps) {
    const auto sample = among == kSyncSamples ? findSyncSample(track, next, false) : findSample(track, next);
    if (isMissing(sample)) break;
    SARN_TRY(sample);
    (sample->time <= time ? bracket->before : bracket->after) = *sample;
    next = sample->sample + 1;
  }
  return bracket;
}

// Reordered pictures cross a time more than once, and the crossing that counts is the nearest to the current sample.
Result<Mpeg4File::Bracket> Mpeg4File::bracketOnTheWay(const Track& track, int64_t time, bool rewind) {
  if (track.type != VIDEO_FMT_STREAM_VIDEO) return bracketTime(track, time, kAllSamples);
  const auto estimate = estimateSample(track, time);
  SARN_TRY(estimate);
  const uint64_t current = stateOf(track).position.sampleInfo.sample;
  // The window allows for reordering on the far side of the estimate. Rewinding from sample 100
  // with an estimate of 80, it runs from 48 to 100; going forwards from 100 with an estimate of
  // 150, it starts at 118.
  const uint64_t first = rewind ? saturatingSub(std::min(current, *estimate), kMostReordered)
                                : std::max(current, saturatingSub(*estimate, kMostReordered));
  const uint64_t last = rewind ? std::min(current, *estimate + kMostReordered) : saturatingAdd(first, walkLimit());

  Bracket bracket;
  for (uint64_t number = first; number <= last; ++number) {
    const auto sample = findSample(track, number);
    if (isMissing(sample)) break;
    SARN_TRY(sample);
    if (sample->time <= time) {
      // Assigning the whole bracket also clears `after`, so the pair describes the latest crossing
      // met. A rewind walks to the end of its window for this reason, while a forward search stops
      // at the first sample to reach the time.
      bracket = {.before = *sample};
    } else if (!bracket.after) {
      bracket.after = *sample;
    }
    if (!rewind && sample->time >= time) break;
  }
  return bracket;
}

Result<Sample> Mpeg4File::syncSampleForTime(const Track& track, uint64_t timeMs, bool rewind) {
  if (!rewind) {
    // One tick less, because a bracket counts an equal time as before. A sync sample exactly at
    // the wanted time thus comes out as `after`, the side preferred here.
    const auto bracket = bracketTime(track, ticksOf(track, timeMs) - 1, kSyncSamples);
    SARN_TRY(bracket);
    if (const auto& after = bracket->after) {
      SARN_LOG(kLogHigh, "breaking in (frameTime>=timescaledTime && retStat)frameTime %llu timescaledTime %llu",
               after->time, ticksOf(track, timeMs));
    } else {
      SARN_LOG(kLogHigh, "Forward2..did not find an iFrameFragment");
    }
    return firstOf(bracket->after, bracket->before);
  }
  // Any sample within the millisecond will do: the client was told its time in no finer unit.
  int64_t latest = ticksOf(track, saturatingAdd(timeMs, 1));
  // Gives the last tick that still reads as the wanted millisecond. At a timescale of 90000, 40 ms
  // first yields 3690, which reads as 41 ms, so 3689 is used.
  if (millisecondsOf(track, latest) > timeMs) --latest;
  const auto estimate = estimateSample(track, latest);
  SARN_TRY(estimate);
  const auto bracket = bracketBackwards(track, *estimate, latest, kSyncSamples);
  SARN_TRY(bracket);
  if (const auto& before = bracket->before) return *before;
  // With no sync sample early enough, the search falls back to the start of the track.
  return findSample(track, 0);
}

// Gives the sample that a seek is measured from. An untouched track has none yet, so the first
// sample with both a size and a duration is used, within the walk limit.
Result<Sample> Mpeg4File::seekOrigin(const Track& track) {
  const PlayPosition& position = stateOf(track).position;
  const bool untouched = position.next() == 0 && position.sampleInfo.size == 0;
  if (!untouched || track.object_type == kCodecCode254) return position.sampleInfo;
  for (uint64_t number = 0, limit = walkLimit(); number < limit; ++number) {
    SARN_LOG(kLogHigh, "Reading first valid sampleInfo. SampleId=%u", saturate<uint32_t>(number));
    const auto sample = findSample(track, number);
    if (!sample || (sample->size != 0 && sample->delta != 0)) return sample;
  }
  return PARSER_ErrorEndOfFile;
}

Result<Sample> Mpeg4File::getTimestampedSampleInfo(const Track& track, uint64_t timeMs, bool toSync,
                                                   uint64_t currentTimeMs) {
  if (track.frames == 0) {
    SARN_LOG(kLogFatal, "No valid frames for given track %u", track.track_id);
    return PARSER_ErrorSeekFail;
  }
  const auto origin = seekOrigin(track);
  const int64_t time = ticksOf(track, timeMs);
  // A track already on a sync sample at exactly this time has its answer. An origin that could not
  // be read ends the search with its own error.
  if (!origin || (origin->time == time && origin->sync != 0)) return origin;

  const bool isVideo = track.type == VIDEO_FMT_STREAM_VIDEO;
  const bool allSync = !streamState(track).has_sync_table;
  const bool rewind = origin->time > time;
  // Remains the answer for track types that none of the branches below handles.
  Result<Sample> found = PARSER_ErrorSeekFail;
  if (isVideo && toSync && !allSync) {
    if (time == 0) return findSample(track, 0);
    found = syncSampleForTime(track, timeMs, origin->time >= time && timeMs < currentTimeMs);
    // Landing on the millisecond the client is already at would be no move, so it is reported as a
    // failed seek.
    if (found && millisecondsOf(track, found->time) == currentTimeMs) return PARSER_ErrorSeekFail;
  } else if (track.type == VIDEO_FMT_STREAM_TEXT && toSync) {
    found = syncSampleForTime(track, timeMs, rewind);
  } else if (isVideo || track.type == VIDEO_FMT_STREAM_AUDIO || track.type == VIDEO_FMT_STREAM_TEXT) {
    found = getSampleAtTimestamp(track, time, rewind);
  }
  if (found && track.type == VIDEO_FMT_STREAM_AUDIO) {
    SARN_LOG(kLogHigh, "AUDIO FineRepos: sampleInfo.sample=%llu,                      sampleInfo.time=%llu, lRewind=%d",
             found->sample, found->time, rewind);
  }
  if (!found || m_clip.port() == nullptr) return found;

  // The search may have gone on into another fragment, so the chosen sample is looked up again
  // before its offset is asked for.
  SARN_TRY(findSample(track, found->sample));
  const auto lastByte = getSampleAbsOffset(track, *found);
  SARN_TRY(lastByte);
  // Only the one byte at that offset is tested. If it has not arrived, the caller gets an underrun
  // and not the sample.
  return hasArrived(*lastByte, 1) ? found : PARSER_ErrorDataUnderRun;
}

// The first sample beyond the time, seen from where it is approached; but video never stops before it, nor text after.
Result<Sample> Mpeg4File::getSampleAtTimestamp(const Track& track, int64_t time, bool rewind) {
  const auto bracket = bracketOnTheWay(track, time, rewind);
  SARN_TRY(bracket);
  const auto& [before, after] = *bracket;
  const bool stopsBefore = rewind ? track.type != VIDEO_FMT_STREAM_VIDEO : track.type == VIDEO_FMT_STREAM_TEXT;
  // An exact match wins from either direction. Otherwise the preferred side is taken, and the
  // other only if that one is empty.
  return stopsBefore || (before && before->time == time) ? firstOf(before, after) : firstOf(after, before);
}

}  // namespace sarn
