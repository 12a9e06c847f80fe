/*
 * Steps through sibling chunks up to a fixed end, allowing for a pad byte after one of odd size.
 */
#include "chunkwalker.h"

namespace sarn {

Result<Chunk> ChunkWalker::next() {
  uint64_t offset = m_offset;
  if (m_mayBePadded && m_layout.padding == ChunkLayout::kPadded) offset = saturatingAdd(offset, 1);
  if (m_mayBePadded && m_layout.padding == ChunkLayout::kPaddedIfZero) {
    // Some writers leave out the pad, so only a zero byte is skipped.
    const ClipBytes pad = m_clip.view(offset, 1);
    SARN_TRY(pad);
    if (pad.bytes[0] == 0) ++offset;
  }
  if (!fitsWithin(offset, m_layout.headerSize(), m_end)) return PARSER_ErrorEndOfFile;
  const auto chunk = readChunkHeader(m_clip, m_layout, offset);
  SARN_TRY(chunk);
  m_offset = chunk->end();
  m_mayBePadded = chunk->size % 2 != 0;
  return chunk;
}

}  // namespace sarn
