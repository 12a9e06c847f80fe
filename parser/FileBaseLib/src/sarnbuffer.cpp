#include "sarnbuffer.h"

#include <algorithm>

#include "checked.h"

namespace sarn {

bool SARNBuffer::append(ByteSpan more) {
  if (!reserveSpare(more.size())) return false;
  m_length += copyBytes(more, spare());
  return true;
}

bool SARNBuffer::reserveSpare(uint64_t count) {
  if (count <= spare().size()) return true;
  const uint64_t needed = saturatingAdd(m_length, count);
  // Moving the bytes down pays only if it leaves room to spare; otherwise every append would move them again.
  if (saturatingAdd(needed, m_length / 2) <= m_storage.size()) {
    copyBytes(bytes(), m_storage);
  } else {
    auto larger =
        TrackedBytes::allocateForOverwrite(std::max(needed, std::min(saturatingMul(needed, 2), kMaxAllocation)));
    if (!larger) return false;
    copyBytes(bytes(), larger);
    m_storage = std::move(larger);
  }
  m_offset = 0;
  return true;
}

void SARNBuffer::consume(size_t count) {
  m_offset = count < m_length ? m_offset + count : 0;
  m_length = saturatingSub(m_length, count);
}

}  // namespace sarn
