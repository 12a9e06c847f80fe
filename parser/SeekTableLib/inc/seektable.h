// The time index of audio files whose frames carry no time stamps. Times are in the engine's own unit.
#pragma once

#include "framewalker.h"
#include "ztl.h"

namespace sarn {

/// A frame's number is its place in the table, counted from 1.
struct seektable_entry {
  uint64_t time = 0;
  uint64_t offset = 0;
};

class simple_seektable {
 public:
  simple_seektable();
  ~simple_seektable();

  /// Makes sure that the next update() has room.
  [[nodiscard]] bool reserveEntry();
  void update(const seektable_entry& entry);

  /// The index of the first frame at or after `time`, else of the last. The table must not be empty.
  size_t lookup(uint64_t time) const;
  std::span<const seektable_entry> entries() const { return m_entries.span(); }

 private:
  ZArray<seektable_entry> m_entries;
  size_t m_capacity;
};

/// Scans an engine's frames for the clip's duration, and from then on seeks by the table that the scan has left.
class seek {
 public:
  seek(IAudioParser& owner, ClipReader& clip, const FrameRange& frames)
      : m_owner(owner), m_clip(clip), m_walker(owner, clip, frames) {}

  /// The sum of the frames' durations. While the scan cannot go on (see isTransient), it is an estimate from the part
  /// scanned, and each call tries to get further.
  uint64_t get_duration();
  bool isComplete() const { return m_done; }

  /// Moves the owner to the first frame at or after `time`, else to the last, and gives that frame's time. Before the
  /// first get_duration it moves to the start. A time that an unfinished scan cannot reach fails with what stops the
  /// scan, and moves nothing.
  Result<uint64_t> process_seek(uint64_t time);

 private:
  PARSER_ERRORTYPE scanUntil(uint64_t time);
  Result<seektable_entry> find(uint64_t time);

  IAudioParser& m_owner;
  ClipReader& m_clip;
  FrameWalker m_walker;
  simple_seektable m_table;
  uint64_t m_runningTotal = 0;
  bool m_hasTable = false;
  bool m_done = false;
};

}  // namespace sarn
