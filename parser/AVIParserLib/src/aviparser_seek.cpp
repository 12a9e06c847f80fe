// Seeks, and all else that needs an index.
#include <algorithm>

#include "aviparser.h"
#include "log.h"

namespace sarn::avi {

const SuperIndex* aviParser::superIndexOf(uint32_t trackId) const {
  const auto* index = std::ranges::find(m_layout.superIndexes, trackId, &SuperIndex::streamNumber);
  return index != m_layout.superIndexes.end() && !index->parts.empty() ? index : nullptr;
}

// "idx1" covers only the first RIFF chunk, so an OpenDML index comes first.
Result<const TrackIndex*> aviParser::indexOf(uint32_t trackId) {
  std::optional<TrackIndex>& kept = m_indexes[trackId];
  if (kept) return &*kept;
  Result<TrackIndex> index = TrackIndex();
  if (const SuperIndex* superIndex = superIndexOf(trackId)) index = TrackIndex::load(m_clip, *superIndex);
  if (index && index->size() == 0 && m_layout.idx1) {
    index = TrackIndex::load(m_clip, *m_layout.idx1, trackId, stream(trackId).type);
  }
  SARN_TRY(index);
  return &kept.emplace(std::move(*index));
}

Result<bool> aviParser::isIndexedKeyFrame(uint32_t trackId, const Chunk& chunk) {
  if (!m_indexes[trackId] && !m_clip.availability().complete) return false;
  const auto index = indexOf(trackId);
  SARN_TRY(index);
  return (*index)->isKeyFrame(chunk.offset);
}

bool aviParser::randomAccessDenied() {
  const auto isBroken = [this](const SuperIndex& index) { return index.hasForeignPart(m_clip); };
  return m_layout.idx1Offset == 0 &&
         (m_layout.superIndexes.empty() || std::ranges::any_of(m_layout.superIndexes, isBroken));
}

Result<avi_sample_info_t> aviParser::Seek(uint32_t trackId, uint64_t timeMs, bool bSyncOnly) {
  const Stream& track = stream(trackId);
  if (track.type == AVI_CHUNK_AUDIO && track.duration != 0 && track.duration < timeMs) {
    SARN_LOG(kLogHigh, "Seek Time correction TrackDuration %llu <= Reposition time %llu for trackid %d", track.duration,
             timeMs, trackId);
    timeMs = track.duration;
  }
  if (timeMs == 0) {
    m_position = start();
    return avi_sample_info_t{.bSync = true};
  }
  if (!m_layout.idx1 && superIndexOf(trackId) == nullptr) {
    SARN_LOG(kLogError, "Seek Failed, no IDX1/INDX available");
    return PARSER_ErrorSeekFail;
  }
  if (!track.isAudioOrVideo()) {
    SARN_LOG(kLogError, "Can't seek trackId %d", trackId);
    return PARSER_ErrorSeekFail;
  }
  const auto reached = seekInIndex(trackId, timeMs, bSyncOnly);
  if (!reached) SARN_LOG(kLogError, "Reposition failed for trackid %d", trackId);
  return reached;
}

Result<avi_sample_info_t> aviParser::seekInIndex(uint32_t trackId, uint64_t timeMs, bool bSyncOnly) {
  const Stream& track = stream(trackId);
  const bool video = track.type == AVI_CHUNK_VIDEO;
  const uint64_t currentMs = track.timeAt(m_position.progress[trackId]);
  const bool forward = currentMs < timeMs;
  SARN_LOG(kLogHigh, "Seek nCurrPlayTime %llu nReposTime %llu nSyncFramesToSkip %d", currentMs, timeMs, 0);
  SARN_LOG(kLogMedium, "Seek %s bSearchForward %d", video ? "VIDEO" : "AUDIO", forward);

  const bool openDml = superIndexOf(trackId) != nullptr;
  if (openDml) SARN_LOG(kLogMedium, "aviParser::seekInSuperIndex");
  const auto loaded = indexOf(trackId);
  if (!loaded && !openDml) SARN_LOG(kLogError, "seekInIDX1 AVI_READ_FAILURE");
  SARN_TRY(loaded);
  const TrackIndex& index = **loaded;
  if (index.size() == 0 || (video && track.header.dwRate == 0)) return PARSER_ErrorSeekFail;
  const bool keyFramesOnly = video && (bSyncOnly || openDml);
  const size_t number = index.search(track, timeMs, index.countBefore(m_position.offset), forward, keyFramesOnly);
  if (index[number].position == 0) return PARSER_ErrorFileCorrupt;

  // The client may go on with another track of this kind, whose clock has to fit the new place too.
  Cursor reached{.offset = index[number].position};
  for (uint32_t other = 0; other < kMaxReadableTracks; ++other) {
    if (other == trackId || stream(other).type != track.type) continue;
    const auto its = indexOf(other);
    SARN_TRY(its);
    reached.progress[other] = (*its)->progressAt((*its)->countBefore(reached.offset));
  }
  const Progress before = index.progressAt(number);
  reached.progress[trackId] = before;
  m_position = reached;

  const uint64_t size = index.progressAt(number + 1).bytes - before.bytes;
  SARN_LOG(kLogHigh, "Matched %s index entry TS %llu", video ? "Video" : "Audio", track.timeAt(before));
  return avi_sample_info_t{
      .chunk = {.offset = reached.offset, .size = size},
      .nTimeStamp = track.timeAt(before),
      .nDuration = track.chunkDuration(before, size),
      .bSync = !video || index[number].keyFrame != 0,
  };
}

}  // namespace sarn::avi
