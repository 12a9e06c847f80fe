#include "ztl.h"

#include "tracked.h"

namespace sarn {

ZArrayBase::~ZArrayBase() { SARN_free(m_data, __FILE__, __LINE__); }

bool ZArrayBase::grow(uint64_t count, size_t elementSize, Relocate relocate) {
  const size_t most = kMaxAllocation / elementSize;
  if (count > most) return false;
  const size_t capacity = std::clamp<size_t>(m_capacity + std::max<size_t>(m_capacity / 4, 4), count, most);
  void* block = SARN_realloc(relocate == nullptr ? m_data : nullptr, capacity * elementSize, __FILE__, __LINE__);
  if (block == nullptr) {
    noteFailure();
    return false;
  }
  if (relocate != nullptr) {
    relocate(m_data, block, m_count);
    SARN_free(m_data, __FILE__, __LINE__);
  }
  m_data = block;
  m_capacity = capacity;
  return true;
}

void ZArrayBase::swap(ZArrayBase& other) noexcept {
  std::swap(m_data, other.m_data);
  std::swap(m_count, other.m_count);
  std::swap(m_capacity, other.m_capacity);
}

}  // namespace sarn
