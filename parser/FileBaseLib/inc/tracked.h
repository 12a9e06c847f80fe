// Owners of memory from the OS layer's tracked allocator. Every allocation can fail, and none throws.
#pragma once

#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "faults.h"
#include "sarnosal.h"

namespace sarn {

/// No single block is larger. It is the last line of defence on a port of unknown length, where a size from the
/// clip cannot be held against the clip's own.
constexpr uint64_t kMaxAllocation = uint64_t{120} << 20;

/// The place in the source that the allocation tracker is told.
struct Here {
  explicit Here(const char* callerFile = __builtin_FILE(), int callerLine = __builtin_LINE())
      : file(callerFile), line(callerLine) {}

  const char* file;
  int line;
};

struct TrackedDeleter {
  template <class T>
  void operator()(T* object) const {
    SARN_delete(object, __FILE__, __LINE__);
    delete object;
  }
};

template <class T>
using Tracked = std::unique_ptr<T, TrackedDeleter>;

/// makeTracked<WAVFile>(Here(), request). Null when there is no memory.
template <class T, class... Arguments>
Tracked<T> makeTracked(Here site, Arguments&&... arguments) {
  std::unique_ptr<T> object(new (std::nothrow) T(std::forward<Arguments>(arguments)...));
  if (!object || SARN_new(object.get(), sizeof(T), site.file, site.line) == nullptr) {
    noteFailure();
    return nullptr;
  }
  return Tracked<T>(object.release());
}

/// An array whose size is fixed when it is allocated. It converts to a span, and is false when it has no memory.
template <class T>
class TrackedArray {
 public:
  /// The elements are zeroed or default-constructed.
  [[nodiscard]] static TrackedArray allocate(uint64_t count, Here site = Here()) {
    TrackedArray array(count, site);
    std::uninitialized_value_construct_n(array.m_data, array.m_size);
    return array;
  }

  /// For a buffer that is about to be filled.
  [[nodiscard]] static TrackedArray allocateForOverwrite(uint64_t count, Here site = Here()) {
    static_assert(std::is_trivially_copyable_v<T>);
    return TrackedArray(count, site);
  }

  [[nodiscard]] static TrackedArray copyOf(std::span<const T> elements, Here site = Here()) {
    TrackedArray array(elements.size(), site);
    std::uninitialized_copy_n(elements.begin(), array.m_size, array.m_data);
    return array;
  }

  TrackedArray() = default;
  TrackedArray(TrackedArray&& other) noexcept { swap(other); }
  TrackedArray& operator=(TrackedArray&& other) noexcept {
    TrackedArray(std::move(other)).swap(*this);
    return *this;
  }
  ~TrackedArray() {
    if (m_data == nullptr) return;
    std::destroy_n(m_data, m_size);
    SARN_free(m_data, __FILE__, __LINE__);
  }

  explicit operator bool() const { return m_data != nullptr; }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }

  std::span<T> span() { return {m_data, m_size}; }
  std::span<const T> span() const { return {m_data, m_size}; }
  T& operator[](size_t index) { return span()[index]; }
  const T& operator[](size_t index) const { return span()[index]; }
  T* data() { return m_data; }
  const T* data() const { return m_data; }
  T* begin() { return m_data; }
  const T* begin() const { return m_data; }
  T* end() { return m_data + m_size; }
  const T* end() const { return m_data + m_size; }

 private:
  TrackedArray(uint64_t count, Here site) {
    if (count > kMaxAllocation / sizeof(T)) return;
    m_data = static_cast<T*>(SARN_malloc(count * sizeof(T), site.file, site.line));
    m_size = m_data != nullptr ? count : 0;
    if (m_data == nullptr) noteFailure();
  }

  void swap(TrackedArray& other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
  }

  T* m_data = nullptr;
  size_t m_size = 0;
};

using TrackedBytes = TrackedArray<uint8_t>;

}  // namespace sarn
