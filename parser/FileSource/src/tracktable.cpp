/*
 * Keeps a list of tracks and one selected track for each media type, guarded by m_lock. Changes to
 * the list go through replace() or clear(), which both end in publishKinds(): it copies the packed
 * kinds into atomics behind a version number, where they can be read without the lock.
 * SelectDefaultTrack(), publishKinds() and findRow() take no lock themselves and need the caller
 * to hold it.
 */
#include "tracktable.h"

#include <algorithm>

#include "log.h"

namespace sarn {

// New rows take the places of the old ones of their type; surplus old rows vanish and surplus new
// ones go to the end. From A1 V1 A2, new audio B1 gives B1 V1, while B1 B2 B3 gives B1 V1 B2 B3.
void TrackTable::replace(FileSourceMjMediaType type, const TrackList& tracks) {
  const ScopedLock hold(m_lock);
  TrackList rows;
  auto next = tracks.all().begin();
  for (const TrackRow& row : m_rows.all()) {
    if (row.kind.majorType != type) {
      rows.add(row);
    } else if (next != tracks.all().end()) {
      rows.add(*next++);
    }
  }
  while (next != tracks.all().end()) rows.add(*next++);
  m_rows = rows;
  SelectDefaultTrack(type);
  publishKinds();
}

void TrackTable::publishKinds() {
  // Writers already exclude each other through m_lock, so a relaxed load will do.
  const uint32_t version = m_version.load(std::memory_order_relaxed);
  m_version.store(version + 1, std::memory_order_relaxed);
  // Keeps the new kinds from being seen ahead of the raised version, which marks a rewrite under
  // way.
  std::atomic_thread_fence(std::memory_order_release);
  const std::span<const TrackRow> rows = m_rows.all();
  for (size_t i = 0; i < rows.size(); ++i) m_kinds[i].store(packed(rows[i].kind), std::memory_order_relaxed);
  m_kindCount.store(rows.size(), std::memory_order_relaxed);
  m_version.store(version + 2, std::memory_order_release);
}

void TrackTable::SelectDefaultTrack(FileSourceMjMediaType type) {
  std::optional<uint32_t> first;
  for (const TrackRow& row : m_rows.all()) {
    if (row.kind.majorType != type) continue;
    // A selection that survives the replacement stays. An empty one equals no id, so the first row
    // is taken, or none.
    if (row.kind.id == m_selected[type]) return;
    if (!first) first = row.kind.id;
  }
  m_selected[type] = first;
  if (first) {
    SARN_LOG(kLogHigh, "FileSource::selectDefaultTracks m_%sTrackInfo[0].id %u", kMediaTypeNames[type].lower, *first);
  }
}

void TrackTable::clear() {
  const ScopedLock hold(m_lock);
  m_rows = {};
  m_selected = {};
  publishKinds();
}

const TrackRow* TrackTable::findRow(uint32_t id) const {
  const TrackRow* found = nullptr;
  for (const TrackRow& row : m_rows.all()) {
    // Types may share an id: the lowest type wins, and within it the earliest row. The pointer
    // holds only until m_rows changes.
    if (row.kind.id == id && (found == nullptr || row.kind.majorType < found->kind.majorType)) found = &row;
  }
  return found;
}

TrackKind TrackTable::findWhileRewritten(uint32_t id) const {
  const ScopedLock hold(m_lock);
  const TrackRow* row = findRow(id);
  return row != nullptr ? row->kind : TrackKind{};
}

bool TrackTable::copyInfo(uint32_t id, MediaTrackInfo& info) const {
  const ScopedLock hold(m_lock);
  const TrackRow* row = findRow(id);
  if (row == nullptr) return false;
  SARN_LOG(kLogLow, "FileSource::getMediaTrackInfo FILE_SOURCE_MJ_TYPE_%s", kMediaTypeNames[row->kind.majorType].upper);
  info = row->info;
  return true;
}

uint32_t TrackTable::copyRows(FileSourceTrackIdInfoType* list) const {
  const ScopedLock hold(m_lock);
  // Without a list only the count is given; a list needs room for every row.
  if (list != nullptr) {
    std::ranges::transform(m_rows.all(), list, [&](const TrackRow& row) {
      return FileSourceTrackIdInfoType{row.kind.id, row.kind.id == m_selected[row.kind.majorType], row.kind.majorType};
    });
  }
  return static_cast<uint32_t>(m_rows.all().size());
}

uint32_t TrackTable::count(FileSourceMjMediaType type) const {
  const ScopedLock hold(m_lock);
  return static_cast<uint32_t>(
      std::ranges::count_if(m_rows.all(), [&](const TrackRow& row) { return row.kind.majorType == type; }));
}

bool TrackTable::select(uint32_t id) {
  const ScopedLock hold(m_lock);
  const TrackRow* row = findRow(id);
  if (row != nullptr) m_selected[row->kind.majorType] = id;
  return row != nullptr;
}

std::optional<uint32_t> TrackTable::selected(FileSourceMjMediaType type) const {
  const ScopedLock hold(m_lock);
  return m_selected[type];
}

}  // namespace sarn
