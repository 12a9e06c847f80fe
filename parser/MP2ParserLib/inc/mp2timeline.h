// From the time stamps of an MPEG-2 clip to the times that a player sees.
#pragma once

#include "mp2streaminfo.h"

namespace sarn::mp2 {

class Timeline {
 public:
  /// One for each media type. Both times are on the stream's own clock.
  struct Clock {
    std::optional<uint64_t> firstPts;
    int64_t baseMs = 0;   // what a player sees as 0; a discontinuity can make it negative
    uint64_t lastMs = 0;  // found near the clip's end; 0 when unknown
  };

  Clock& operator[](TrackType type) { return m_clocks[static_cast<size_t>(type)]; }
  const Clock& operator[](TrackType type) const { return m_clocks[static_cast<size_t>(type)]; }

  /// The first time stamp of a type becomes its base. Tells whether this was it.
  bool noteFirstPts(TrackType type, uint64_t pts);

  /// On the stream's clock, counted on where its 33 bits have wrapped.
  uint64_t absoluteMs(TrackType type, uint64_t pts) const;
  /// From the base; 0 before it.
  uint64_t timeUs(TrackType type, uint64_t pts) const;
  /// From the base to the last time stamp.
  uint64_t spanUs(TrackType type) const;

  /// Moves the bases of audio and video so that `pts` falls on `timeUs`.
  void rebase(uint64_t pts, uint64_t timeUs);

 private:
  int64_t unwrapped(TrackType type, uint64_t pts) const;

  std::array<Clock, 4> m_clocks;
};

}  // namespace sarn::mp2
