// The two tables that tell a seek where to start looking.
#pragma once

#include "coarseindex.h"
#include "mkavblocks.h"
#include "ztl.h"

namespace sarn::mkav {

/// One CueTrackPositions, with the time of its CuePoint.
struct _cue_track_posn_info_t {
  uint64_t ullCueTime = 0;
  uint64_t ullCueClusterPosition = 0;  // from the start of the clip
  uint32_t ulCueTrack = 0;
  uint32_t ulCueBlockNumber = 0;
  uint32_t cuePoint = 0;  // counts from 0
};

/// The Cues element, in the order of the file.
class CueTable {
 public:
  using Position = _cue_track_posn_info_t;

  /// Replaces the table. Cues that are broken, or find no memory, leave it empty and are no error.
  PARSER_ERRORTYPE parse(ClipReader& clip, const Element& cues, uint64_t segmentOffset);

  bool empty() const { return m_positions.empty(); }
  /// Every position that is not later than `timecode`. A table that is out of order gives later ones too.
  std::span<const Position> upTo(uint64_t timecode) const;

 private:
  PARSER_ERRORTYPE parseCuePoint(ClipReader& clip, const Element& point, uint32_t number, uint64_t segmentOffset);

  ZArray<Position> m_positions;
  bool m_sorted = false;
};

struct _mkav_seek_entry_t {
  uint64_t ullTime = 0;  // microseconds
  BlockPosition position;
  bool bKeyFrame = false;

  bool empty() const { return position.offset == 0; }
};

/// For a clip without cues: one block from each stretch of time that has been read.
class CoarseIndex {
 public:
  [[nodiscard]] bool create(uint64_t duration);
  bool exists() const { return !m_entries.empty(); }

  /// A stretch keeps its earliest block, unless a key frame follows one that is none.
  void add(const _mkav_seek_entry_t& entry);
  /// An entry shortly before the target, if there is one.
  std::optional<BlockPosition> startFor(uint64_t target) const;

 private:
  uint64_t m_step = 0;
  TrackedArray<_mkav_seek_entry_t> m_entries;
};

}  // namespace sarn::mkav
