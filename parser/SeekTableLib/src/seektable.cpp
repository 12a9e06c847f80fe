/*
 * Builds a time index by scanning a clip's frames, and seeks by it. The scan appends frames in
 * order until the table reaches the wanted time, so a seek can carry on a scan that get_duration
 * left unfinished. Each update() needs a successful reserveEntry() before it, because it ignores
 * the results of its own appends. A lookup finds the run by binary search and then adds up steps
 * within it.
 */
#include "seektable.h"

#include <algorithm>

#include "log.h"

namespace sarn {
namespace {

constexpr uint32_t kFirstCapacity = 50;
// A lookup adds up the steps of one run.
constexpr uint32_t kLongestRun = 256;

}  // namespace

simple_seektable::simple_seektable() : m_capacity(kFirstCapacity) {
  SARN_LOG(kLogHigh, "simple_seektable num_entries %u", m_capacity);
}

simple_seektable::~simple_seektable() { SARN_LOG(kLogHigh, "~simple_seektable num_entries %u", m_capacity); }

bool simple_seektable::grow() {
  // Also called with capacity to spare, when a new run has used up the reserved run slot; the
  // capacity then stays. It starts at 50 and becomes 100 once 50 frames are stored.
  const uint32_t wanted = m_steps.size() < m_capacity ? m_capacity : m_capacity * 2;
  if (!m_steps.MakeRoomFor(wanted) || !m_runs.MakeRoomFor(m_runs.size() + 1)) {
    SARN_LOG(kLogHigh, "simple_seektable::update realloc failed..current entries %u", m_capacity);
    return false;
  }
  m_capacity = wanted;
  m_room = wanted - static_cast<uint32_t>(m_steps.size());
  return true;
}

void simple_seektable::update(const AudioFrame& frame) {
  const auto index = static_cast<uint32_t>(m_steps.size());
  const uint64_t step = frame.offset - m_last.offset;
  // Index 0 fails the first test, which keeps back() from being called on an empty table. A step
  // above 65535 would not fit its two bytes and begins a new run.
  const bool joinsRun = index % kLongestRun != 0 && step <= UINT16_MAX && frame.duration == m_runs.back().frameTime;
  m_last = {m_duration, frame.offset};
  m_duration += frame.duration;
  // Zero after a new run forces the next reserveEntry() through grow(), which secures a slot for
  // one more run.
  m_room = joinsRun ? m_room - 1 : 0;
  // reserveEntry() has made room in both.
  if (!joinsRun) (void)m_runs.append({m_last, index, frame.duration});
  (void)m_steps.append(joinsRun ? static_cast<uint16_t>(step) : uint16_t{0});
}

// `time` lies before the last frame's.
simple_seektable::Found simple_seektable::firstAtOrAfter(uint64_t time) const {
  // The first run begins at time 0, so the result is never the first run and std::prev is valid.
  const Run* next = std::ranges::upper_bound(m_runs, time, {}, [](const Run& run) { return run.first.time; });
  const Run& run = *std::prev(next);
  seektable_entry entry = run.first;
  uint32_t index = run.firstIndex;
  while (entry.time < time) {
    ++index;
    // With frames at 0, 20 and 40 in one run and the next run starting at 60, a time of 50 steps
    // past 40 to index 3, which is the next run's first entry, and gives frame number 4.
    const bool leavesRun = next != m_runs.end() && index == next->firstIndex;
    entry = leavesRun ? next->first : seektable_entry{entry.time + run.frameTime, entry.offset + m_steps[index]};
  }
  return {entry, index + 1};
}

simple_seektable::Found simple_seektable::lookup(uint64_t time) const {
  Found found{m_last, static_cast<uint32_t>(m_steps.size())};
  if (time >= m_last.time) {
    SARN_LOG(kLogHigh, "simple_seektable::lookup returning last enrty #Frame %u TS %llu", found.frameNumber,
             found.entry.time);
  } else {
    found = firstAtOrAfter(time);
  }
  SARN_LOG(kLogHigh, "simple_seektable::lookup returning #Frame %u TS %llu", found.frameNumber, found.entry.time);
  return found;
}

// Goes on until the table has a frame at or after `time`, or every frame. An open waits for this loop.
[[gnu::flatten]] PARSER_ERRORTYPE seek::scanUntil(uint64_t time) {
  const auto add = [&](const AudioFrame& frame) {
    // Answering false leaves the walker in front of this frame, so it is not lost and a later call
    // can add it.
    if (m_table.reaches(time) || !m_table.reserveEntry()) return false;
    m_table.update(frame);
    return true;
  };
  while (!m_done && !m_table.reaches(time)) {
    // Room comes before next(), which moves the walker past the frame it gives; failing afterwards
    // would leave a hole in the table.
    if (!m_table.reserveEntry()) return PARSER_ErrorMemAllocFail;
    const Result<AudioFrame> frame = m_walker.next();
    if (frame) {
      m_table.update(*frame);
      m_walker.followOn(add);
    } else if (isTransient(frame.error())) {
      // m_done stays false, so a later call resumes here; any other error ends the scan for good.
      return frame.error();
    } else {
      m_done = true;
    }
  }
  return PARSER_ErrorNone;
}

uint64_t seek::get_duration() {
  m_hasTable = true;
  const bool complete = scanUntil(UINT64_MAX) == PARSER_ErrorNone;
  const uint64_t scanned = m_table.duration();
  if (complete || !m_clip.hasKnownSize()) return scanned;
  const FrameRange& frames = m_walker.range();
  const uint64_t total = saturatingSub(std::min(frames.end, m_clip.size()), frames.start);
  // If 1000 of 4000 bytes gave a duration of 500, the estimate is 2000; the maximum keeps it from
  // falling below what was scanned.
  return std::max(scanned, rescale(scanned, total, m_walker.position() - frames.start));
}

Result<seektable_entry> seek::find(uint64_t time) {
  const seektable_entry start{.offset = m_walker.range().start};
  if (!m_hasTable) {
    SARN_LOG(kLogHigh, "seek::process_seek NO_TABLE == m_emode");
    if (time == 0) {
      SARN_LOG(kLogHigh, "seek::process_seek NO_TABLE == m_emode,seeking to 0");
    } else {
      SARN_LOG(kLogHigh,
               "seek::process_seek NO_TABLE == m_emode, seek will be done                  to the begining of the "
               "file....");
    }
    return start;
  }

  SARN_TRY(scanUntil(time));
  if (m_table.empty()) return start;
  const auto [entry, frameNumber] = m_table.lookup(time);
  SARN_LOG(kLogHigh,
           "seek::process_seek returned from lookup status %llu nReposTime %llu        nFilePosn %llu nTimeReturn %llu "
           "nTablePosn %u",
           uint64_t{1}, time, entry.offset, entry.time, frameNumber);
  return entry;
}

Result<uint64_t> seek::process_seek(uint64_t time) {
  SARN_LOG(kLogHigh, "seek::process_seek nReposTime %llu", time);
  const Result<seektable_entry> entry = find(time);
  if (!entry) {
    SARN_LOG(kLogFatal, "seek::process_seek seek Failed");
    return entry.error();
  }
  SARN_LOG(kLogHigh, "seek::process_seek seek successful!!");
  m_owner.set_newfile_position(entry->offset);
  return entry->time;
}

}  // namespace sarn
