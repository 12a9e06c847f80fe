// The time index of audio files whose frames carry no time stamps. Times are in the engine's own unit.
#pragma once

#include "framewalker.h"
#include "ztl.h"

namespace sarn {

struct seektable_entry {
  uint64_t time = 0;
  uint64_t offset = 0;
};

/// Knows every frame, at two bytes each: frames of one duration form runs, of which only the first has a whole entry.
class simple_seektable {
 public:
  struct Found {
    seektable_entry entry;
    uint32_t frameNumber = 0;  // counted from 1
  };

  simple_seektable();
  ~simple_seektable();

  /// Makes sure that the next update() has room.
  [[nodiscard]] bool reserveEntry() { return m_room != 0 || grow(); }
  /// Appends the frame, which begins when the one before it ends.
  void update(const AudioFrame& frame);

  bool empty() const { return m_steps.empty(); }
  bool reaches(uint64_t time) const { return !empty() && m_last.time >= time; }
  uint64_t duration() const { return m_duration; }
  /// The first frame at or after `time`, else the last. The table must not be empty.
  Found lookup(uint64_t time) const;

 private:
  struct Run {
    seektable_entry first;
    uint32_t firstIndex = 0;
    uint32_t frameTime = 0;
  };

  bool grow();
  Found firstAtOrAfter(uint64_t time) const;

  ZArray<Run> m_runs;
  ZArray<uint16_t> m_steps;  // for each frame, the bytes from the start of the one before it in its run
  seektable_entry m_last;
  uint64_t m_duration = 0;
  uint32_t m_capacity;
  uint32_t m_room = 0;  // the frames that can still join the last run, or begin the next
};

/// Scans an engine's frames for the clip's duration, and from then on seeks by the table that the scan has left.
class seek {
 public:
  seek(IAudioParser& owner, ClipReader& clip, const FrameRange& frames)
      : m_owner(owner), m_clip(clip), m_walker(owner, clip, frames) {}

  /// The sum of the frames' durations. While the scan cannot go on (see isTransient), it is an estimate from the part
  /// scanned, and each call tries to get further.
  uint64_t get_duration();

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
  bool m_hasTable = false;
  bool m_done = false;
};

}  // namespace sarn
