// The growable array of the parsers' tables.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

namespace sarn {

/// The storage of a ZArray, whatever its element type.
class ZArrayBase {
 public:
  ZArrayBase(const ZArrayBase&) = delete;
  ZArrayBase& operator=(const ZArrayBase&) = delete;

  size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }

 protected:
  /// Moves elements to a new block; null for elements that are plain bytes.
  using Relocate = void (*)(void* from, void* to, size_t count);

  ZArrayBase() = default;
  ~ZArrayBase();

  bool grow(uint64_t count, size_t elementSize, Relocate relocate);
  void swap(ZArrayBase& other) noexcept;

  void* m_data = nullptr;
  size_t m_count = 0;
  size_t m_capacity = 0;
};

/// Like std::vector, but growing can fail, and then changes nothing. It converts to a span. Elements may own things:
/// a ZArray<Tracked<T>> deletes its objects.
template <class T>
class ZArray : public ZArrayBase {
 public:
  ZArray() = default;
  ZArray(ZArray&& other) noexcept { swap(other); }
  ZArray& operator=(ZArray&& other) noexcept {
    ZArray(std::move(other)).swap(*this);
    return *this;
  }
  ~ZArray() { clear(); }

  [[nodiscard]] bool MakeRoomFor(uint64_t count) {
    if (count <= m_capacity) return true;
    if constexpr (std::is_trivially_copyable_v<T>) return grow(count, sizeof(T), nullptr);
    return grow(count, sizeof(T), [](void* from, void* to, size_t held) {
      std::uninitialized_move_n(static_cast<T*>(from), held, static_cast<T*>(to));
      std::destroy_n(static_cast<T*>(from), held);
    });
  }

  /// Appends a zeroed or default-constructed element. Null when there is no memory.
  [[nodiscard]] T* Increase() {
    if (!MakeRoomFor(m_count + 1)) return nullptr;
    return ::new (static_cast<void*>(data() + m_count++)) T();
  }

  [[nodiscard]] bool append(T element) {
    if (!MakeRoomFor(m_count + 1)) return false;
    ::new (static_cast<void*>(data() + m_count++)) T(std::move(element));
    return true;
  }

  [[nodiscard]] bool insert(size_t index, T element) {
    if (index > m_count || !append(std::move(element))) return false;
    std::rotate(begin() + index, end() - 1, end());
    return true;
  }

  void erase(size_t index, size_t count = 1) {
    if (index >= m_count || count == 0) return;
    const T* last = std::move(begin() + index + std::min(count, m_count - index), end(), begin() + index);
    truncate(static_cast<size_t>(last - begin()));
  }

  /// Keeps the first `count` elements, and the storage.
  void truncate(size_t count) {
    if (count >= m_count) return;
    std::destroy(begin() + count, end());
    m_count = count;
  }

  void clear() { truncate(0); }

  /// A copy of the element, or a zeroed one when the index is out of range.
  T valueAt(uint64_t index) const { return index < m_count ? data()[index] : T(); }

  std::span<T> span() { return {data(), m_count}; }
  std::span<const T> span() const { return {data(), m_count}; }
  T& operator[](size_t index) { return span()[index]; }
  const T& operator[](size_t index) const { return span()[index]; }
  T& back() { return span().back(); }
  const T& back() const { return span().back(); }
  T* data() { return static_cast<T*>(m_data); }
  const T* data() const { return static_cast<const T*>(m_data); }
  T* begin() { return data(); }
  const T* begin() const { return data(); }
  T* end() { return data() + m_count; }
  const T* end() const { return data() + m_count; }
};

/// The rows with this key of a table that is sorted by it.
template <class T, class Key>
std::span<const T> rowsWith(const ZArray<T>& table, Key T::*column, Key key) {
  return {std::ranges::lower_bound(table, key, {}, column), std::ranges::upper_bound(table, key, {}, column)};
}

}  // namespace sarn
