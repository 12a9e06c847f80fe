/*
 * Steps over bytes that are no frame, and checks what follows a header found behind such a gap.
 */
#include "framewalker.h"

#include "log.h"

namespace sarn {

void FrameWalker::skipByte() {
  SARN_LOG(kLogHigh, "parse_frame_header skipping byte @ offset %llu", m_position);
  ++m_position;
}

Result<bool> FrameWalker::isFollowed(uint64_t offset) {
  // A frame may end exactly at the range's end but not beyond it.
  if (offset >= m_range.end) return offset == m_range.end;
  const ClipBytes header = m_clip.view(offset, m_range.headerSize);
  if (header.error() == PARSER_ErrorEndOfFile) return m_clip.contains(offset, 0);
  SARN_TRY(header);
  uint32_t length = 0;
  uint32_t duration = 0;
  return m_engine.parse_frame_header(header.bytes, length, duration) == IAudioParser::kFrame && length != 0;
}

}  // namespace sarn
