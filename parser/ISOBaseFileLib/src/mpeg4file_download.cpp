// What a player asks about a clip that is still arriving.
#include <algorithm>

#include "log.h"
#include "mpeg4file.h"

namespace sarn {
namespace {

// A decoder needs this many pictures ahead of the current one before it shows any.
constexpr uint64_t kLeastPicturesAhead = 6;

void logWithoutSamples(const Mpeg4File::Track& track, bool played) {
  switch (track.type) {
    case VIDEO_FMT_STREAM_VIDEO: SARN_LOG(kLogMedium, "CanPlayTracks: No video..m_playVideo=%d", played); break;
    case VIDEO_FMT_STREAM_AUDIO: SARN_LOG(kLogMedium, "CanPlayTracks: No audio..m_playAudio=%d", played); break;
    case VIDEO_FMT_STREAM_TEXT: SARN_LOG(kLogMedium, "CanPlayTracks: No text..m_playText=%d", played); break;
    default: break;
  }
}

}  // namespace

// The port itself knows better, and also whether more will come.
void Mpeg4File::updateBufferWritePtr(uint64_t /*offset*/) { m_arrived = m_clip.availability(); }

bool Mpeg4File::hasArrived(uint64_t offset, uint64_t size) {
  const auto covered = [&] { return m_arrived.complete || fitsWithin(offset, size, m_arrived.offset); };
  if (covered()) return true;
  m_arrived = m_clip.availability();
  m_awaitsData = !covered();
  return !m_awaitsData;
}

bool Mpeg4File::liesBelow(const Track& track, const Sample& sample, uint64_t offset) {
  if (sample.size == 0) return true;
  const auto lastByte = getSampleAbsOffset(track, sample);
  return lastByte && *lastByte < offset;
}

bool Mpeg4File::CanPlayTracks(uint64_t playbackTimeMs) {
  if (isDashMode()) {
    SARN_LOG(kLogMedium, "CanPlayTracks is not required for DASH");
    return true;
  }
  if (playbackTimeMs <= m_pbTime) {
    SARN_LOG(kLogMedium, "CanPlayTracks: pbTime=%llu, m_pbTime=%llu", playbackTimeMs, m_pbTime);
    return true;
  }
  m_arrived = m_clip.availability();
  for (Track& track : m_tracks) {
    if (!isPlayed(track) || stateOf(track).atHand.empty()) {
      logWithoutSamples(track, isPlayed(track));
    } else if (!canPlayTrack(track, playbackTimeMs)) {
      return false;
    }
  }
  m_pbTime = playbackTimeMs;
  return true;
}

bool Mpeg4File::canPlayTrack(Track& track, uint64_t timeMs) {
  const TrackState& state = stateOf(track);
  const int64_t time = ticksOf(track, timeMs);
  const uint64_t first = std::max<uint64_t>(m_pbTime != 0 ? track.canplay_sample : 0, state.atHand.first);
  const uint64_t end = std::min(state.atHand.end, saturatingAdd(first, walkLimit()));
  const uint64_t least =
      track.type == VIDEO_FMT_STREAM_VIDEO ? state.position.sampleInfo.sample + kLeastPicturesAhead : 0;

  Result<Sample> sample = PARSER_ErrorEndOfFile;
  for (uint64_t number = first; number < end; ++number) {
    sample = getSampleInfo(track, number);
    if (!sample) break;
    if (number >= least && saturatingAddSigned(sample->time, saturate<int64_t>(sample->delta)) >= time) break;
  }
  if (!sample) {
    SARN_LOG(kLogError, "CanPlayTracks: getSampleInfo ERROR");
    return false;
  }
  track.canplay_sample = saturate<uint32_t>(sample->sample);
  if (sample->offset == 0 || sample->size == 0) return true;
  const auto lastByte = getSampleAbsOffset(track, *sample);
  if (lastByte && *lastByte < m_arrived.offset) return true;
  SARN_LOG(kLogMedium, "CanPlayTracks: absFileOffset=%llu, m_wBufferOffset=%llu, strNo=%u", *lastByte, m_arrived.offset,
           track.stream_num);
  return false;
}

// The answer is the time of the first sample that has not wholly arrived, or of the last one.
bool Mpeg4File::getBufferedDuration(uint32_t trackId, int64_t offset, uint64_t* durationMs) {
  const Track* track = getTrackInfoForID(trackId);
  if (track == nullptr || durationMs == nullptr) {
    SARN_LOG(kLogError, "GetBufferedDuration Bad Argument");
    return false;
  }
  *durationMs = 0;
  if (offset < 0 && m_clip.port() != nullptr) offset = saturate<int64_t>(m_clip.availability().offset);
  if (offset < 0) {
    SARN_LOG(kLogMedium, "getBufferedDuration return false as nBytes is -1");
    return false;
  }
  const TrackState& state = stateOf(*track);
  const uint64_t current = state.position.sampleInfo.sample;
  const uint64_t reached = state.buffered.last.sample;
  uint64_t from = state.position.next() > current ? std::min(current, reached) : std::max(current, reached);
  // Below the last offset asked about, the walk starts again where playback stands.
  if (static_cast<uint64_t>(offset) < state.buffered.offset) from = current;
  int64_t time = state.buffered.last.time;
  if (offset != 0) {
    // A read that waits for a fragment leaves no samples at hand.
    if (state.atHand.empty() && isPlayed(*track)) static_cast<void>(findSample(*track, from));
    walkBufferedSamples(*track, std::max(from, state.atHand.first), offset);
    time = state.buffered.last.time;
    // The walk stays among the samples at hand; fragments that follow and have arrived count too.
    const Sample& last = state.buffered.last;
    if (last.sample + 1 == state.atHand.end && liesBelow(*track, last, static_cast<uint64_t>(offset))) {
      time = std::max(time, arrivedFragmentsEnd(*track, static_cast<uint64_t>(offset)).value_or(time));
    }
  }
  const bool known = time > 0 && track->media_timescale != 0;
  *durationMs = millisecondsOf(*track, time);
  SARN_LOG(kLogMedium, "getBufferedDuration return %d and time %llu", known, *durationMs);
  return known;
}

void Mpeg4File::walkBufferedSamples(const Track& track, uint64_t from, uint64_t offset) {
  TrackState& state = stateOf(track);
  BufferedWalk& walk = state.buffered;
  const bool resumes = offset >= walk.offset && from >= walk.first && from <= walk.last.sample;
  uint64_t number = resumes ? walk.last.sample : from;
  if (!resumes) walk = {.first = from};
  walk.offset = offset;
  if (!state.atHand.holds(number)) return;

  // PCM has millions of samples, so it is passed in strides for as long as they succeed.
  for (uint64_t steps = readsInBatches(track) ? walkLimit() / kPcmBatchFrames : 0; steps != 0; --steps) {
    const auto sample = getSampleInfo(track, number + kPcmBatchFrames);
    if (!sample || !liesBelow(track, *sample, offset)) break;
    number = sample->sample;
  }
  for (uint64_t steps = walkLimit(); steps != 0; --steps) {
    const auto sample = getSampleInfo(track, number++);
    if (!sample) break;
    walk.last = *sample;
    if (!liesBelow(track, *sample, offset)) break;
  }
}

// Where a seek to that time lands, for a client that fetches ahead of one.
bool Mpeg4File::GetOffsetForTime(uint64_t timeMs, uint64_t* offset, uint32_t trackId, uint64_t /*currentTimeMs*/,
                                 uint64_t& reposTime) {
  if (offset == nullptr || m_isFragmentedFile) return false;
  *offset = 0;
  const Track* track = getTrackInfoForID(trackId);
  if (track == nullptr) {
    SARN_LOG(kLogError, "GetOffsetForTime, unknown track id = %u", trackId);
    return false;
  }
  const auto landing = SeekToTime(*track, timeMs, FS_SEEK_DEFAULT);
  if (!landing) {
    SARN_LOG(kLogError, "GetOffsetForTime failed to locate offset:track id = %u pbtime %llu", trackId, timeMs);
    return false;
  }
  const Sample& sample = landing->sample;
  reposTime = millisecondsOf(*track, sample.time);
  const auto lastByte = getSampleAbsOffset(*track, sample);
  if (!lastByte || *lastByte <= sample.size) return false;
  // Two bytes before the sample's first.
  *offset = *lastByte - sample.size - 1;
  SARN_LOG(kLogError, "GetOffsetForTime located offset:track id = %u pbtime %llu offset %llu", trackId, timeMs,
           *offset);
  return true;
}

}  // namespace sarn
