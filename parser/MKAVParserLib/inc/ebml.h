// EBML (RFC 8794), the tree of elements that Matroska is written in.
#pragma once

#include <bit>

#include "clipreader.h"

namespace sarn::mkav {

/// The IDs of the top two levels. Like all IDs they include their length marker.
enum TopLevelId : uint32_t {
  kZeroByte = 0,         // where an ID should begin: padding, or data that was never written
  kMalformedHeader = 1,  // an ID of more than four bytes, or a size of more than eight
  kEbmlHeader = 0x1A45DFA3,
  kSegment = 0x18538067,
  kSeekHead = 0x114D9B74,
  kInfo = 0x1549A966,
  kTracks = 0x1654AE6B,
  kCluster = 0x1F43B675,
  kCues = 0x1C53BB6B,
  kTags = 0x1254C367,
  kChapters = 0x1043A770,
  kAttachments = 0x1941A469,
};

constexpr uint32_t kVoid = 0xEC;
constexpr uint32_t kCrc32 = 0xBF;
constexpr uint64_t kMaxNumberSize = 8;

constexpr bool isTopLevel(uint32_t id) {
  return id == kCluster || id == kCues || id == kTags || id == kSeekHead || id == kInfo || id == kTracks ||
         id == kChapters || id == kAttachments || id == kSegment || id == kEbmlHeader;
}

/// A variable-length integer without its marker. The length is 0 when the first byte is.
struct Vint {
  uint64_t value = 0;
  uint32_t length = 0;

  constexpr uint64_t marker() const { return uint64_t{1} << (7 * length); }
};

inline Vint readVint(ByteReader& in) {
  const uint8_t first = in.u8();
  if (first == 0) return {};
  const uint32_t more = std::countl_zero(first);
  return {uint64_t{first & (0x7FU >> more)} << (8 * more) | in.be(more), more + 1};
}

/// An element as its header describes it. Its size is below 2^56 and its header lies in the clip, so end() is exact.
struct Element {
  uint32_t id = kZeroByte;
  bool unknownSize = false;  // of a top-level element, which then ends where the next one begins
  uint64_t offset = 0;
  uint64_t dataOffset = 0;
  uint64_t size = 0;

  bool valid() const { return id > kMalformedHeader; }
  uint64_t end() const { return dataOffset + size; }
};

inline Element parseElementHeader(ByteReader& in, uint64_t offset) {
  const Vint id = readVint(in);
  if (id.length == 0) return {};
  const Vint size = id.length <= sizeof(uint32_t) ? readVint(in) : Vint();
  if (size.length == 0) return {.id = kMalformedHeader};
  const auto marked = static_cast<uint32_t>(id.value | id.marker());
  return {marked, size.value == size.marker() - 1 && isTopLevel(marked), offset, offset + in.position(), size.value};
}

/// Asks for no byte beyond the header, so that the last element of a clip or of a download is read like any other.
inline Result<Element> readElement(ClipReader& clip, uint64_t offset) {
  for (size_t wanted = 1;;) {
    const ClipBytes held = clip.viewAtLeast(offset, wanted);
    SARN_TRY(held);
    ByteReader in(held.bytes);
    const Element element = parseElementHeader(in, offset);
    if (in.ok()) return element;
    wanted = held.bytes.size() + 1;
  }
}

/// Walks the children of an element, none of which can reach beyond it:
///
///     while (const Element* child = children.next()) ...
///     return children.status();
class ElementWalker {
 public:
  enum Overrun { kRefuse, kCut };

  ElementWalker(ClipReader& clip, const Element& parent, Overrun overrun = kRefuse)
      : ElementWalker(clip, parent, parent.dataOffset, overrun) {}
  ElementWalker(ClipReader& clip, const Element& parent, uint64_t from, Overrun overrun = kRefuse)
      : m_clip(clip), m_offset(from), m_end(parent.end()), m_unknownSize(parent.unknownSize), m_overrun(overrun) {}

  /// Null at the parent's end and after an error.
  const Element* next() {
    if (m_offset >= m_end) return nullptr;
    const Result<Element> child = readElement(m_clip, m_offset);
    if (!child) return stop(child.error());
    m_child = *child;
    if (!m_child.valid()) return stop(PARSER_ErrorStreamCorrupt);
    if (m_unknownSize && isTopLevel(m_child.id)) return stop(PARSER_ErrorNone);
    if (m_child.end() > m_end) {
      if (m_overrun == kRefuse || m_child.dataOffset > m_end) return stop(PARSER_ErrorStreamCorrupt);
      m_child.size = m_end - m_child.dataOffset;
    }
    m_offset = m_child.end();
    return &m_child;
  }

  /// Takes the children of the element just returned into this same walk.
  void enter() { m_offset = m_child.dataOffset; }

  /// PARSER_ErrorStreamCorrupt when `refused()` has an invalid header or overruns the parent.
  PARSER_ERRORTYPE status() const { return m_status; }
  const Element& refused() const { return m_child; }
  /// Of the next child, or of the one that stopped the walk.
  uint64_t offset() const { return m_offset; }
  bool overran() const { return m_status == PARSER_ErrorStreamCorrupt && m_child.valid(); }
  bool metInvalidHeader() const { return m_status == PARSER_ErrorStreamCorrupt && !m_child.valid(); }

 private:
  const Element* stop(PARSER_ERRORTYPE status) {
    m_status = status;
    m_end = m_offset;
    return nullptr;
  }

  ClipReader& m_clip;
  uint64_t m_offset;
  uint64_t m_end;
  bool m_unknownSize;
  Overrun m_overrun;
  Element m_child;
  PARSER_ERRORTYPE m_status = PARSER_ErrorNone;
};

/// Reads a child of the Segment. Its end, and an invalid header, give PARSER_ErrorEndOfFile. A child of unknown size
/// is given all the rest of the Segment.
Result<Element> readSegmentChild(ClipReader& clip, const Element& segment, uint64_t offset);

/// Where a walk of the Segment goes on. The end of a child of unknown size is found by stepping over its children.
inline uint64_t offsetBehind(const Element& child) { return child.unknownSize ? child.dataOffset : child.end(); }

/// The first eight bytes at most.
PARSER_ERRORTYPE readUnsigned(ClipReader& clip, const Element& element, uint64_t& value);
/// PARSER_ErrorStreamCorrupt for more than eight bytes.
PARSER_ERRORTYPE readNumber(ClipReader& clip, const Element& element, uint64_t& value);
/// Likewise. Five to seven bytes, which make no float, count as an integer.
PARSER_ERRORTYPE readFloat(ClipReader& clip, const Element& element, double& value);
PARSER_ERRORTYPE readBinary(ClipReader& clip, const Element& element, TrackedBytes& value);
/// A copy that the clip's other parser instances share. PARSER_ErrorUnsupported when it passes `cap` or the clip's
/// budget, with a log line naming `what`.
PARSER_ERRORTYPE readShared(ClipReader& clip, const Element& element, SharedBytes& value, uint64_t cap,
                            const char* what);
/// A text item that the clip's budget allows; one that it does not is left empty.
PARSER_ERRORTYPE readText(ClipReader& clip, const Element& element, SharedBytes& value, const char* what);
/// A short string without its padding, valid until the next read. One of more than `maxSize` bytes comes back empty.
Result<std::string_view> viewString(ClipReader& clip, const Element& element, uint64_t maxSize);

/// The row of a table of children that has this ID, or null.
template <class Row, size_t count>
constexpr const Row* findRow(const Row (&table)[count], uint32_t id) {
  for (const Row& row : table) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

}  // namespace sarn::mkav
