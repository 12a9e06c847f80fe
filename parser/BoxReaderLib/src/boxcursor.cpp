#include "boxcursor.h"

#include "checked.h"

namespace sarn {

BoxCursor BoxCursor::exact(ByteSpan bytes, uint64_t offset) {
  BoxCursor cursor(bytes, offset);
  cursor.m_exact = true;
  return cursor;
}

std::optional<Box> BoxCursor::next() {
  const size_t left = m_in.remaining();
  if (left == 0 || (left < BoxHeader::kLeastSize && !m_exact)) return std::nullopt;
  const BoxHeader header = readBoxHeader(m_in);
  const uint64_t size = header.size == BoxHeader::kToTheEnd && !m_exact ? left : header.size;
  if (size < header.headerSize) m_in.fail();
  const uint64_t offset = saturatingAdd(m_offset, m_in.position());
  const ByteSpan payload = m_in.bytes(saturatingSub(size, header.headerSize));
  if (!m_in.ok()) return std::nullopt;
  return Box{.type = header.type, .payload = payload, .offset = offset, .headerSize = header.headerSize};
}

std::optional<Box> BoxCursor::find(uint32_t type) {
  while (const auto box = next()) {
    if (box->type == type) return box;
  }
  return std::nullopt;
}

}  // namespace sarn
