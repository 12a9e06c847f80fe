#pragma once

#include <array>
#include <atomic>

#include "bytes.h"
#include "handles.h"
#include "tracked.h"

namespace sarn {

/// Where in `storage` bytes that lie at `offset` in the clip go: at the same place within a cache line. On some
/// processors the kernel copies from the page cache four times as slowly to memory a few bytes further on.
inline MutableByteSpan alignedFor(MutableByteSpan storage, uint64_t offset) {
  constexpr uint64_t kLine = 64;
  const uint64_t address = reinterpret_cast<uintptr_t>(storage.data()) % kLine;
  return storage.subspan((offset % kLine + kLine - address) % kLine);
}

/// Room for alignedFor().
constexpr size_t kAlignmentSlack = 63;

/// The stretches of one clip that its readers fetched last. Audio and video have a parser each and pass over the
/// same bytes a moment apart; through the pool the second finds what the first has read. Any thread may use it.
class WindowPool {
  struct Window {
    TrackedBytes storage;
    uint64_t start = 0;
    size_t skew = 0;  // where the bytes begin in the storage
    size_t filled = 0;
    uint32_t users = 0;
    bool reused = false;  // a second reader has had it, so it is the first to go
    uint64_t age = 0;
  };

 public:
  static constexpr size_t kWindowSize = size_t{128} << 10;

  /// Keeps a window from being overwritten. False when it has none.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept { *this = std::move(other); }
    /// The window that this lease held goes with `other`.
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();

    explicit operator bool() const { return m_window != nullptr; }
    uint64_t start() const { return m_window->start; }
    ByteSpan bytes() const { return m_window->storage.span().subspan(m_window->skew, m_window->filled); }

    /// For a blank window: fill kWindowSize bytes of the storage that lie alignedFor() their start, then let the
    /// other readers see them.
    MutableByteSpan storage() const { return m_window->storage; }
    void publish(uint64_t start, ByteSpan filled) const;

   private:
    friend class WindowPool;
    Lease(WindowPool& pool, Window& window) : m_pool(&pool), m_window(&window) { ++window.users; }

    WindowPool* m_pool = nullptr;
    Window* m_window = nullptr;
  };

  /// The reader's place in the pool, through which it tells where it reads.
  using ReaderPlace = uint32_t;
  static constexpr ReaderPlace kNoPlace = UINT32_MAX;
  ReaderPlace addReader();
  void removeReader(ReaderPlace place);
  /// A reader that is alone is better served by one window of its own, which stays in the processor's cache.
  bool isShared() const { return m_readers > 1 && m_lock; }

  /// Whether another reader has needed a window since this one last did.
  bool takeTurn(const void* reader) { return m_lastReader.exchange(reader, std::memory_order_relaxed) != reader; }
  /// Where the reader's last read outside its window began: it goes on from there.
  void noteReaderAt(ReaderPlace place, uint64_t offset) {
    if (place < m_places.size()) m_places[place].offset.store(offset, std::memory_order_relaxed);
  }

  /// Of the windows that hold the range, the one that reaches furthest.
  Lease find(uint64_t offset, uint64_t size);
  /// Where the first window that begins at `offset` or after it begins, or UINT64_MAX.
  uint64_t nextStart(uint64_t offset);
  /// A window of kWindowSize bytes to fill, for bytes from `offset` on, unless there is no memory. The windows that
  /// begin further on are the last to go, since the reader is on its way to them. While the reader plays on, the first
  /// to go is the one that every reader has passed most lately: its memory is the likeliest still to be in the
  /// processor's cache. A search keeps the older windows that it may come back to.
  Lease takeBlank(uint64_t offset, bool playing);
  /// Frees the windows. No reader may be left.
  void clear() { m_windows = {}; }

 private:
  Lock m_lock;
  std::atomic<uint32_t> m_readers = 0;
  std::atomic<const void*> m_lastReader = nullptr;
  uint64_t m_clock = 0;
  struct Place {
    bool taken = false;
    std::atomic<uint64_t> offset = 0;
  };
  // A reader that finds no place here holds back every window, as if it stood at the clip's start.
  std::array<Place, 8> m_places;
  uint32_t m_placed = 0;
  // Two seconds at 4 Mbit/s, which is further apart than muxers put audio and video.
  std::array<Window, 8> m_windows;
};

}  // namespace sarn
