#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <span>

#include "handles.h"
#include "mediatypes.h"
#include "sarnparser/filesourcetypes.h"

namespace sarn {

/// What a call on a track needs to know of it. The major type of a track that is not listed is kUnlisted.
struct TrackKind {
  uint32_t id = 0;
  FileSourceMjMediaType majorType = kUnlisted;
  FileSourceMnMediaType minorType = FILE_SOURCE_MN_TYPE_UNKNOWN;
};

struct TrackRow {
  TrackKind kind;
  MediaTrackInfo info;
};

/// At most FILE_SOURCE_MAX_NUM_TRACKS tracks, in order.
class TrackList {
 public:
  /// A track beyond the last place is dropped.
  void add(const TrackRow& track) {
    if (m_count < m_tracks.size()) m_tracks[m_count++] = track;
  }
  std::span<const TrackRow> all() const { return std::span(m_tracks).first(m_count); }

 private:
  std::array<TrackRow, FILE_SOURCE_MAX_NUM_TRACKS> m_tracks{};
  size_t m_count = 0;
};

/// The clip's tracks and the selected one of each media type. A codec change rewrites it while other threads look
/// tracks up, so it has a lock of its own; nothing else is called while that is held.
class TrackTable {
 public:
  bool isUsable() const { return static_cast<bool>(m_lock); }

  /// Puts `tracks` in the rows of their type, and those that are more in the free rows at the end. The type keeps
  /// its selected track if that is still there, and else selects its first.
  void replace(FileSourceMjMediaType type, const TrackList& tracks);
  void clear();

  /// Clips from different files can repeat an id; audio then wins over video, and so on. Takes no lock unless the
  /// table is being rewritten, so that a read of a sample takes only its slot's. Inline, so that the answer stays in
  /// registers: returned, it would pass through the stack, and the caller's loads would wait for its stores.
  TrackKind find(uint32_t id) const {
    if (const uint32_t version = m_version.load(std::memory_order_acquire); version % 2 == 0) {
      std::optional<TrackKind> found;
      const size_t count = std::min(m_kindCount.load(std::memory_order_relaxed), m_kinds.size());
      for (size_t i = 0; i < count; ++i) {
        const TrackKind kind = unpacked(m_kinds[i].load(std::memory_order_relaxed));
        if (kind.id == id && (!found || kind.majorType < found->majorType)) found = kind;
      }
      std::atomic_thread_fence(std::memory_order_acquire);
      if (m_version.load(std::memory_order_relaxed) == version) return found.value_or(TrackKind{});
    }
    return findWhileRewritten(id);
  }
  bool copyInfo(uint32_t id, MediaTrackInfo& info) const;
  /// Returns the number of rows, and copies them unless `list` is null.
  uint32_t copyRows(FileSourceTrackIdInfoType* list) const;
  uint32_t count(FileSourceMjMediaType type) const;

  bool select(uint32_t id);
  /// Nothing when the type has no track.
  std::optional<uint32_t> selected(FileSourceMjMediaType type) const;

 private:
  static constexpr uint64_t kTypeShift = 32;
  static constexpr uint64_t kCodecShift = 40;

  static constexpr uint64_t packed(const TrackKind& kind) {
    return kind.id | uint64_t{kind.majorType & 0xFF} << kTypeShift | uint64_t{kind.minorType} << kCodecShift;
  }
  static constexpr TrackKind unpacked(uint64_t word) {
    return {.id = static_cast<uint32_t>(word),
            .majorType = static_cast<FileSourceMjMediaType>(word >> kTypeShift & 0xFF),
            .minorType = static_cast<FileSourceMnMediaType>(word >> kCodecShift)};
  }

  const TrackRow* findRow(uint32_t id) const;
  TrackKind findWhileRewritten(uint32_t id) const;
  void SelectDefaultTrack(FileSourceMjMediaType type);
  /// With the lock held, after the rows change.
  void publishKinds();

  Lock m_lock;
  TrackList m_rows;
  PerMediaType<std::optional<uint32_t>> m_selected;
  // The rows' kinds, a word each, for find(). The version is odd while they change, and a reader who sees it move
  // takes the lock.
  std::array<std::atomic<uint64_t>, FILE_SOURCE_MAX_NUM_TRACKS> m_kinds{};
  std::atomic<size_t> m_kindCount = 0;
  std::atomic<uint32_t> m_version = 0;
};

}  // namespace sarn
