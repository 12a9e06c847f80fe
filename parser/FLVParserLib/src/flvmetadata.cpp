/*
 * Takes the duration, frame rate, picture size and key-frame table out of the AMF0 data of a
 * script tag. parseScriptData checks the name, then has an EntryWalker go through the ECMA arrays
 * it comes upon. The walker stores numbers as it meets them, but of the key-frame arrays it notes
 * just where they lie; buildKeyFrameTable pairs them after the walk, so their order does not
 * matter. The noted spans point into the script data, which must outlive the walker.
 */
#include "flvmetadata.h"

#include <bit>

#include "checked.h"
#include "flvtag.h"
#include "log.h"

namespace sarn::flv {
namespace {

enum Amf0Type : uint8_t {
  kNumber = 0,
  kBoolean = 1,
  kString = 2,
  kObject = 3,
  kNull = 5,
  kUndefined = 6,
  kReference = 7,
  kEcmaArray = 8,
  kObjectEnd = 9,
  kStrictArray = 10,
  kDate = 11,
  kLongString = 12,
};

constexpr uint32_t kNumberElementSize = 1 + sizeof(double);

// A key selects every name that begins with it.
bool selects(std::string_view key, std::string_view name) { return !key.empty() && name.starts_with(key); }

double readDouble(ByteReader& in) { return std::bit_cast<double>(in.be64()); }

// Keeps the cast defined: negative numbers, NaN and those too large for Field give 0. The limit
// itself is excluded because the largest uint64_t becomes 2^64 as a double.
template <class Field>
Field orZeroIfUnfit(double number) {
  return number > 0 && number < static_cast<double>(std::numeric_limits<Field>::max()) ? static_cast<Field>(number) : 0;
}

// Reads the entries of the outermost array and of all that nests in it, without recursion.
class EntryWalker {
 public:
  EntryWalker(ByteReader& in, _flv_metadata_t& values) : m_in(in), m_values(values) {}

  void walkEcmaArray();
  PARSER_ERRORTYPE buildKeyFrameTable();

 private:
  void readValue(std::string_view key);
  void readNumber(std::string_view key);
  void readStrictArray(std::string_view key);
  void enter(std::string_view key, bool skipped);
  void leave();

