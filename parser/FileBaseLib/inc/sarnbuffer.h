#pragma once

#include "bytes.h"
#include "tracked.h"

namespace sarn {

/// An owned queue of bytes: appended at the back, consumed from the front. Both take amortised constant time per
/// byte, and a buffer that has reached its working size allocates no more.
class SARNBuffer {
 public:
  ByteSpan bytes() const { return m_storage.span().subspan(m_offset, m_length); }
  MutableByteSpan bytes() { return m_storage.span().subspan(m_offset, m_length); }
  size_t size() const { return m_length; }
  bool empty() const { return m_length == 0; }

  /// False, with nothing changed, when there is no memory. `more` must not be this buffer's own bytes.
  [[nodiscard]] bool append(ByteSpan more);

  /// Makes spare() at least `count` bytes long, to be filled in place and then taken in with commit().
  [[nodiscard]] bool reserveSpare(uint64_t count);
  MutableByteSpan spare() { return m_storage.span().subspan(m_offset + m_length); }
  void commit(size_t count) { m_length += slice(spare(), 0, count).size(); }

  /// Drops bytes from the front.
  void consume(size_t count);
  /// Drops bytes from the back.
  void truncate(size_t length) { m_length = slice(bytes(), 0, length).size(); }
  void clear() { consume(m_length); }

 private:
  TrackedBytes m_storage;
  size_t m_offset = 0;
  size_t m_length = 0;
};

}  // namespace sarn
