/*
 * Finds the places from which a seek can start, in two ways. CueTable reads the clip's Cues into
 * rows of time, track and cluster position, and hands out those up to a given time. CoarseIndex
 * divides the duration into buckets of equal length and keeps one frame for each, so that a scan
 * can begin shortly before its target. Its create must have succeeded before add or startFor is
 * called, as both go straight to the entries.
 */
#include "mkavindex.h"

#include <algorithm>

#include "log.h"

namespace sarn::mkav {
namespace {

enum : uint32_t {
  kCuePoint = 0xBB,
  kCueTime = 0xB3,
  kCueTrackPositions = 0xB7,
  kCueTrack = 0xF7,
  kCueClusterPosition = 0xF1,
  kCueBlockNumber = 0x5378,
};

// Beyond this, a search of the clusters' timecodes is quicker than a scan of the blocks.
constexpr uint64_t kMaxScanUs = 4 * uint64_t{kMicrosecondsPerSecond};

Result<CueTable::Position> ParseCueTrackPosnInfo(ClipReader& clip, const Element& element, uint64_t segmentOffset) {
  // Cluster positions are stored relative to the start of the Segment's data, and become absolute
  // below. A child that is absent leaves its value at 0.
  uint64_t track = 0;
  uint64_t cluster = 0;
  uint64_t block = 0;
  ElementWalker children(clip, element);
  while (const Element* child = children.next()) {
    // An empty child ends the list without an error, and the values read before it still count.
    if (child->size == 0) {
      SARN_LOG(kLogMedium, "ParseCueTrackPosnInfo found data %u is lesser than element size %llu",
               saturate<uint32_t>(child->end() - element.dataOffset), element.size);
      break;
    }
    if (child->id == kCueTrack) SARN_TRY(readUnsigned(clip, *child, track));
    if (child->id == kCueClusterPosition) SARN_TRY(readUnsigned(clip, *child, cluster));
    if (child->id == kCueBlockNumber) SARN_TRY(readUnsigned(clip, *child, block));
  }
  if (children.overran()) SARN_LOG(kLogHigh, "ParseCueTrackPosnInfo is failed, atom is corrupted");
  SARN_TRY(children.status());
  return CueTable::Position{
      .ullCueClusterPosition = saturatingAdd(segmentOffset, cluster),
      .ulCueTrack = saturate<uint32_t>(track),
      .ulCueBlockNumber = saturate<uint32_t>(block),
  };
}

}  // namespace

PARSER_ERRORTYPE CueTable::parse(ClipReader& clip, const Element& cues, uint64_t segmentOffset) {
  // A parse that ran out of data is repeated from the start, so rows from the earlier try must go.
  m_positions.clear();
  uint32_t points = 0;
  PARSER_ERRORTYPE error = PARSER_ErrorNone;
  ElementWalker children(clip, cues);
  for (const Element* child = nullptr; error == PARSER_ErrorNone && (child = children.next()) != nullptr;) {
    if (child->id == kCuePoint) error = parseCuePoint(clip, *child, points++, segmentOffset);
  }
  // An invalid header behind at least one cue point only ends the table, and the points before it
  // are kept.
  if (children.metInvalidHeader()) {
    if (points == 0) return PARSER_ErrorStreamCorrupt;
  } else if (error == PARSER_ErrorNone) {
    error = children.status();
  }
  // Any other failure drops the whole table. Only missing data and failed reads are then reported,
  // so damaged Cues mean an empty table and not an error.
  if (error != PARSER_ErrorNone) m_positions = {};
  m_sorted = std::ranges::is_sorted(m_positions, {}, &Position::ullCueTime);
  return error == PARSER_ErrorDataUnderRun || error == PARSER_ErrorReadFail ? error : PARSER_ErrorNone;
}

PARSER_ERRORTYPE CueTable::parseCuePoint(ClipReader& clip, const Element& point, uint32_t number,
                                         uint64_t segmentOffset) {
  // The time may be stored behind the track positions, so rows are added without it and completed
  // at the end. If 6 rows exist and this point adds 2, rows 6 and 7 get its time and number.
  const size_t first = m_positions.size();
  uint64_t time = 0;
  ElementWalker children(clip, point);
  while (const Element* child = children.next()) {
    if (child->id == kCueTime) SARN_TRY(readUnsigned(clip, *child, time));
    if (child->id != kCueTrackPositions) continue;
    const Result<Position> position = ParseCueTrackPosnInfo(clip, *child, segmentOffset);
    SARN_TRY(position);
    if (!m_positions.append(*position)) return PARSER_ErrorMemAllocFail;
  }
  if (children.overran()) SARN_LOG(kLogFatal, "ParseParseCuePoint: file is broken");
  for (Position& position : slice(m_positions.span(), first)) {
    position.ullCueTime = time;
    position.cuePoint = number;
  }
  return children.status();
}

std::span<const CueTable::Position> CueTable::upTo(uint64_t timecode) const {
  // In a table out of order, no cut is possible: all rows are returned, and the caller has to
  // compare the times. Otherwise rows at exactly the timecode are included.
  if (!m_sorted) return m_positions;
  return {m_positions.begin(), std::ranges::upper_bound(m_positions, timecode, {}, &Position::ullCueTime)};
}

bool CoarseIndex::create(uint64_t duration) {
  const CoarseIndexShape shape = coarseIndexShape(duration);
  m_step = shape.step;
  m_entries = TrackedArray<_mkav_seek_entry_t>::allocate(shape.buckets);
  return exists();
}

void CoarseIndex::add(const _mkav_seek_entry_t& entry) {
  // Times past the last bucket go into the last one: with a step of 1000 and 10 buckets, 12500
  // lands in bucket 9. An earlier frame always replaces the held one, a later one only if it is a
  // keyframe and the held one is not.
  _mkav_seek_entry_t& held = m_entries[std::min<uint64_t>(entry.ullTime / m_step, m_entries.size() - 1)];
  if (held.empty() || entry.ullTime < held.ullTime || (entry.bKeyFrame && !held.bKeyFrame)) held = entry;
}

std::optional<BlockPosition> CoarseIndex::startFor(uint64_t target) const {
  // The origin has the first bucket's position but time 0, for targets at or before the first
  // entry.
  const _mkav_seek_entry_t origin{.position = m_entries[0].position};
  const _mkav_seek_entry_t* previous = &origin;
  // When no entry reaches the target, the scan starts from the last but one.
  const _mkav_seek_entry_t* start = &origin;
  for (const _mkav_seek_entry_t& entry : m_entries) {
    if (entry.empty()) continue;
    // The start trails one entry behind. With entries at 0, 2 and 4.1 seconds and a target of 3,
    // the loop stops at 4.1 and starts from 2.
    start = previous;
    if (entry.ullTime >= target) {
      SARN_LOG(kLogMedium, "MKAVParser::Seek prev, next closest frames time %llu, %llu", start->ullTime, entry.ullTime);
      SARN_LOG(kLogMedium, "MKAVParser::Seek prev, next closest frames offset %llu, %llu", start->position.offset,
               entry.position.offset);
      break;
    }
    previous = &entry;
  }
  // The start is never later than the target, so the subtraction cannot wrap.
  if (start->empty() || target - start->ullTime > kMaxScanUs) return std::nullopt;
  return start->position;
}

}  // namespace sarn::mkav