  ByteReader& m_in;
  _flv_metadata_t& m_values;
  // The outermost array is depth 0 and a nested value at least 1, which leaves 0 free to mean none
  // in the two marks below.
  uint32_t m_depth = 0;
  uint32_t m_keyFramesDepth = 0;  // this and the next are 0 outside of such a value
  uint32_t m_skippedDepth = 0;
  ByteSpan m_filePositions;
  ByteSpan m_times;
};

void EntryWalker::walkEcmaArray() {
  const uint32_t count = m_in.be32();
  for (uint64_t entries = 0; !m_in.atEnd();) {
    // Counts the outermost entries alone. The end marker takes a pass as well, so one more than
    // `count` is let through: with a count of 2, the fourth pass fails.
    if (m_depth == 0 && entries++ > count) return m_in.fail();
    const std::string_view key = textOf(m_in.bytes(m_in.be16()));
    if (!m_in.ok()) {
      SARN_LOG(kLogError, "ParseMetaData length is incorrect!!");
    } else if (key.empty() && ByteReader(m_in.rest()).u8() == kObjectEnd) {
      SARN_LOG(kLogHigh, "ParseMetaData End Script is found!!");
      // The type byte was looked at through a second reader, so that an entry with an empty name
      // still has it for readValue.
      m_in.skip(1);
      if (m_depth == 0) return;
      leave();
    } else {
      // An empty key selects nothing, so the entries of a skipped array are stepped over without
      // storing a value.
      readValue(m_skippedDepth == 0 ? key : std::string_view());
    }
  }
}

void EntryWalker::readValue(std::string_view key) {
  switch (m_in.u8()) {
    case kNumber: return readNumber(key);
    case kBoolean: return m_in.skip(1);
    case kString: return m_in.skip(m_in.be16());
    case kObject: return enter(key, false);
    case kNull:
    case kUndefined: return;
    case kReference: return m_in.skip(2);
    case kEcmaArray: m_in.skip(4); return enter(key, true);
    case kStrictArray: return readStrictArray(key);
    case kDate: return m_in.skip(sizeof(double) + 2);
    case kLongString: return m_in.skip(m_in.be32());
    default: return m_in.skip(sizeof(double));
  }
}

// Nested objects are searched for values; nested ECMA arrays are not, unless they are the
// key-frame one.
void EntryWalker::enter(std::string_view key, bool skipped) {
  ++m_depth;
  if (selects(key, "keyframes")) {
    m_keyFramesDepth = m_depth;
  } else if (skipped && m_skippedDepth == 0) {
    m_skippedDepth = m_depth;
  }
}

void EntryWalker::leave() {
  if (m_keyFramesDepth == m_depth) m_keyFramesDepth = 0;
  if (m_skippedDepth == m_depth) m_skippedDepth = 0;
  --m_depth;
}

void EntryWalker::readNumber(std::string_view key) {
  const double number = readDouble(m_in);
  if (!m_in.ok()) return;
  // Seconds become milliseconds: 12.5 is stored as 12500. The four names begin with different
  // letters, so a shortened key selects at most one.
  if (selects(key, "duration")) m_values.duration = orZeroIfUnfit<uint32_t>(number * kMillisecondsPerSecond);
  if (selects(key, "framerate")) m_values.framerate = orZeroIfUnfit<float>(number);
  if (selects(key, "height")) m_values.height = orZeroIfUnfit<uint32_t>(number);
  if (selects(key, "width")) m_values.width = orZeroIfUnfit<uint32_t>(number);
}

// The elements are taken to be all of the first one's type.
void EntryWalker::readStrictArray(std::string_view key) {
  constexpr uint32_t kTooManyElements = 0x10000000;
  const uint32_t count = m_in.be32();
  if (count >= kTooManyElements) return m_in.fail();
  const uint8_t type = ByteReader(m_in.rest()).u8();
  const uint64_t size = uint64_t{count} * (type == kBoolean ? 2 : type == kReference ? 3 : kNumberElementSize);
  if (m_keyFramesDepth != 0 && type == kNumber) {
    if (selects(key, "filepositions")) m_filePositions = slice(m_in.rest(), 0, size);
    if (selects(key, "times")) m_times = slice(m_in.rest(), 0, size);
  }
  m_in.skip(size);
}

PARSER_ERRORTYPE EntryWalker::buildKeyFrameTable() {
  // The shorter array decides: 27 bytes of positions and 18 of times make two pairs.
  const size_t pairs = std::min(m_filePositions.size(), m_times.size()) / kNumberElementSize;
  if (!m_values.keyFrames.MakeRoomFor(pairs)) return PARSER_ErrorMemAllocFail;
  const auto element = [](ByteSpan array, size_t index) {
    ByteReader in(array, index * kNumberElementSize + 1);
    return readDouble(in);
  };
  for (size_t index = 0; index < pairs; ++index) {
    const auto position = orZeroIfUnfit<uint64_t>(element(m_filePositions, index));
    const auto time = orZeroIfUnfit<uint64_t>(element(m_times, index) * kMillisecondsPerSecond);
    // The list points at the tag itself, while a tag is counted here from the PreviousTagSize in
    // front of it. The lowest position accepted, 13, is stored as 9; lower ones are dropped, as
    // are unfit numbers, which read as 0.
    if (position < kFirstTagOffset + kPreviousTagSizeBytes) continue;
    if (!m_values.keyFrames.append({position - kPreviousTagSizeBytes, time})) return PARSER_ErrorMemAllocFail;
  }
  return PARSER_ErrorNone;
}

}  // namespace

Result<_flv_metadata_t> parseScriptData(ByteSpan data) {
  constexpr uint32_t kLargestSide = 0x8000;
  _flv_metadata_t values;
  ByteReader in(data);
  if (in.u8() == kString && selects(textOf(in.bytes(in.be16())), "onMetaData")) {
    EntryWalker walker(in, values);
    while (!in.atEnd()) {
      if (in.u8() == kEcmaArray) walker.walkEcmaArray();
    }
    SARN_TRY(walker.buildKeyFrameTable());
  }
  // One bad side replaces both: 640 by 0 becomes the default size.
  if (values.width == 0 || values.width > kLargestSide || values.height == 0 || values.height > kLargestSide) {
    values.width = kDefaultWidth;
    values.height = kDefaultHeight;
  }
  return values;
}

}  // namespace sarn::flv
