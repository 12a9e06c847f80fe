// Where a seek lands in a clip that may have fragments.
#include "log.h"
#include "mp4fragmentfile.h"

namespace sarn {

using Sample = Mpeg4File::Sample;

// Runs findResumeSample and passes on its answer, success or error, except for one case. An
// underrun in DASH mode becomes PARSER_ErrorSeekUnderRunInFragment if the last parse ended for
// want of data before onFragmentBox had noted a 'moof'.
Result<Sample> Mp4FragmentFile::getTimestampedSampleInfo(const Track& track, uint64_t timeMs, bool toSync,
                                                         uint64_t currentTimeMs) {
  // No frames is a normal state for a fragmented file, whose samples come with its fragments, so
  // only a file without fragments is turned away here.
  if (track.frames == 0 && !m_isFragmentedFile) {
    SARN_LOG(kLogFatal, "Mp4Frag::getTimestampedSampleInfo No valid frames for given track %u", track.track_id);
    return PARSER_ErrorSeekFail;
  }
  const auto found = findResumeSample(track, timeMs, toSync, currentTimeMs);
  if (found) {
    SARN_LOG(kLogHigh, "newTimeStamp=%llu, m_playVideo=%d, m_playAudio=%d, m_playText=%d",
             millisecondsOf(track, found->time), m_playVideo, m_playAudio, m_playText);
  }
  if (found.error() != PARSER_ErrorDataUnderRun) return found;
  SARN_LOG(kLogError, "Reposition failed for track id %u, due to underrun!!", track.track_id);
  if (!isDashMode()) {
    SARN_LOG(kLogError, "updating _fileErrorCode to Data-UnderRun!!");
    return found;
  }
  // A DASH client is told apart a fragment that is on its way from one that it has yet to ask for.
  if (m_parse.report.status != VIDEO_FMT_DATA_INCOMPLETE || m_parse.moofOffset) {
    SARN_LOG(kLogError, "Data Underrun");
    return found;
  }
  SARN_LOG(kLogError, "Data Underrun during seek, m_currentParseFragment %u", m_reader->mfhd_sequence_number);
  return PARSER_ErrorSeekUnderRunInFragment;
}

Result<Sample> Mp4FragmentFile::findResumeSample(const Track& track, uint64_t timeMs, bool toSync,
                                                 uint64_t currentTimeMs) {
  const auto origin = seekOrigin(track);
  const int64_t time = ticksOf(track, timeMs);
  // An origin that failed goes back with its own error. One that already stands on a sync sample
  // at exactly the wanted time needs no search.
  if (!origin || (origin->time == time && origin->sync != 0)) return origin;
  SARN_LOG(kLogHigh, "CurrentMpeg4Sample=%llu, ReqdTS=%llu, curPosTS=%llu", origin->sample, timeMs, currentTimeMs);

  // These tracks are not searched by time: the origin will do while the next sample is still
  // number 0, and after that the seek fails.
  if (track.type == VIDEO_FMT_STREAM_META || track.type == VIDEO_FMT_STREAM_DATA) {
    return stateOf(track).position.next() == 0 ? origin : PARSER_ErrorSeekFail;
  }
  if (track.type != VIDEO_FMT_STREAM_VIDEO || !toSync) return getSampleAtTimestamp(track, time, origin->time > time);
  if (time == 0 && !m_isFragmentedFile) return findSample(track, 0);

  // An origin at exactly the wanted time counts as behind too, because it got past the check above
  // only by not being a sync sample.
  const bool behind = origin->time >= time;
  // What lies behind the segment that a DASH client has handed over is gone, so the search goes on from here.
  if (m_fileFormat == FILE_SOURCE_DASH_MP4 && !(behind && time == 0)) {
    return syncSampleInSegment(track, origin->sample, time);
  }
  // Being behind the origin is not enough for a rewind. With the origin at 5000 ms, a target of
  // 4000 and a current time of 3000, playback still moves forward, so `rewind` is false.
  const bool rewind = behind && (time == 0 || timeMs < currentTimeMs);
  if (rewind || !isDashMode()) return syncSampleForTime(track, timeMs, rewind);
  // In DASH mode a target behind the origin first gets a sync sample from a search with the rewind
  // flag set. The walk then goes forward from there to a sync sample at or after the target.
  const auto from = behind ? syncSampleForTime(track, timeMs, true) : origin;
  SARN_TRY(from);
  return syncSampleInSegment(track, from->sample, time);
}

// In DASH mode a fragment is left only by way of a sync sample that is its last.
Result<Sample> Mp4FragmentFile::syncSampleInSegment(const Track& track, uint64_t from, int64_t time) {
  Result<Sample> found = PARSER_ErrorSeekFail;
  for (uint64_t steps = walkLimit(); steps != 0; --steps) {
    const auto start = findSample(track, from);
    // Leaves `found` as the previous round set it. If sync sample 30 lies before the target and
    // sample 31 is missing, 30 is the answer. If 31 exists but no sync sample follows it, the
    // lookup below replaces `found` with its error.
    if (isMissing(start)) break;
    SARN_TRY(start);
    found = getSyncSampleInfo(track, from, false);
    if (isMissing(found)) SARN_LOG(kLogError, "Seek is failed as I frame is not found in first fragment");
    if (!found) break;
    SARN_LOG(kLogHigh, "Forward1: SynchSample=%llu =>offset=%llu =>size=%u time %llu", found->sample, found->offset,
             found->size, found->time);
    if (found->time >= time) break;
    // Without the step past the sync sample just found, the next round would find the same one
    // again.
    from = found->sample + 1;
  }
  return found;
}

Result<Sample> Mp4FragmentFile::getSampleAtTimestamp(const Track& track, int64_t time, bool rewind) {
  // Copied before the search, because the text check at the end needs the range that was at hand
  // when the seek began, and looking for the bracket may change it.
  const uint64_t segmentEnd = stateOf(track).atHand.end;
  const auto bracket = bracketOnTheWay(track, time, rewind);
  SARN_TRY(bracket);
  const auto& [before, after] = *bracket;
  if (!before && !after) return PARSER_ErrorEndOfFile;

  Sample found = before ? *before : *after;
  const bool isText = track.type == VIDEO_FMT_STREAM_TEXT;
  // A sample at exactly the wanted time wins outright, and text on its way forward stays with the
  // sample that starts before the target. Otherwise the nearer one is taken, except that a video
  // rewind takes the later one. With samples at 900 and 1100 and a target of 950, that rewind
  // gives 1100 and a forward seek 900.
  if (before && after && before->time != time && !(isText && !rewind)) {
    const uint64_t back = distanceBetween(time, before->time);
    const uint64_t ahead = distanceBetween(time, after->time);
    // A tie goes to the sample that lies further along the way.
    if (rewind ? ahead < back || track.type == VIDEO_FMT_STREAM_VIDEO : ahead <= back) found = *after;
  }
  if (track.type == VIDEO_FMT_STREAM_AUDIO) {
    SARN_LOG(kLogHigh, "AUDIO FineRepos: sampleInfo.sample=%llu, sampleInfo.time=%llu,         iRewind=%d",
             found.sample, found.time, rewind);
  }
  if (isText && isDashMode() && !rewind && found.sample >= segmentEnd) {
    SARN_LOG(kLogError, "Seek is failed as frame with desired TS is not found in first fragment");
    return PARSER_ErrorSeekFail;
  }
  return found;
}

// The return value alone does not tell success: an unknown track gives 0, and a failed search
// gives the time of the position already held. Callers have to look at `failed`, which stays true
// until a sample is found.
uint64_t Mp4FragmentFile::repositionAccessPoint(int count, uint32_t trackId, bool& failed, uint64_t currentTimeMs) {
  failed = true;
  const Track* track = getTrackInfoForID(trackId);
  if (track == nullptr) {
    SARN_LOG(kLogHigh, "Mp4Frag::repositionAccessPoint, unknown track id = %u", trackId);
    return 0;
  }
  const auto sample = getAccessPointSampleInfo(*track, count, currentTimeMs);
  failed = !sample;
  if (sample) return moveTo(*track, *sample);
  SARN_LOG(kLogError, "Mp4Frag::repositionAccessPoint failed for track id = %u", trackId);
  return millisecondsOf(*track, stateOf(*track).position.sampleInfo.time);
}

Result<Sample> Mp4FragmentFile::getAccessPointSampleInfo(const Track& track, int count, uint64_t currentTimeMs) {
  // A point nearer than this would be passed again before the user can press the key twice.
  constexpr uint64_t kLeastRewindMs = 2000;
  const bool rewind = count < 0;
  // At 5000 ms a rewind searches from 3000, and at 1500 ms it searches from 0, since the
  // subtraction stops there.
  const uint64_t fromMs = rewind ? saturatingSub(currentTimeMs, kLeastRewindMs) : currentTimeMs;
  const auto entry = getTfraEntryInfo(track, count, ticksOf(track, fromMs));
  if (!entry) {
    SARN_LOG(kLogHigh, "Mp4Frag::repositionAccessPoint, mfra atom is not present");
    SARN_LOG(kLogHigh, "getAccesPointSampleInfo: getTfraEntryInfo failed..!");
    return entry.error();
  }
  SARN_LOG(kLogMedium, "getAccesPointSampleInfo: iRewind=%d, m_sampleInfo.time=%llu, tfraEntry.time=%llu", rewind,
           stateOf(track).position.sampleInfo.time, entry->time);
  // Set before the sample is looked up, so it stays set even if that lookup fails.
  stateOf(track).position.seekTried = true;
  const auto sample = syncSampleForTime(track, millisecondsOf(track, saturate<int64_t>(entry->time)), true);
  if (!sample) SARN_LOG(kLogHigh, "getAccesPointSampleInfo: findSampleFromTfra failed..!");
  SARN_TRY(sample);
  const uint64_t foundMs = millisecondsOf(track, sample->time);
  // The sample must lie on the side that was asked for, measured from the true current time and
  // not from the shifted one. A rewind at 5000 ms that finds a sample at 5200 fails.
  if (rewind ? foundMs <= currentTimeMs : foundMs >= currentTimeMs) return sample;
  SARN_LOG(kLogError, "WRONG getAccesPointSampleInfo: getSampleInfo failed..!");
  return PARSER_ErrorSeekFail;
}

}  // namespace sarn
