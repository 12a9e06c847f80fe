// The walk over the chunks of RIFF, IFF and their relatives.
#pragma once

#include "clipreader.h"

namespace sarn {

struct ChunkLayout {
  enum Padding {
    kUnpadded,
    kPadded,        // one byte follows a chunk of odd size
    kPaddedIfZero,  // some writers leave that byte out, and no id begins with a zero
  };

  bool bigEndian = false;
  uint32_t sizeBytes = 4;
  Padding padding = kPadded;

  constexpr uint32_t headerSize() const { return 4 + sizeBytes; }
};

constexpr ChunkLayout kRiffChunks{};
constexpr ChunkLayout kIffChunks{.bigEndian = true};

/// A chunk as its header describes it. Whether the data lies inside the clip is for the caller to judge.
struct Chunk {
  uint32_t id = 0;  // compares with fourCC()
  uint64_t offset = 0;
  uint64_t dataOffset = 0;
  uint64_t size = 0;

  uint64_t end() const { return saturatingAdd(dataOffset, size); }
};

/// Inline, so that a walk of one layout reads its header with the layout's widths as constants.
[[gnu::always_inline]] inline Result<Chunk> readChunkHeader(ClipReader& clip, const ChunkLayout& layout,
                                                            uint64_t offset) {
  const ClipBytes header = clip.view(offset, layout.headerSize());
  SARN_TRY(header);
  ByteReader in(header.bytes);
  return Chunk{
      .id = in.be32(),
      .offset = offset,
      .dataOffset = offset + layout.headerSize(),
      .size = layout.bigEndian ? in.be(layout.sizeBytes) : in.le(layout.sizeBytes),
  };
}

/// Walks the chunks between two offsets. A list's children get a walker of their own.
class ChunkWalker {
 public:
  ChunkWalker(ClipReader& clip, const ChunkLayout& layout, uint64_t begin, uint64_t end = kUnknownSize)
      : m_clip(clip), m_layout(layout), m_offset(begin), m_end(end) {}

  /// PARSER_ErrorEndOfFile when no further header fits. After any other error the call can be repeated.
  Result<Chunk> next();

 private:
  ClipReader& m_clip;
  ChunkLayout m_layout;
  uint64_t m_offset;
  uint64_t m_end;
  bool m_mayBePadded = false;
};

}  // namespace sarn
