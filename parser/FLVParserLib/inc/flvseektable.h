// The coarse index of a clip without a key-frame table.
#pragma once

#include <optional>

#include "tracked.h"

namespace sarn::flv {

/// Remembers one tag for each stretch of time, a key frame if it has seen one, as the clip is read and sought.
class CustomSeekTable {
 public:
  struct _flv_seek_entry_t {
    uint64_t ullOffset = 0;  // 0 in an empty bucket
    uint64_t ullTime = 0;
    bool bKeyFrame = false;
  };

  /// False when there is no memory.
  bool create(uint64_t durationMs);
  bool exists() const { return !m_entries.empty(); }

  void UpdateIndexTable(const _flv_seek_entry_t& tag);
  /// The offset of the known tag nearest to a time, and the last known key frame at or before it.
  std::optional<uint64_t> nearest(uint64_t timeMs) const;
  std::optional<_flv_seek_entry_t> keyFrameBefore(uint64_t timeMs) const;

 private:
  size_t bucketOf(uint64_t timeMs) const;

  uint64_t m_interval = 0;
  TrackedArray<_flv_seek_entry_t> m_entries;
};

}  // namespace sarn::flv
