/*
 * Turns 33-bit PTS values, which wrap about every 26.5 hours, into times counted from a base kept
 * for each track type. The first stamp noted for a type sets its base, and a rebase moves those of
 * audio and video together. Conversions first undo a wrap by comparing the stamp with the base.
 */
#include "mp2timeline.h"

#include "checked.h"

namespace sarn::mp2 {
namespace {

constexpr uint64_t kTicksPerSecond = 90000;
constexpr int64_t kPtsRange = int64_t{1} << 33;

}  // namespace

bool Timeline::noteFirstPts(TrackType type, uint64_t pts) {
  if ((*this)[type].firstPts) return false;
  (*this)[type].firstPts = pts;
  // The wrap may fall between the starts of two types, whose bases must still be comparable.
  uint64_t latest = 0;
  for (const Clock& clock : m_clocks) latest = std::max(latest, clock.firstPts.value_or(0));
  for (Clock& clock : m_clocks) {
    if (!clock.firstPts) continue;
    // With first stamps of 2^33 - 900 and 900, the second counts as wrapped, so its base lies 20
    // ms after the other.
    const bool wrapped = latest - *clock.firstPts > kPtsRange / 2;
    clock.baseMs = (static_cast<int64_t>(*clock.firstPts) + (wrapped ? kPtsRange : 0)) / kTicksPerMs;
  }
  return true;
}

int64_t Timeline::unwrapped(TrackType type, uint64_t pts) const {
  const auto ticks = static_cast<int64_t>(pts);
  return (*this)[type].baseMs * kTicksPerMs - ticks > kPtsRange / 2 ? ticks + kPtsRange : ticks;
}

uint64_t Timeline::absoluteMs(TrackType type, uint64_t pts) const {
  return static_cast<uint64_t>(unwrapped(type, pts) / kTicksPerMs);
}

uint64_t Timeline::timeUs(TrackType type, uint64_t pts) const {
  // A stamp from before the base ends up as time 0.
  const int64_t ticks = unwrapped(type, pts) - (*this)[type].baseMs * kTicksPerMs;
  return rescale(saturate<uint64_t>(ticks), kMicrosecondsPerSecond, kTicksPerSecond);
}

uint64_t Timeline::spanUs(TrackType type) const {
  const Clock& clock = (*this)[type];
  if (clock.lastMs == 0 || !clock.firstPts) return 0;
  return saturatingMul(saturatingSub(clock.lastMs, saturate<uint64_t>(clock.baseMs)), kMicrosecondsPerMillisecond);
}

void Timeline::rebase(uint64_t pts, uint64_t timeUs) {
  const auto ticks = static_cast<int64_t>(rescale(timeUs, kTicksPerSecond, kMicrosecondsPerSecond));
  // The base may be negative: PTS 90000 placed at 2 s gives -1000 ms.
  const int64_t baseMs = (static_cast<int64_t>(pts) - ticks) / kTicksPerMs;
  (*this)[TrackType::kAudio].baseMs = baseMs;
  (*this)[TrackType::kVideo].baseMs = baseMs;
}

}  // namespace sarn::mp2
