// Bytes read at offsets, of a clip or of a buffer: what a format test takes when both must do.
#pragma once

#include "clipreader.h"

namespace sarn {

/// The operations are those of ClipReader.
class DataStream {
 public:
  virtual ~DataStream() = default;

  virtual uint64_t size() const = 0;
  virtual ClipBytes viewAtLeast(uint64_t offset, uint64_t size) = 0;

  ClipBytes view(uint64_t offset, uint64_t size) {
    const ClipBytes held = viewAtLeast(offset, size);
    return {slice(held.bytes, 0, size), held.status};
  }
};

/// A file or a port.
class ClipStream final : public DataStream {
 public:
  explicit ClipStream(ClipReader& clip) : m_clip(clip) {}

  uint64_t size() const override { return m_clip.size(); }
  ClipBytes viewAtLeast(uint64_t offset, uint64_t size) override { return m_clip.viewAtLeast(offset, size); }

 private:
  ClipReader& m_clip;
};

/// The buffer is not copied.
class BufferStream final : public DataStream {
 public:
  explicit BufferStream(ByteSpan bytes) : m_bytes(bytes) {}

  uint64_t size() const override { return m_bytes.size(); }
  ClipBytes viewAtLeast(uint64_t offset, uint64_t size) override {
    const ByteSpan rest = slice(m_bytes, offset);
    return {rest, rest.size() >= size ? PARSER_ErrorNone : PARSER_ErrorEndOfFile};
  }

 private:
  ByteSpan m_bytes;
};

/// The offset of the first `pattern` that lies between `from` and `end` in a DataStream or a ClipReader.
/// PARSER_ErrorEndOfFile when there is none.
Result<uint64_t> findPattern(auto& source, ByteSpan pattern, uint64_t from, uint64_t end) {
  while (fitsWithin(from, pattern.size(), end)) {
    const ClipBytes held = source.viewAtLeast(from, pattern.size());
    SARN_TRY(held);
    const ByteSpan searched = slice(held.bytes, 0, end - from);
    if (const size_t at = GetNextPattern(searched, pattern); at != kNotFound) return from + at;
    from += searched.size() - (pattern.size() - 1);
  }
  return PARSER_ErrorEndOfFile;
}

}  // namespace sarn
