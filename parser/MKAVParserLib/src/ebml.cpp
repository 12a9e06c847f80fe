/*
 * Reads EBML elements out of a clip: the next child of a segment, and the payloads of numbers,
 * floats, binary data and text. The readers take an element whose header is parsed already and
 * fetch its bytes through ClipReader. Those with an output argument assign it after the read has
 * succeeded, so a failed call leaves the caller's value as it was.
 */
#include "ebml.h"

#include <algorithm>

#include "log.h"

namespace sarn::mkav {

Result<Element> readSegmentChild(ClipReader& clip, const Element& segment, uint64_t offset) {
  if (offset >= segment.end()) return PARSER_ErrorEndOfFile;
  Result<Element> child = readElement(clip, offset);
  if (child.error() == PARSER_ErrorEndOfFile) SARN_LOG(kLogError, "GetDataFromSource reached EOF");
  SARN_TRY(child);
  if (child->id == kSegment) SARN_LOG(kLogHigh, "ParseByteStream Found > 1 segment element, offset %llu", offset);
  // An unreadable header and a second segment both end the walk as the clip's end does;
  // isDamagedAt reads the header again to tell damage from a true end.
  if (!child->valid() || child->id == kSegment) return PARSER_ErrorEndOfFile;
  // With a segment that ends at 1000 and data from 400 on, an unknown size becomes 600.
  if (child->unknownSize) child->size = saturatingSub(segment.end(), child->dataOffset);
  return child;
}

// Takes at most the first kMaxNumberSize bytes of a longer element; readNumber refuses such an
// element instead.
PARSER_ERRORTYPE readUnsigned(ClipReader& clip, const Element& element, uint64_t& value) {
  const ClipBytes data = clip.view(element.dataOffset, std::min(element.size, kMaxNumberSize));
  SARN_TRY(data);
  value = ByteReader(data.bytes).be(data.bytes.size());
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE readNumber(ClipReader& clip, const Element& element, uint64_t& value) {
  return element.size <= kMaxNumberSize ? readUnsigned(clip, element, value) : PARSER_ErrorStreamCorrupt;
}

PARSER_ERRORTYPE readFloat(ClipReader& clip, const Element& element, double& value) {
  uint64_t bits = 0;
  SARN_TRY(readNumber(clip, element, bits));
  if (element.size <= sizeof(float)) {
    value = std::bit_cast<float>(static_cast<uint32_t>(bits));
  } else {
    value = element.size == sizeof(double) ? std::bit_cast<double>(bits) : static_cast<double>(bits);
  }
  return PARSER_ErrorNone;
}

namespace {

// On a port without a length, nothing else bounds the child of an element of unknown size.
PARSER_ERRORTYPE checkArrived(ClipReader& clip, const Element& element) {
  if (clip.hasKnownSize()) return PARSER_ErrorNone;
  const Availability arrived = clip.availability();
  if (element.end() <= arrived.offset) return PARSER_ErrorNone;
  return arrived.complete ? PARSER_ErrorEndOfFile : PARSER_ErrorDataUnderRun;
}

}  // namespace

PARSER_ERRORTYPE readBinary(ClipReader& clip, const Element& element, TrackedBytes& value) {
  SARN_TRY(checkArrived(clip, element));
  Result<TrackedBytes> data = element.size != 0 ? clip.load(element.dataOffset, element.size) : TrackedBytes();
  SARN_TRY(data);
  value = std::move(*data);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE readShared(ClipReader& clip, const Element& element, SharedBytes& value, uint64_t cap,
                            const char* what) {
  SARN_TRY(checkArrived(clip, element));
  Result<SharedBytes> data = clip.loadShared(element.dataOffset, element.size, cap, what);
  SARN_TRY(data);
  value = std::move(*data);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE readText(ClipReader& clip, const Element& element, SharedBytes& value, const char* what) {
  const PARSER_ERRORTYPE error = readShared(clip, element, value, ClipBudget::kMostTextItem, what);
  // Text that the load refuses as unsupported is no error here, and value keeps what it held
  // before.
  return error == PARSER_ErrorUnsupported ? PARSER_ErrorNone : error;
}

Result<std::string_view> viewString(ClipReader& clip, const Element& element, uint64_t maxSize) {
  // An element over maxSize is viewed as zero bytes, so it yields an empty string and not a
  // shortened one.
  const ClipBytes data = clip.view(element.dataOffset, element.size <= maxSize ? element.size : 0);
  SARN_TRY(data);
  return ByteReader(data.bytes).cString();
}

}  // namespace sarn::mkav
