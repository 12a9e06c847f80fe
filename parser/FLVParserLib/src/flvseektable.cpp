/*
 * Keeps at most one FLV tag per bucket of playing time, for finding the place in the clip to seek
 * to. create() sets the bucket width and count from the duration and must succeed before tags are
 * filed. UpdateIndexTable() files tags by time, and both lookups scan the buckets, whose filled
 * entries ascend in time.
 */
#include "flvseektable.h"

#include <algorithm>

#include "coarseindex.h"
#include "log.h"

namespace sarn::flv {

bool CustomSeekTable::create(uint64_t durationMs) {
  const CoarseIndexShape shape = coarseIndexShape(durationMs);
  m_interval = shape.step;
  m_entries = TrackedArray<_flv_seek_entry_t>::allocate(shape.buckets);
  return exists();
}

size_t CustomSeekTable::bucketOf(uint64_t timeMs) const {
  // Times past the end share the last bucket: with an interval of 1000 and 10 buckets, 12500 gives
  // 12, cut to 9. The table must exist, as the size less 1 would wrap at 0.
  return std::min<uint64_t>(timeMs / m_interval, m_entries.size() - 1);
}

void CustomSeekTable::UpdateIndexTable(const _flv_seek_entry_t& tag) {
  if (!exists()) return;
  const size_t bucket = bucketOf(tag.ullTime);
  SARN_LOG(kLogMedium, "FLVParser::UpdateIndexTable ulEntry %llu for tag @offset %llu", bucket, tag.ullOffset);
  _flv_seek_entry_t& entry = m_entries[bucket];
  // A bucket keeps its key frame, else the latest tag. A walk back meets a key frame after the later tags of its
  // bucket.
  const bool replaces = !entry.bKeyFrame && (tag.bKeyFrame || tag.ullTime >= entry.ullTime);
  if (entry.ullTime != 0 && !replaces) return;
  entry = tag;
  if (tag.bKeyFrame) {
    SARN_LOG(kLogMedium, "FLVParser::UpdateIndexTable Key frame with Time %llu @ offset %llu", tag.ullTime,
             tag.ullOffset);
  }
}

std::optional<uint64_t> CustomSeekTable::nearest(uint64_t timeMs) const {
  const _flv_seek_entry_t* previous = nullptr;
  for (const _flv_seek_entry_t& entry : m_entries) {
    if (entry.ullTime <= timeMs) {
      // Offset 0 marks a bucket as unfilled, so it never becomes the candidate.
      if (entry.ullOffset != 0) previous = &entry;
      continue;
    }
    // A tie goes forward: for 5000 between 4000 and 6000, 1000 > 1000 is false.
    if (previous != nullptr && entry.ullTime - timeMs > timeMs - previous->ullTime) break;
    SARN_LOG(kLogMedium, "FLVParser::Seek forward entry is selected @ %llu, time %llu", entry.ullOffset, entry.ullTime);
    return entry.ullOffset;
  }
  if (previous == nullptr) return std::nullopt;
  SARN_LOG(kLogMedium, "FLVParser::Seek previous entry is selected @ %llu, time %llu", previous->ullOffset,
           previous->ullTime);
  return previous->ullOffset;
}

std::optional<CustomSeekTable::_flv_seek_entry_t> CustomSeekTable::keyFrameBefore(uint64_t timeMs) const {
  std::optional<_flv_seek_entry_t> found;
  for (const _flv_seek_entry_t& entry : m_entries) {
    // Times ascend, so the last match is the latest.
    if (entry.bKeyFrame && entry.ullTime <= timeMs) found = entry;
  }
  return found;
}

}  // namespace sarn::flv
