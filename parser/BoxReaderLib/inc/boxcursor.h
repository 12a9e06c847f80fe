// The bounded cursor over boxes that are held in memory (ISO/IEC 14496-12, 4.2).
#pragma once

#include <optional>

#include "bytes.h"

namespace sarn {

struct BoxHeader {
  static constexpr uint32_t kLeastSize = 8;
  static constexpr uint32_t kLargeSize = 16;
  /// Values of the size field that are no sizes.
  static constexpr uint32_t kToTheEnd = 0;
  static constexpr uint32_t kLargeSizeFollows = 1;

  uint32_t type = 0;
  uint64_t size = 0;  // as declared, with the header
  uint32_t headerSize = kLeastSize;
};

/// Reads the size, the type and a 64-bit size if one follows, and judges none of them. The extended type of a 'uuid'
/// box is left to its payload.
constexpr BoxHeader readBoxHeader(ByteReader& in) {
  const uint32_t size = in.be32();
  const uint32_t type = in.be32();
  if (size != BoxHeader::kLargeSizeFollows) return {.type = type, .size = size};
  return {.type = type, .size = in.be64(), .headerSize = BoxHeader::kLargeSize};
}

struct FullBox {
  static constexpr size_t kSize = 4;

  uint8_t version = 0;
  uint32_t flags = 0;

  /// The width of a time or an offset that version 1 widens: `in.be(full.wideField())`.
  constexpr size_t wideField() const { return version == 1 ? 8 : 4; }
};

constexpr FullBox readFullBox(ByteReader& in) { return {.version = in.u8(), .flags = in.be24()}; }

/// A box that lies wholly inside the bytes it was found in.
struct Box {
  uint32_t type = 0;
  ByteSpan payload;
  uint64_t offset = 0;  // of the payload, counted as the cursor counts
  uint32_t headerSize = BoxHeader::kLeastSize;

  uint64_t start() const { return offset - headerSize; }
  uint64_t size() const { return payload.size() + headerSize; }
};

/// Gives the boxes that follow one another in a span:
///
///     for (BoxCursor children(entry, kFixedPart); const auto child = children.next();) ...
class BoxCursor {
 public:
  /// `offset` is where `bytes` lie in the clip, for those who need the offsets of boxes.
  explicit BoxCursor(ByteSpan bytes, uint64_t offset = 0) : m_in(bytes), m_offset(offset) {}
  /// The children of `parent`, which follow `fixedPart` bytes of its own fields.
  explicit BoxCursor(const Box& parent, uint64_t fixedPart = 0)
      : m_in(parent.payload, fixedPart), m_offset(parent.offset) {}
  /// For boxes that must fill `bytes` by their own sizes: a size of 0 and padding at the end are damage.
  static BoxCursor exact(ByteSpan bytes, uint64_t offset = 0);

  /// Nothing after the last box, or at one that is smaller than its header or larger than the bytes left; ok() tells
  /// which. A box of size 0 takes all the bytes left. Fewer bytes than a header are padding.
  std::optional<Box> next();
  /// The next box of that type.
  std::optional<Box> find(uint32_t type);
  [[nodiscard]] bool ok() const { return m_in.ok(); }
  /// The bytes behind the last box given; none after damage.
  ByteSpan rest() const { return m_in.rest(); }

 private:
  ByteReader m_in;
  uint64_t m_offset;
  bool m_exact = false;
};

}  // namespace sarn
