// Seeking by time, by sample number and by sync samples. A search only looks; moveTo alone changes a position.
#include <algorithm>
#include <cstdlib>

#include "log.h"
#include "mpeg4file.h"

namespace sarn {
namespace {

using Track = Mpeg4File::Track;
using Sample = Mpeg4File::Sample;

// Signed, because an edit list can put a sample before 0, and such a time must still compare as
// earlier than the wanted one.
int64_t signedMs(const Track& track, const Sample& sample) {
  return rescaleSigned(sample.time, kMillisecondsPerSecond, track.media_timescale);
}

}  // namespace

// An id may name a track or an image, and images have their own seek. For a track the search runs
// first and the position moves only if it succeeds; after a failed search the return value is the
// time of the sample the track is still on.
uint64_t Mpeg4File::resetPlayback(uint64_t timeMs, uint32_t trackId, bool toSync, bool* failed, uint64_t currentTimeMs,
                                  FS_SEEK_MODE mode) {
  const Track* track = getTrackInfoForID(trackId);
  if (track == nullptr) {
    if (const auto image = m_images.getImageIndex(trackId)) {
      return finishSeek(m_images.resetPlayback(*image, timeMs), failed);
    }
    SARN_LOG(kLogError, "resetPlayback, unknown track id = %u", trackId);
    return finishSeek(PARSER_ErrorSeekFail, failed);
  }
  // Before playback has started, a default seek to 0 has nothing to undo. It reports 0 and leaves
  // the track's state alone.
  if (mode == FS_SEEK_DEFAULT && timeMs == 0 && !m_bPlaybackStarted) {
    SARN_LOG(kLogError, "resetPlayback no need to reset");
    return finishSeek(uint64_t{0}, failed);
  }

  PlayPosition& position = stateOf(*track).position;
  position.seekTried = true;
  // Cleared before the search, so that a target time from an earlier seek does not outlive this
  // one, whether or not it succeeds.
  position.seekPosition.reset();
  const auto landing = isDashMode() || m_isFragmentedFile ? seekInFragments(*track, timeMs, toSync, currentTimeMs, mode)
                                                          : SeekToTime(*track, timeMs, mode);
  if (!landing) {
    SARN_LOG(kLogError, "Reposition failed for track id = %u, _fileErrorCode %x", trackId, landing.error());
    finishSeek(landing.error(), failed);
    return millisecondsOf(*track, position.sampleInfo.time);
  }
  if (const auto& time = landing->targetTime) {
    // The target is in media ticks and the stored position in microseconds: 180000 ticks at a
    // timescale of 90000 become 2000000. A target before 0 is saturated to 0.
    position.seekPosition = rescale(saturate<uint64_t>(*time), kMicrosecondsPerSecond, track->media_timescale);
    SARN_LOG(kLogMedium, "SeekToTime: Set targetTimeUs %llu", *position.seekPosition);
  }
  return finishSeek(moveTo(*track, landing->sample), failed);
}

// Asks the port only how much it holds, so that a seek reads nothing once the movie is read.
PARSER_ERRORTYPE Mpeg4File::holds(const Track& track, const Sample& sample) {
  // An empty sample has no bytes that could lie beyond the end, so it passes without a lookup.
  if (sample.size == 0) return PARSER_ErrorNone;
  const auto last = getSampleAbsOffset(track, sample);
  SARN_TRY(last);
  const Availability arrived = m_clip.availability();
  // Missing bytes count as cut off only when the clip is complete; while it is still arriving they
  // may yet come. In a complete clip of 5000 bytes, offset 4999 is held and 5000 is not.
  const bool cut = !m_clip.contains(*last, 1) || (arrived.complete && *last >= arrived.offset);
  return cut ? PARSER_ErrorSeekFail : PARSER_ErrorNone;
}

uint64_t Mpeg4File::moveTo(const Track& track, const Sample& sample) {
  PlayPosition& position = stateOf(track).position;
  position.sampleInfo = sample;
  // Marks the move as a reposition. resetPlaybackPos relies on this mark to tell whether there is
  // a move to take back, and nextSample is left alone here so that it can find the old place.
  position.repositionSample = sample.sample;
  position.seekTried = true;
  m_bPlaybackStarted = true;
  return millisecondsOf(track, sample.time);
}

// The search in fragments knows no modes: it goes on to the next sync sample unless the clock says "back".
Result<Mpeg4File::Landing> Mpeg4File::seekInFragments(const Track& track, uint64_t timeMs, bool toSync,
                                                      uint64_t currentTimeMs, FS_SEEK_MODE mode) {
  const bool previous = mode == FS_SEEK_PREVIOUS_SYNC;
  if (const Sample& current = stateOf(track).position.sampleInfo; previous) {
    SARN_LOG(kLogMedium, "Seek: repos_ts %llu cur_time %llu sample_no %llu sample_size %u", timeMs, currentTimeMs,
             current.sample, current.size);
  }
  // For a previous-sync seek the target also serves as the clock. The test for "back" then fails,
  // the video sync search runs forwards, and the step back is made below.
  const auto found = getTimestampedSampleInfo(track, timeMs, toSync, previous ? timeMs : currentTimeMs);
  SARN_TRY(found);
  const uint64_t foundMs = millisecondsOf(track, found->time);
  SARN_LOG(kLogMedium, "TsSampleInfo: repos_ts %llu mod_time %llu sample_no %llu sample_size %u", timeMs, foundMs,
           found->sample, found->size);
  // A landing at or before the wanted time needs no correction, and at time 0 there is nothing
  // earlier to look for.
  if (!previous || timeMs == 0 || foundMs <= timeMs) return Landing{*found};

  // The count is -2 because the sample found is itself the first one counted. With sync samples at
  // 0, 30 and 60, a search from 60 gives 30. If there is none earlier, the first landing stands.
  const auto earlier = findNthSyncSample(track, found->sample, -2);
  if (isMissing(earlier)) return Landing{*found};
  SARN_TRY(earlier);
  SARN_LOG(kLogMedium, "Seek_Prev: repos_ts %llu mod_time %llu sample_no %llu sample_size %u", timeMs,
           millisecondsOf(track, earlier->time), earlier->sample, earlier->size);
  return Landing{*earlier};
}

Result<Mpeg4File::Landing> Mpeg4File::SeekToTime(const Track& track, uint64_t timeMs, FS_SEEK_MODE mode) {
  // Both values are relied on below: the time conversions use the timescale, and `frames - 1`
  // would wrap on a track without samples.
  if (track.frames == 0 || track.media_timescale == 0) {
    SARN_LOG(kLogError, "SeekToTime: Invalid Parameters or 0 samples or timescale is 0");
    return PARSER_ErrorSeekFail;
  }
  // Saturated, so that a huge request stays a late time and does not turn negative in the
  // comparisons.
  const auto wantedMs = saturate<int64_t>(timeMs);
  SARN_LOG(kLogMedium, "SeekToTime: stream %u requestedTime %lld seekMode %d", track.stream_num, wantedMs, mode);
  // In this mode the argument is taken as a sample number and passed on without conversion.
  if (mode == FS_SEEK_ACCURATE) return seekToSampleNumber(track, timeMs);

  // The start is the first sample, though an edit list may time it before 0: a track read afresh begins there too.
  const bool toStart = timeMs == 0 && mode == FS_SEEK_DEFAULT;
  auto target = toStart ? getSampleInfo(track, 0) : getSampleInfoAtTimeStamp(track, ticksOf(track, timeMs));
  SARN_TRY(target);
  SARN_LOG(kLogMedium, "SeekToTime: Sample %llu Timestamp %llu", target->sample, target->time);
  const int64_t foundMs = signedMs(track, *target);
  // The last sample lies before the wanted time, so nothing later exists to choose. The seek then
  // falls back to the previous sync sample, whatever mode was asked for.
  const bool pastTheEnd = target->sample == track.frames - 1 && foundMs < wantedMs;
  if (mode == FS_SEEK_DEFAULT || pastTheEnd) mode = FS_SEEK_PREVIOUS_SYNC;

  // An inexact match is adjusted before the sync search. A previous-sync seek steps back one
  // sample so as not to start from one beyond the time, while the closest modes compare the
  // surrounding samples.
  if (foundMs != wantedMs && !pastTheEnd) {
    if (mode == FS_SEEK_PREVIOUS_SYNC && target->sample != 0) {
      target = getSampleInfo(track, target->sample - 1);
    } else if (mode == FS_SEEK_CLOSEST || mode == FS_SEEK_PREVIOUS_SYNC_TARGET_TIME) {
      target = closestInGroups(track, *target, wantedMs);
    }
    SARN_TRY(target);
  }
  SARN_LOG(kLogMedium, "SeekToTime: Target Sample %llu Timestamp %lld", target->sample, target->time);

  // A target that is a sync sample can be decoded on its own, so it is taken in every mode and no
  // search is made.
  const auto start = target->sync != 0 ? target : syncSampleForMode(track, *target, mode);
  SARN_TRY(start);
  SARN_LOG(kLogMedium, "getSyncSampleInfo streamNum %u sampleNum %llu sampleTime %lld", track.stream_num, start->sample,
           start->time);
  // A clip cut short keeps a movie that lists samples beyond its end: a landing there would end the track at once.
  SARN_TRY(holds(track, *start));
  // Decoding starts at the sync sample, while the target's time travels along for resetPlayback to
  // store as the seek position.
  return mode == FS_SEEK_PREVIOUS_SYNC_TARGET_TIME ? Landing{*start, target->time} : Landing{*start};
}

// Pictures are reordered, so the nearest may be anywhere between the sync samples on either side.
Result<Sample> Mpeg4File::closestInGroups(const Track& track, const Sample& found, int64_t timeMs) {
  // The tables are quick to walk only forwards.
  const auto opening = getSyncSampleInfo(track, saturatingSub(found.sample, 1), true);
  if (!isMissing(opening)) SARN_TRY(opening);
  const uint64_t limit = walkLimit();
  // The walk starts at the sync sample before `found`, but no further back than the limit. If the
  // limit were 1000, `found` 5000 and the sync sample 3000, it would start at 4000.
  const uint64_t first = std::max(opening ? opening->sample : 0, saturatingSub(found.sample, limit));
  const uint64_t end = std::min(track.frames, saturatingAdd(found.sample, limit));

  Sample best = found;
  uint64_t bestDistance = UINT64_MAX;
  for (uint64_t number = first; number < end; ++number) {
    const auto sample = getSampleInfo(track, number);
    SARN_TRY(sample);
    // A tie goes to the last sample before `found`, or else to the first from there on.
    const bool isBefore = number < found.sample;
    const uint64_t distance = distanceBetween(signedMs(track, *sample), timeMs);
    // For a wanted time of 100, samples at 80 and 120 are equally far. Ahead of `found` the later
    // number replaces an equal one; from `found` on, a sample has to be strictly nearer.
    if (distance < bestDistance || (distance == bestDistance && isBefore)) {
      best = *sample;
      bestDistance = distance;
    }
    // Tested after the comparison, so the closing sync sample is itself a candidate.
    if (!isBefore && sample->sync != 0) break;
  }
  return best;
}

// Called only for a target that is not a sync sample. The closest mode weighs both neighbours; the
// previous-sync modes look back and turn forwards only if no sync sample precedes the target.
Result<Sample> Mpeg4File::syncSampleForMode(const Track& track, const Sample& target, FS_SEEK_MODE mode) {
  if (mode == FS_SEEK_NEXT_SYNC) return getSyncSampleInfo(track, target.sample, false);
  if (mode > FS_SEEK_PREVIOUS_SYNC_TARGET_TIME) return target;

  const auto before = getSyncSampleInfo(track, target.sample, true);
  if (mode != FS_SEEK_CLOSEST) {
    if (!isMissing(before)) return before;
    SARN_LOG(kLogHigh, "getSyncSampleInfo failed to find sync frame before sample %llu", target.sample);
    return getSyncSampleInfo(track, target.sample, false);
  }
  SARN_TRY(before);
  const auto after = getSyncSampleInfo(track, target.sample, false);
  if (isMissing(after)) return before;
  SARN_TRY(after);
  // `before` comes earlier by number, yet reordering can give it a later time. The target itself
  // is then used.
  if (before->time > target.time) return target;
  // A tie goes to the earlier one. For a target at 100 and sync samples at 60 and 130 the later is
  // chosen; at 60 and 140 the earlier.
  return distanceBetween(after->time, target.time) < distanceBetween(before->time, target.time) ? after : before;
}

// `number` counts in the order of presentation. Playback starts at the sync sample before it.
Result<Mpeg4File::Landing> Mpeg4File::seekToSampleNumber(const Track& track, uint64_t number) {
  const auto sync = getSyncSampleInfo(track, number == track.frames ? number - 1 : number, true);
  SARN_TRY(sync);
  SARN_LOG(kLogMedium, "SeekToTime: sync sample number index %llu time %llu", sync->sample, sync->time);
  if (sync->sample == number) return Landing{*sync};

  // The wanted sample is the rank-th in time among those following the sync sample. With the sync
  // sample at 10 and number 13, the rank is 3; if samples 11 to 14 have times 160, 80, 40 and 120,
  // the answer is 120.
  const uint64_t rank = number - sync->sample;
  const uint64_t end = std::min(track.frames, saturatingAdd(sync->sample, walkLimit()));
  if (number >= end) return PARSER_ErrorSeekFail;
  // A heap of the earliest times of the group, with the latest of them on top.
  ZArray<int64_t> earliest;
  // One place more than the rank, because each new time is pushed before the latest one is
  // dropped.
  if (!earliest.MakeRoomFor(rank + 1)) return PARSER_ErrorMemAllocFail;
  // The walk goes on past `number` to the next sync sample, since pictures stored later may be
  // shown earlier.
  for (uint64_t next = sync->sample + 1; next < end; ++next) {
    const auto sample = getSampleInfo(track, next);
    SARN_TRY(sample);
    SARN_LOG(kLogMedium, "SeekToTime: sample index %llu time %lld", next, sample->time);
    if (sample->sync != 0 || !earliest.append(sample->time)) break;
    std::push_heap(earliest.begin(), earliest.end());
    if (earliest.size() <= rank) continue;
    // pop_heap moves the latest time to the back, where truncate removes it. What remains is the
    // `rank` earliest times so far.
    std::pop_heap(earliest.begin(), earliest.end());
    earliest.truncate(rank);
  }
  if (earliest.size() < rank) return PARSER_ErrorSeekFail;
  SARN_LOG(kLogMedium, "SeekToTime: target sample index %llu time %lld", number, earliest[0]);
  // The rank is at least 1 here, so the heap is not empty, and its top is the latest of the
  // earliest times: the one wanted.
  return Landing{*sync, earliest[0]};
}

// Counts from the current sample, backwards if `count` is negative. If the track is unknown or too
// few sync samples exist, the position stays and the caller's own time is returned.
uint64_t Mpeg4File::skipNSyncSamples(int count, uint32_t trackId, bool* failed, uint64_t currentTimeMs) {
  const Track* track = getTrackInfoForID(trackId);
  if (track == nullptr) {
    SARN_LOG(kLogHigh, "seekToSync function Failed for track ID %u", trackId);
  } else {
    PlayPosition& position = stateOf(*track).position;
    position.seekTried = true;
    if (const auto found = findNthSyncSample(*track, position.sampleInfo.sample, count)) {
      const uint64_t reachedMs = moveTo(*track, *found);
      SARN_LOG(kLogHigh, "Time Stamp Returned after Skipping %d Sync Samples= %llu", count, reachedMs);
      return finishSeek(reachedMs, failed);
    }
    SARN_LOG(kLogHigh, "seekToSync function Failed In Skipping %d Sync Samples", count);
  }
  finishSeek(PARSER_ErrorSeekFail, failed);
  return currentTimeMs;
}

// A sync sample at `from` is the first of them, in either direction.
Result<Sample> Mpeg4File::findNthSyncSample(const Track& track, uint64_t from, int count) {
  const bool rewind = count < 0;
  // llabs widens the count first, so that even the most negative int has a magnitude.
  uint64_t left = std::llabs(count);
  if (left == 0 || left > walkLimit()) return PARSER_ErrorEndOfFile;
  for (;;) {
    const auto found = findSyncSample(track, from, rewind);
    if (!found || --left == 0) return found;
    // Sample 0 has no predecessor, and the subtraction below would wrap round.
    if (rewind && found->sample == 0) return PARSER_ErrorEndOfFile;
    from = rewind ? found->sample - 1 : found->sample + 1;
  }
}

void Mpeg4File::resetPlaybackPos(uint32_t trackId) {
  const Track* track = getTrackInfoForID(trackId);
  if (track == nullptr) {
    SARN_LOG(kLogError, "resetPlayback, unknown track id = %u", trackId);
    return;
  }
  PlayPosition& position = stateOf(*track).position;
  // The mark is cleared even if nothing has been played yet. Without a mark there was no move, and
  // with nextSample at 0 there is no earlier sample to return to.
  if (!std::exchange(position.repositionSample, std::nullopt) || position.nextSample == 0) return;
  if (const auto last = findSample(*track, position.nextSample - 1)) {
    position.sampleInfo = *last;
  } else {
    SARN_LOG(kLogError, "resetPlaybackPos: getSampleInfo ERROR");
  }
}

bool Mpeg4File::resetMediaPlayback(uint32_t trackId) {
  const Track* track = getTrackInfoForID(trackId);
  if (track == nullptr) {
    SARN_LOG(kLogError, "resetMediaPlayback, unknown track id = %u", trackId);
    return false;
  }
  stateOf(*track).position.rewind();
  return true;
}

// m_bPlaybackStarted keeps its value, so a default seek to 0 after this still runs a search if
// playback had started.
void Mpeg4File::resetPlayback() {
  for (TrackState& state : m_trackStates) state.position.rewind();
}

}  // namespace sarn
