#include "windowpool.h"

#include <algorithm>
#include <tuple>

#include "checked.h"

namespace sarn {

WindowPool::Lease& WindowPool::Lease::operator=(Lease&& other) noexcept {
  std::swap(m_pool, other.m_pool);
  std::swap(m_window, other.m_window);
  return *this;
}

WindowPool::Lease::~Lease() {
  if (m_window == nullptr) return;
  const ScopedLock hold(m_pool->m_lock);
  --m_window->users;
}

void WindowPool::Lease::publish(uint64_t start, ByteSpan filled) const {
  const ScopedLock hold(m_pool->m_lock);
  m_window->start = start;
  m_window->skew = static_cast<size_t>(filled.data() - m_window->storage.data());
  m_window->filled = filled.size();
}

WindowPool::Lease WindowPool::find(uint64_t offset, uint64_t size) {
  const ScopedLock hold(m_lock);
  Window* best = nullptr;
  for (Window& window : m_windows) {
    if (offset < window.start || !fitsWithin(offset - window.start, size, window.filled)) continue;
    if (best == nullptr || window.start + window.filled > best->start + best->filled) best = &window;
  }
  if (best == nullptr) return {};
  best->reused = true;
  return {*this, *best};
}

uint64_t WindowPool::nextStart(uint64_t offset) {
  const ScopedLock hold(m_lock);
  uint64_t next = UINT64_MAX;
  for (const Window& window : m_windows) {
    if (window.filled != 0 && window.start >= offset) next = std::min(next, window.start);
  }
  return next;
}

WindowPool::ReaderPlace WindowPool::addReader() {
  const ScopedLock hold(m_lock);
  ++m_readers;
  // Without a lock the pool is not shared, and has no use for places.
  if (!m_lock) return kNoPlace;
  const auto free = std::ranges::find(m_places, false, &Place::taken);
  if (free == m_places.end()) return kNoPlace;
  free->taken = true;
  free->offset.store(0, std::memory_order_relaxed);
  ++m_placed;
  return static_cast<ReaderPlace>(free - m_places.begin());
}

void WindowPool::removeReader(ReaderPlace place) {
  const ScopedLock hold(m_lock);
  --m_readers;
  if (!m_lock || place >= m_places.size()) return;
  m_places[place].taken = false;
  --m_placed;
}

WindowPool::Lease WindowPool::takeBlank(uint64_t offset, bool playing) {
  const ScopedLock hold(m_lock);
  uint64_t passed = 0;  // by every reader
  if (playing && m_placed == m_readers) {
    passed = UINT64_MAX;
    for (const Place& place : m_places) {
      if (place.taken) passed = std::min(passed, place.offset.load(std::memory_order_relaxed));
    }
  }
  const auto worth = [offset, passed](const Window& window) {
    const bool behindAll = window.filled != 0 && window.start + window.filled <= passed;
    return std::tuple(window.filled != 0 && window.start > offset, !behindAll, behindAll ? UINT64_MAX - window.age : 0,
                      !window.reused, window.age);
  };
  Window* least = nullptr;
  for (Window& window : m_windows) {
    if (window.users == 0 && (least == nullptr || worth(window) < worth(*least))) least = &window;
  }
  if (least == nullptr) return {};
  if (!least->storage) least->storage = TrackedBytes::allocateForOverwrite(kWindowSize + kAlignmentSlack);
  if (!least->storage) return {};
  least->filled = 0;
  least->reused = false;
  least->age = ++m_clock;
  return {*this, *least};
}

}  // namespace sarn
