// The structure of an ID3v2 tag: its header, and the walk over its frames.
#include <algorithm>

#include "id3.h"
#include "id3frames.h"
#include "log.h"

namespace sarn {
namespace {

// Turns the header of an ID3v2 tag into its fields and walks the frames behind it, handing those
// it wants to a metadata record. The entry points at the bottom decode the header with fromBytes
// and wrap what follows in a TagBody, which hides whether the bytes come from the clip or from
// memory. readTag then undoes unsynchronisation where it covers the whole body, and readFrames
// steps from frame header to frame header, with readFrame choosing between a cheap view and an
// owned copy. An error from any step ends the walk and is returned in place of the record.
constexpr uint64_t kLargestChunkTag = uint64_t{3} << 20;

// Joins the low seven bits of each byte and ignores the top ones, so the result has at most 28
// bits. The stored bytes 00 00 02 01 give 2 * 128 + 1 = 257.
constexpr uint32_t fromSyncsafe(uint32_t stored) {
  return (stored & 0x7F) | (stored >> 1 & 0x3F80) | (stored >> 2 & 0x1FC000) | (stored >> 3 & 0xFE00000);
}

// Drops the zero behind each 0xFF, in place, and gives what is left.
ByteSpan undoUnsynchronisation(MutableByteSpan bytes) {
  size_t kept = 0;
  uint8_t previous = 0;
  for (const uint8_t byte : bytes) {
    // `previous` is the byte as stored, not as kept, so FF 00 00 loses one zero and becomes FF 00.
    // Writing in place works because `kept` never passes the byte being read.
    if (previous != 0xFF || byte != 0) bytes[kept++] = byte;
    previous = byte;
  }
  return bytes.first(kept);
}

/// What a frame's flags say about its payload.
struct FrameFormat {
  bool unreadable = false;  // compressed or encrypted
  bool unsync = false;
  uint32_t extraBytes = 0;  // the group and the data length, which come first
};

FrameFormat frameFormat(const ID3v2& header, uint16_t flags) {
  constexpr uint16_t kV3Unreadable = 0xC0;
  constexpr uint16_t kV3Grouped = 0x20;
  constexpr uint16_t kV4Grouped = 0x40;
  constexpr uint16_t kV4Unreadable = 0x0C;
  constexpr uint16_t kV4Unsync = 0x02;
  constexpr uint16_t kV4DataLength = 0x01;
  const auto has = [flags](uint16_t bits) { return (flags & bits) != 0; };
  // `unsync` stays false here, since readTag has already undone it for the whole body.
  if (header.majorVersion != 4) return {.unreadable = has(kV3Unreadable), .extraBytes = has(kV3Grouped) ? 1U : 0U};
  return {.unreadable = has(kV4Unreadable),
          .unsync = header.unsync || has(kV4Unsync),
          .extraBytes = (has(kV4Grouped) ? 1U : 0U) + (has(kV4DataLength) ? 4U : 0U)};
}

/// What follows a tag's header, in the clip or in memory. In the clip, frames that are passed over stay unread.
class TagBody {
 public:
  TagBody(ClipReader& clip, uint64_t start, uint64_t size) : m_clip(&clip), m_start(start), m_size(size) {}
  explicit TagBody(ByteSpan bytes) : m_bytes(bytes), m_size(bytes.size()) {}

  uint64_t size() const { return m_size; }

  ClipBytes view(uint64_t position, uint64_t count) const {
    return m_clip != nullptr ? m_clip->view(m_start + position, count) : ClipBytes{slice(m_bytes, position, count)};
  }

  // The caller owns the result and may change or keep it. Bytes in memory are therefore copied,
  // not viewed.
  Result<TrackedBytes> load(uint64_t position, uint64_t count) const {
    // No later attempt could succeed, so this must not pass for a shortage of memory.
    if (count > kMaxAllocation) return PARSER_ErrorUnsupported;
    if (m_clip != nullptr) return m_clip->load(m_start + position, count);
    auto copy = TrackedBytes::copyOf(slice(m_bytes, position, count));
    if (!copy) return PARSER_ErrorMemAllocFail;
    return copy;
  }

