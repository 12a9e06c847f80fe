// Seeks, and all else that needs an index.
#include <algorithm>

#include "aviparser.h"
#include "log.h"

namespace sarn::avi {
namespace {

// The counts in the progress are those before the matched chunk, so the first chunk of a track is
// logged as number 0 at time 0.
void logIdx1Match(const Stream& track, const Progress& before, uint64_t size) {
  const uint64_t time = track.timeAt(before);
  if (track.type == AVI_CHUNK_VIDEO) {
    SARN_LOG(kLogMedium, "seekInIDX1 Matched Video Entry: dwVidFrameCount %llu TS %llu", before.chunks, time);
    return;
  }
  if (track.isVBR()) {
    SARN_LOG(kLogLow, "seekInIDX1 AUDIO TRACK IS VBR TS %llu Chunk# %llu Size %llu", time, before.chunks, size);
  }
  SARN_LOG(kLogMedium, "seekInIDX1 Matched Audio Entry: dwAudFrameCount %llu TS %llu nTotalSizeInBytes %llu",
           before.chunks, time, before.bytes);
}

// Only the log depends on the comparison of the two times. By now seekInIndex has moved the
// position, and it returns the sample even when an error is logged here.
void logSuperIndexMatch(bool video, bool forward, uint64_t wantedMs, uint64_t reachedMs, uint64_t offset) {
  if (!video) {
    SARN_LOG(kLogMedium, "SeekInSuperIndex matched Audio ts %llu", reachedMs);
  } else if (forward && reachedMs >= wantedMs) {
    SARN_LOG(kLogMedium, "seekInSuperIndex Key Frame offset=%llu", offset);
    SARN_LOG(kLogMedium, "Forward SeekInSuperIndex matched Video TS:%llu", reachedMs);
  } else if (forward) {
    SARN_LOG(kLogError, "Fatal, No Key Frame found in INDX entries");
  } else if (reachedMs <= wantedMs) {
    SARN_LOG(kLogMedium, "Key Frame found at offset = %llu", offset);
    SARN_LOG(kLogMedium, "Backward SeekInSuperIndex matched Video TS:%llu", reachedMs);
  } else {
    SARN_LOG(kLogError, "No Key Frame found in seek direcn in INDX entries");
  }
}

}  // namespace

const SuperIndex* aviParser::superIndexOf(uint32_t trackId) const {
  const auto* index = std::ranges::find(m_layout.superIndexes, trackId, &SuperIndex::streamNumber);
  // An index without parts counts as absent, which sends the caller on to "idx1".
  return index != m_layout.superIndexes.end() && !index->parts.empty() ? index : nullptr;
}

// "idx1" covers only the first RIFF chunk, so an OpenDML index comes first.
Result<TrackIndex*> aviParser::indexOf(uint32_t trackId) {
  // A slot is filled only after a load that succeeded, so a load that failed is tried again at the
  // next call. The pointer returned leads into this slot.
  std::optional<TrackIndex>& kept = m_indexes[trackId];
  if (kept) return &*kept;
  // A track with no index of either kind ends up with this empty one, not with an error, so
  // callers have to check size() before they search.
  Result<TrackIndex> index = TrackIndex();
  if (const SuperIndex* superIndex = superIndexOf(trackId)) index = TrackIndex::load(m_clip, *superIndex);
  // An OpenDML index that loads but has no entries falls back to "idx1". One that fails to load
  // does not: its error is returned.
  if (index && index->size() == 0 && m_layout.idx1) {
    index = TrackIndex::load(m_clip, *m_layout.idx1, trackId, stream(trackId).type);
  }
  SARN_TRY(index);
  return &kept.emplace(std::move(*index));
}

Result<std::optional<bool>> aviParser::isIndexedKeyFrame(uint32_t trackId, const Chunk& chunk) {
  using Answer = std::optional<bool>;
  // While the clip is still incomplete, no index is loaded just to answer this, but one that is
  // already kept is used. The empty answer means "not known", which differs from false.
  if (!m_indexes[trackId] && !m_clip.availability().complete) return Answer();
  const auto index = indexOf(trackId);
  SARN_TRY(index);
  if ((*index)->size() == 0) return Answer();
  const auto key = (*index)->isKeyFrame(chunk.offset);
  SARN_TRY(key);
  return Answer(*key);
}

bool aviParser::randomAccessDenied() {
  const auto isBroken = [this](const SuperIndex& index) { return index.hasForeignPart(m_clip); };
  // An "idx1" offset is enough to allow random access, whatever the OpenDML indexes are like.
  // Without it, a foreign part in the index of a single track denies access for the whole clip.
  return m_layout.idx1Offset == 0 &&
         (m_layout.superIndexes.empty() || std::ranges::any_of(m_layout.superIndexes, isBroken));
}

Result<avi_sample_info_t> aviParser::Seek(uint32_t trackId, uint64_t timeMs, bool bSyncOnly) {
  const Stream& track = stream(trackId);
  // Audio alone is held to its duration: with 5000 ms of audio, a request for 7000 becomes 5000. A
  // duration of 0 sets no limit.
  if (track.type == AVI_CHUNK_AUDIO && track.duration != 0 && track.duration < timeMs) {
    SARN_LOG(kLogHigh, "Seek Time correction TrackDuration %llu <= Reposition time %llu for trackid %d", track.duration,
             timeMs, trackId);
    timeMs = track.duration;
  }
  // Time 0 needs no index, so this comes before the checks below and a clip without one can still
  // be rewound.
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

// An index that a seek can search: one with entries, and for video a known frame rate.
Result<TrackIndex*> aviParser::searchableIndexOf(uint32_t trackId, bool openDml) {
  // The flag only selects the log messages here; indexOf makes its own choice of index.
  if (openDml) SARN_LOG(kLogMedium, "aviParser::seekInSuperIndex");
  const auto loaded = indexOf(trackId);
  if (!loaded && !openDml) SARN_LOG(kLogError, "seekInIDX1 AVI_READ_FAILURE");
  SARN_TRY(loaded);
  if ((*loaded)->size() == 0) return PARSER_ErrorSeekFail;
  const Stream& track = stream(trackId);
  // With a rate of 0, secondsPerChunk() gives 0 and every video chunk would seem to lie at time 0,
  // leaving the search nothing to compare.
  if (track.type == AVI_CHUNK_VIDEO && track.header.dwRate == 0) {
    if (openDml) {
      SARN_LOG(kLogError, "Failed GetVideoInfo && vinfo.strhVideo.dwRate");
    } else {
      SARN_LOG(kLogError, "seekInIDX1 GetVideoInfo failed for trackid %d", trackId);
    }
    return PARSER_ErrorSeekFail;
  }
  return loaded;
}

// The client may go on with another track of this kind, whose clock has to fit the new place too.
Result<Cursor> aviParser::cursorAt(uint32_t trackId, TrackIndex& index, size_t number) {
  const auto entry = index.at(number);
  SARN_TRY(entry);
  Cursor reached{.offset = entry->position};
  for (uint32_t other = 0; other < kMaxReadableTracks; ++other) {
    // Tracks of another type get no progress computed here. For those of the same type an index
    // that cannot be loaded fails the whole seek.
    if (other == trackId || stream(other).type != stream(trackId).type) continue;
    const auto its = indexOf(other);
    SARN_TRY(its);
    // The other track's clock is set by how many of its chunks lie before the new offset: if there
    // are 40, it gets the chunk and byte counts that hold after its first 40 chunks.
    const auto count = (*its)->countBefore(reached.offset);
    SARN_TRY(count);
    const auto progress = (*its)->progressAt(*count);
    SARN_TRY(progress);
    reached.progress[other] = *progress;
  }
  // Entries are numbered from 0, so an entry's number is also the count of chunks before it.
  reached.progress[trackId] = {number, entry->bytesBefore};
  return reached;
}

// Damage can leave an indexed chunk without its header, so that reading would go on at a later chunk than the one
// the seek reports: the next candidate in the seek's direction is taken instead, and the first one when all that
// were looked at are damaged.
Result<size_t> aviParser::intactEntryFrom(uint32_t trackId, TrackIndex& index, size_t number, bool forward,
                                          bool keyFramesOnly) {
  constexpr uint32_t kMostDamaged = 16;
  const auto isIntact = [&](const TrackIndex::Entry& entry) -> Result<bool> {
    const auto chunk = readChunkHeader(m_clip, kRiffChunks, entry.position);
    // A transient error is handed on, so that a chunk which merely cannot be read yet is not taken
    // for a damaged one.
    if (isTransient(chunk.error())) return chunk.error();
    return chunk && chunkTypeOf(chunk->id) != AVI_CHUNK_OTHER && ascii_2_short_int(chunk->id) == trackId;
  };
  size_t candidate = number;
  for (uint32_t damaged = 0; damaged < kMostDamaged;) {
    const auto entry = index.at(candidate);
    SARN_TRY(entry);
    // Entries that are not key frames are passed over without a look at the clip, and do not count
    // towards the limit on damaged ones.
    if (!keyFramesOnly || entry->keyFrame != 0) {
      const auto intact = isIntact(*entry);
      SARN_TRY(intact);
      if (*intact) return candidate;
      SARN_LOG(kLogError, "Seek passes over the damaged chunk @ %llu", entry->position);
      ++damaged;
    }
    // The bound is checked before the step because the number is unsigned: going back from 0 would
    // wrap round to a huge index.
    if (forward ? candidate + 1 >= index.size() : candidate == 0) break;
    candidate = forward ? candidate + 1 : candidate - 1;
  }
  return number;
}

Result<avi_sample_info_t> aviParser::seekInIndex(uint32_t trackId, uint64_t timeMs, bool bSyncOnly) {
  const Stream& track = stream(trackId);
  const bool video = track.type == AVI_CHUNK_VIDEO;
  const uint64_t currentMs = track.timeAt(m_position.progress[trackId]);
  // A request for exactly the current time counts as backward.
  const bool forward = currentMs < timeMs;
  SARN_LOG(kLogHigh, "Seek nCurrPlayTime %llu nReposTime %llu nSyncFramesToSkip %d", currentMs, timeMs, 0);
  SARN_LOG(kLogMedium, "Seek %s bSearchForward %d", video ? "VIDEO" : "AUDIO", forward);

  const bool openDml = superIndexOf(trackId) != nullptr;
  const auto searchable = searchableIndexOf(trackId, openDml);
  SARN_TRY(searchable);
  TrackIndex& index = **searchable;
  // Video with an OpenDML index lands on key frames even if the caller did not ask for that; with
  // "idx1" it does so only on request.
  const bool keyFramesOnly = video && (bSyncOnly || openDml);
  // The read position, expressed as an entry number of this index, is where the search sets out.
  const auto current = index.countBefore(m_position.offset);
  SARN_TRY(current);
  const auto found = index.search(track, timeMs, *current, forward, keyFramesOnly);
  SARN_TRY(found);
  const auto number = intactEntryFrom(trackId, index, *found, forward, keyFramesOnly);
  SARN_TRY(number);
  const auto entry = index.at(*number);
  SARN_TRY(entry);
  // The RIFF header occupies offset 0, so no chunk can begin there.
  if (entry->position == 0) return PARSER_ErrorFileCorrupt;
  // The chunk's size comes from the byte counts on either side of it: 12000 before and 12417 after
  // make 417.
  const auto after = index.progressAt(*number + 1);
  SARN_TRY(after);
  const Result<Cursor> reached = cursorAt(trackId, index, *number);
  SARN_TRY(reached);
  // Every step that can fail comes before this assignment, so a failed seek leaves the old
  // position in force.
  m_position = *reached;

  const Progress before = reached->progress[trackId];
  const uint64_t size = after->bytes - before.bytes;
  if (openDml) {
    logSuperIndexMatch(video, forward, timeMs, track.timeAt(before), reached->offset);
  } else {
    logIdx1Match(track, before, size);
  }
  SARN_LOG(kLogHigh, "Matched %s index entry TS %llu", video ? "Video" : "Audio", track.timeAt(before));
  return avi_sample_info_t{
      .chunk = {.offset = reached->offset, .size = size},
      .nTimeStamp = track.timeAt(before),
      .nDuration = track.chunkDuration(before, size),
      .bSync = !video || entry->keyFrame != 0,
  };
}

}  // namespace sarn::avi
