#include "seektable.h"

#include <algorithm>

#include "log.h"

namespace sarn {
namespace {

constexpr size_t kFirstCapacity = 50;

}  // namespace

simple_seektable::simple_seektable() : m_capacity(kFirstCapacity) {
  SARN_LOG(kLogHigh, "simple_seektable num_entries %u", saturate<uint32_t>(m_capacity));
}

simple_seektable::~simple_seektable() {
  SARN_LOG(kLogHigh, "~simple_seektable num_entries %u", saturate<uint32_t>(m_capacity));
}

bool simple_seektable::reserveEntry() {
  const size_t wanted = m_entries.size() < m_capacity ? m_capacity : m_capacity * 2;
  if (!m_entries.MakeRoomFor(wanted)) {
    SARN_LOG(kLogHigh, "simple_seektable::update realloc failed..current entries %u", saturate<uint32_t>(m_capacity));
    return false;
  }
  m_capacity = wanted;
  return true;
}

void simple_seektable::update(const seektable_entry& entry) {
  if (seektable_entry* added = m_entries.Increase()) *added = entry;
}

size_t simple_seektable::lookup(uint64_t time) const {
  size_t index = m_entries.size() - 1;
  if (time >= m_entries.back().time) {
    SARN_LOG(kLogHigh, "simple_seektable::lookup returning last enrty #Frame %u TS %llu", saturate<uint32_t>(index + 1),
             m_entries.back().time);
  } else {
    index = std::ranges::lower_bound(m_entries, time, {}, &seektable_entry::time) - m_entries.begin();
  }
  SARN_LOG(kLogHigh, "simple_seektable::lookup returning #Frame %u TS %llu", saturate<uint32_t>(index + 1),
           m_entries[index].time);
  return index;
}

// Goes on until the table has a frame at or after `time`, or every frame.
PARSER_ERRORTYPE seek::scanUntil(uint64_t time) {
  while (!m_done && (m_table.entries().empty() || m_table.entries().back().time < time)) {
    if (!m_table.reserveEntry()) return PARSER_ErrorMemAllocFail;
    const Result<AudioFrame> frame = m_walker.next();
    if (isTransient(frame.error())) return frame.error();
    m_done = !frame;
    if (m_done) break;
    m_table.update({m_runningTotal, frame->offset});
    m_runningTotal += frame->duration;
  }
  return PARSER_ErrorNone;
}

uint64_t seek::get_duration() {
  m_hasTable = true;
  if (scanUntil(UINT64_MAX) == PARSER_ErrorNone || !m_clip.hasKnownSize()) return m_runningTotal;
  const FrameRange& frames = m_walker.range();
  const uint64_t total = saturatingSub(std::min(frames.end, m_clip.size()), frames.start);
  return std::max(m_runningTotal, rescale(m_runningTotal, total, m_walker.position() - frames.start));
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
  if (m_table.entries().empty()) return start;
  const size_t index = m_table.lookup(time);
  const seektable_entry entry = m_table.entries()[index];
  SARN_LOG(kLogHigh,
           "seek::process_seek returned from lookup status %llu nReposTime %llu        nFilePosn %llu nTimeReturn %llu "
           "nTablePosn %u",
           uint64_t{1}, time, entry.offset, entry.time, saturate<uint32_t>(index + 1));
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