 private:
  ClipReader* m_clip = nullptr;
  uint64_t m_start = 0;
  ByteSpan m_bytes;
  uint64_t m_size;
};

PARSER_ERRORTYPE readFrame(const TagBody& body, uint64_t position, uint64_t size, const ID3Frame& frame,
                           const FrameFormat& format, metadata_id3v2_type& tag) {
  // A larger view would leave the reader's window that large for good.
  constexpr uint64_t kLargestView = 4096;
  // This comes before any access to the payload, which is what leaves such frames unread.
  if (frame.kind == ID3Frame::kPassedOver || format.unreadable || size == 0) return PARSER_ErrorNone;
  size = std::min(size, frame.bytesWanted());
  // A picture needs a buffer that it can keep, and undoing unsynchronisation needs one that it can
  // write to. Other small payloads need no allocation.
  if (frame.kind != ID3Frame::kPicture && !format.unsync && size <= kLargestView) {
    const ClipBytes stored = body.view(position, size);
    SARN_TRY(stored);
    return frame.store(slice(stored.bytes, format.extraBytes), tag);
  }

  auto stored = body.load(position, size);
  SARN_TRY(stored);
  const ByteSpan payload = slice(format.unsync ? undoUnsynchronisation(*stored) : ByteSpan(*stored), format.extraBytes);
  if (frame.kind != ID3Frame::kPicture) return frame.store(payload, tag);
  // `payload` points into `stored`, so the buffer has to go along with it.
  storePicture(frame.version, std::move(*stored), payload, tag);
  return PARSER_ErrorNone;
}

Result<uint64_t> extendedHeaderSize(const ID3v2& header, const TagBody& body) {
  if (!header.extendedHeader) return uint64_t{0};
  const ClipBytes field = body.view(0, sizeof(uint32_t));
  SARN_TRY(field);
  const uint32_t stored = ByteReader(field.bytes).be32();
  // The version 4 field counts itself and is syncsafe, the older one does neither. A stored 6 puts
  // the first frame at 6 in version 4, and at 6 + 4 = 10 before it.
  return header.majorVersion == 4 ? uint64_t{fromSyncsafe(stored)} : uint64_t{stored} + sizeof stored;
}

PARSER_ERRORTYPE readFrames(const ID3v2& header, const TagBody& body, metadata_id3v2_type& tag) {
  const uint8_t version = header.majorVersion;
  const size_t fieldSize = version == 2 ? 3 : 4;
  const size_t flagsSize = version == 2 ? 0 : 2;
  // 6 bytes in version 2, 10 in the later ones.
  const size_t headerSize = 2 * fieldSize + flagsSize;

  const Result<uint64_t> first = extendedHeaderSize(header, body);
  SARN_TRY(first);
  // Each round moves on by at least a frame header, so the walk ends even over frames of size 0.
  for (uint64_t position = *first; fitsWithin(position, headerSize, body.size());) {
    const ClipBytes frameHeader = body.view(position, headerSize);
    SARN_TRY(frameHeader);
    ByteReader in(frameHeader.bytes);
    const auto id = static_cast<uint32_t>(in.be(fieldSize));
    const auto storedSize = static_cast<uint32_t>(in.be(fieldSize));
    const auto flags = static_cast<uint16_t>(in.be(flagsSize));
    const uint32_t size = version == 4 ? fromSyncsafe(storedSize) : storedSize;
    position += headerSize;
    const bool isPadding = id == 0;
    // A frame that runs past the body ends the walk like padding does: without an error, and with
    // the earlier frames kept.
    if (isPadding || !fitsWithin(position, size, body.size())) break;
    SARN_TRY(readFrame(body, position, size, ID3Frame(version, id, flags), frameFormat(header, flags), tag));
    // The whole stored size, even where readFrame wanted only the beginning.
    position += size;
  }
  return PARSER_ErrorNone;
}

Result<metadata_id3v2_type> readTag(const ID3v2& header, const TagBody& body, uint64_t offset) {
  metadata_id3v2_type tag{.tagOffset = offset, .tagSize = header.tagSize};
  // Before version 4, frame headers are unsynchronised too, and sizes count the bytes without it.
  if (header.unsync && header.majorVersion != 4 && body.size() != 0) {
    auto stored = body.load(0, body.size());
    SARN_TRY(stored);
    // The new body has the shortened size, which bounds the walk. It only views `stored`, which
    // must live until readFrames returns.
    SARN_TRY(readFrames(header, TagBody(undoUnsynchronisation(*stored)), tag));
  } else {
    SARN_TRY(readFrames(header, body, tag));
  }
  return tag;
}

}  // namespace

std::optional<ID3v2> ID3v2::fromBytes(ByteSpan bytes, std::string_view magic) {
  ByteReader in(bytes);
  if (!in.accept(magic)) return std::nullopt;
  // The braces fix the order of the two reads, which arguments in parentheses would not.
  ID3v2 header{.majorVersion = in.u8(), .revision = in.u8()};
  const uint8_t flags = in.u8();
  header.unsync = (flags & 0x80) != 0;
  header.extendedHeader = (flags & 0x40) != 0;
  header.experimental = (flags & 0x20) != 0;
  header.footer = (flags & 0x10) != 0 && header.majorVersion == 4;
  // The stored size leaves out the header. Adding it here means that the subtractions in
  // parse_ID3v2_tag cannot wrap.
  header.tagSize = uint64_t{fromSyncsafe(in.be32())} + kHeaderSize;
  if (!in.ok()) return std::nullopt;
  return header;
}

Result<std::optional<ID3v2>> ID3v2::parse_ID3v2_tag_header(ClipReader& clip, uint64_t offset) {
  const ClipBytes stored = clip.view(offset, kHeaderSize);
  // Only a status that may pass is reported. After any other failure fromBytes decides from the
  // bytes that are there.
  if (isTransient(stored.status)) return stored.status;
  return fromBytes(stored.bytes);
}

Result<metadata_id3v2_type> ID3v2::parse_ID3v2_tag(ClipReader& clip, uint64_t offset) const {
  return readTag(*this, TagBody(clip, offset + kHeaderSize, tagSize - kHeaderSize), offset);
}

Result<metadata_id3v2_type> ID3v2::parse_ID3v2_tag(ByteSpan tag) const {
  return readTag(*this, TagBody(slice(tag, kHeaderSize, tagSize - kHeaderSize)), 0);
}

Result<std::optional<metadata_id3v2_type>> ParseID3v2(ClipReader& clip, uint64_t offset) {
  const ClipBytes stored = clip.view(offset, ID3v2::kHeaderSize);
  SARN_TRY(stored);
  const auto header = ID3v2::fromBytes(stored.bytes);
  if (!header) return {std::nullopt};
  SARN_LOG(kLogMedium, "ParseID3v2: ID3 tag @offset %llu @size %llu", offset, header->tagSize);
  // The limit of 3 MiB includes the tag's header. A larger tag counts as absent, not as an error,
  // and its frames are not touched.
  if (header->tagSize > kLargestChunkTag) return {std::nullopt};
  auto tag = header->parse_ID3v2_tag(clip, offset);
  SARN_TRY(tag);
  return {std::move(*tag)};
}

}  // namespace sarn
