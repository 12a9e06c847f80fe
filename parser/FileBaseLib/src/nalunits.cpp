/*
 * Finds start codes in H.264 and HEVC byte streams, cuts the streams into NAL units and rewrites
 * length-prefixed samples with start codes. The vector helpers mark a match with a zero byte, so
 * that a whole block is dismissed by one test before its exact place is looked up. Unit iteration
 * and the search for parameter sets build on findStartCode, each step resuming where the last unit
 * ended. Samples are handled in two passes: measuring checks the lengths and gives the sizes, and
 * writing then relies on them. ParameterSetReader walks the sets of avcC and hvcC records.
 */
#include "nalunits.h"

#include <algorithm>

#include "checked.h"
#include "log.h"

namespace sarn {
namespace {

constexpr size_t kShortStartCodeSize = 3;

constexpr uint8_t kHevcPrefixSei = 39;
constexpr uint8_t kHevcSuffixSei = 40;

// The HEVC test relies on VPS, SPS and PPS having consecutive type numbers. SEI units count as
// configuration for HEVC only.
bool isConfiguration(uint8_t type, bool hevc) {
  if (!hevc) return type == kAvcSps || type == kAvcPps;
  return (type >= kHevcVps && type <= kHevcPps) || type == kHevcPrefixSei || type == kHevcSuffixSei;
}

// Must stay a multiple of the 16-byte vector, as the loops below step through a block by whole
// vectors.
constexpr size_t kScanBlockSize = 128;

// One register of NEON or SSE.
using ByteVector [[gnu::vector_size(16)]] = uint8_t;

// The copy allows unaligned offsets. The caller must have 16 bytes from the offset on.
ByteVector vectorAt(ByteSpan bytes, size_t offset) {
  ByteVector vector;
  std::memcpy(&vector, bytes.subspan(offset, sizeof vector).data(), sizeof vector);
  return vector;
}

// The place of the first zero byte, or the vector's size.
size_t firstZero(ByteVector vector) {
  static_assert(std::endian::native == std::endian::little);
  // The comparison sets a lane to 0xFF where the byte is zero. In little-endian order byte 0 has
  // the lowest bits, so trailing zero bits divided by 8 give the index: a first zero at byte 10
  // leaves low empty and gives (64 + 16) / 8 = 10.
  const auto [low, high] = std::bit_cast<std::array<uint64_t, 2>>(vector == 0);
  if ((low | high) == 0) return sizeof vector;
  return static_cast<size_t>(low != 0 ? std::countr_zero(low) : 64 + std::countr_zero(high)) / 8;
}

// Whether `misses` has a zero anywhere in a block.
template <class Misses>
bool holdsZero(ByteSpan block, Misses misses) {
  // Keeps the minimum of each lane, starting from 0xFF, so a zero from any of the vectors survives
  // to the single test at the end.
  ByteVector least = ~ByteVector{};
#pragma GCC unroll 8
  for (size_t i = 0; i < kScanBlockSize; i += sizeof least) {
    const ByteVector vector = misses(block, i);
    least = vector < least ? vector : least;
  }
  return firstZero(least) != sizeof least;
}

// Whether two zeros begin anywhere in a block, given with the bytes behind it. Coded pictures seldom have them.
bool mayHoldStartCode(ByteSpan block) {
  // The OR is zero only where a byte and its successor are both zero. The last vector reads one
  // byte past the block.
  return holdsZero(block,
                   [](ByteSpan bytes, size_t offset) { return vectorAt(bytes, offset) | vectorAt(bytes, offset + 1); });
}

// Zero at each of the sixteen places from `offset` on at which a start code begins.
ByteVector startCodeMisses(ByteSpan block, size_t offset) {
  // The XOR turns a 1 into zero, so 0 0 1 gives 0 while 0 0 2 gives 3. The last vector of a block
  // reads up to byte 112 + 2 + 16 = 130.
  return vectorAt(block, offset) | vectorAt(block, offset + 1) | (vectorAt(block, offset + 2) ^ 1);
}

template <class Misses>
size_t findInBlock(ByteSpan block, Misses misses) {
  for (size_t i = 0; i < kScanBlockSize; i += sizeof(ByteVector)) {
    const size_t code = firstZero(misses(block, i));
    if (code != sizeof(ByteVector)) return i + code;
  }
  return kNotFound;
}

// Takes in the zero byte of a four-byte start code.
size_t withLeadingZero(ByteSpan data, size_t code, size_t from) {
  // A zero before `from` belongs to what was already consumed and is not taken. The comparison
  // also keeps the index from going below zero.
  return code > from && data[code - 1] == 0 ? code - 1 : code;
}

PARSER_ERRORTYPE _StoreCodecConfigData(CODEC_CONFIG_INFO_TYPE& info, ByteSpan unit) {
  if (info.data.append(unit)) return PARSER_ErrorNone;
  SARN_LOG(kLogError, "GetCodecConfigInfo Memory alloc failed");
  return PARSER_ErrorMemAllocFail;
}

// Appends configuration units, start codes included, in stream order and stops at the first
// picture. Repeated sets are stored again. Success needs an SPS and a PPS; a missing HEVC VPS does
// not fail it.
PARSER_ERRORTYPE collectParameterSets(ByteSpan data, bool hevc, CODEC_CONFIG_INFO_TYPE& info) {
  bool hasSps = false;
  bool hasPps = false;
  for (auto unit = GetNextNALUnitInfo(data, 0, hevc); unit && !isPictureNalUnit(unit->type, hevc);
       unit = GetNextNALUnitInfo(data, unit->end, hevc)) {
    if (isConfiguration(unit->type, hevc)) {
      SARN_TRY(_StoreCodecConfigData(info, unit->withStartCode));
    } else {
      SARN_LOG(kLogLow, "GetNextNALUnit not %s, SKIP IT", hevc ? "required type" : "SPS");
    }
    hasSps = hasSps || unit->type == (hevc ? kHevcSps : kAvcSps);
    hasPps = hasPps || unit->type == (hevc ? kHevcPps : kAvcPps);
  }
  return hasSps && hasPps ? PARSER_ErrorNone : PARSER_ErrorDefault;
}

// Sizes grow only after a whole unit was read, so storedSize falls short of the sample when a
// length runs past its end. With 2-byte lengths, 0 1 A 0 2 B C gives storedSize 7 and
// convertedSize 3 plus two start codes.
NalLayout measure(ByteSpan sample, uint32_t lengthSize, uint32_t firstLengthSize) {
  NalLayout layout{.lengthSize = lengthSize, .firstLengthSize = firstLengthSize};
  // A prefix wider than a start code would make the output shorter than the input, which the
  // in-place conversion cannot handle. Both sizes stay zero.
  if (lengthSize == 0 || lengthSize > kStartCode.size()) return layout;
  ByteReader in(sample);
  for (uint32_t width = firstLengthSize; !in.atEnd(); width = lengthSize) {
    const ByteSpan unit = in.bytes(in.be(width));
    if (!in.ok()) break;
    layout.storedSize = in.position();
    layout.convertedSize += kStartCode.size() + unit.size();
  }
  return layout;
}

}  // namespace

size_t findStartCode(ByteSpan data, size_t from) {
  // 130 bytes: a code that begins at the block's last byte ends two bytes behind it.
  constexpr size_t kReach = kScanBlockSize + kShortStartCodeSize - 1;
  ByteSpan rest = slice(data, from);
  for (; rest.size() >= kReach; rest = rest.subspan(kScanBlockSize)) {
    const size_t code = mayHoldStartCode(rest) ? findInBlock(rest, startCodeMisses) : kNotFound;
    // `rest` is a suffix of `data`, so the difference in sizes is its offset.
    if (code != kNotFound) return data.size() - rest.size() + code;
  }
  // The tail is searched for the 1, from index 2 so that two bytes precede it. After a miss the
  // next candidate is three further on, since this 1 cannot be either of the two zeros another
  // code needs.
  for (size_t one = findByte(rest, 1, 2); one != kNotFound; one = findByte(rest, 1, one + 3)) {
    if (rest[one - 1] == 0 && rest[one - 2] == 0) return data.size() - rest.size() + one - 2;
  }
  return kNotFound;
}

// Finds a start code whose following byte equals one of the ids. The whole byte is compared, not
// just the type bits in it.
size_t findStartCode(ByteSpan data, const StartCodeIds& ids, size_t from) {
  const ByteVector first = ByteVector{} + ids[0];
  const ByteVector second = ByteVector{} + ids[1];
  const ByteVector third = ByteVector{} + ids[2];
  const auto misses = [&](ByteSpan block, size_t offset) {
    const ByteVector id = vectorAt(block, offset + kShortStartCodeSize);
    const auto chosen = (id == first) | (id == second) | (id == third);
    // A matching id is 0xFF in `chosen`; inverted it is zero, so the OR is zero only where start
    // code and id both match.
    return startCodeMisses(block, offset) | ~std::bit_cast<ByteVector>(chosen);
  };
  constexpr size_t kReach = kScanBlockSize + kShortStartCodeSize;
  ByteSpan rest = slice(data, from);
  for (; rest.size() >= kReach; rest = rest.subspan(kScanBlockSize)) {
    // The pairs of zeros of slices fill a third of the blocks; the ids are looked at only there.
    if (mayHoldStartCode(rest) && holdsZero(rest, misses)) return data.size() - rest.size() + findInBlock(rest, misses);
  }
  for (size_t code = findStartCode(rest); code != kNotFound; code = findStartCode(rest, code + kShortStartCodeSize)) {
    const size_t id = code + kShortStartCodeSize;
    // A start code at the very end has no id byte and does not match.
    if (id < rest.size() && std::ranges::find(ids, rest[id]) != ids.end()) return data.size() - rest.size() + code;
  }
  return kNotFound;
}

std::optional<bool> firstPictureIsRandomAccess(ByteSpan frame, bool hevc) {
  for (size_t code = findStartCode(frame); code != kNotFound; code = findStartCode(frame, code + kShortStartCodeSize)) {
    const uint8_t type = nalUnitType(ByteReader(frame, code + kShortStartCodeSize).u8(), hevc);
    // The first picture unit settles the answer; units before it, such as parameter sets, are
    // passed over.
    if (isPictureNalUnit(type, hevc)) return isRandomAccessNalUnit(type, hevc);
  }
  return std::nullopt;
}

// For 0 0 0 1 67 AA 0 0 0 1 68 from offset 0, the code is at 1, start is 0, the header is at 4 and
// the next code at 7, so end is 6. Passing end as the next offset lets that unit keep its leading
// zero.
std::optional<NalUnit> GetNextNALUnitInfo(ByteSpan data, size_t offset, bool hevc) {
  const size_t code = findStartCode(data, offset);
  if (code == kNotFound || code + kShortStartCodeSize >= data.size()) return std::nullopt;
  const size_t start = withLeadingZero(data, code, offset);
  const size_t header = code + kShortStartCodeSize;
  const size_t nextCode = findStartCode(data, header);
  const size_t end = nextCode != kNotFound ? withLeadingZero(data, nextCode, header) : data.size();
  return NalUnit{
      .type = nalUnitType(data[header], hevc),
      .withStartCode = data.subspan(start, end - start),
      .payload = data.subspan(header, end - header),
      .end = end,
  };
}

PARSER_ERRORTYPE GetCodecConfigInfo(ByteSpan data, FileSourceMnMediaType type, CODEC_CONFIG_INFO_TYPE& info) {
  if (data.empty()) return PARSER_ErrorInvalidParam;
  if (type != FILE_SOURCE_MN_TYPE_H264 && type != FILE_SOURCE_MN_TYPE_HEVC) {
    SARN_LOG(kLogError, "GetCodecConfigInfo::Unsupported codec type %d", type);
    return PARSER_ErrorUnsupported;
  }
  const PARSER_ERRORTYPE error = collectParameterSets(data, type == FILE_SOURCE_MN_TYPE_HEVC, info);
  info.complete = error == PARSER_ErrorNone;
  // No partial configuration is left behind, whether a set was missing or memory ran out.
  if (!info.complete) info.data.clear();
  SARN_LOG(kLogLow, "GetAVCCodecInfo returning %d", error);
  return error;
}

NalLayout measureNalUnits(ByteSpan sample, uint32_t lengthSize) { return measure(sample, lengthSize, lengthSize); }

// `layout` must come from measuring this sample, and `out` must hold convertedSize bytes; the
// lengths are not checked again here. The gap between reading and writing shrinks with each unit
// and is zero at the last.
void writeWithStartCodes(ByteSpan sample, const NalLayout& layout, MutableByteSpan out) {
  // With the units at the far end, writing from the front never overtakes reading.
  const MutableByteSpan stored = slice(out, layout.convertedSize - layout.storedSize, layout.storedSize);
  if (stored.data() != sample.data()) copyBytes(sample, stored);
  ByteReader in(stored);
  for (uint32_t width = layout.firstLengthSize; !in.atEnd(); width = layout.lengthSize) {
    const ByteSpan unit = in.bytes(in.be(width));
    out = slice(out, copyBytes(kStartCode, out));
    // When prefix and start code are equally wide, the unit already lies where it belongs.
    if (out.data() != unit.data()) copyBytes(unit, out);
    out = slice(out, unit.size());
  }
}

PARSER_ERRORTYPE UpdateAVC1SampleWithStartCode(uint32_t lengthSize, ByteSpan sample, MutableByteSpan out,
                                               uint32_t& size) {
  size = 0;
  const NalLayout regular = measureNalUnits(sample, lengthSize);
  // Some samples have a first length of 3 bytes although the rest use 4. Read as 4 bytes, 0 0 2 AA
  // gives 682 and runs past a short sample, so the measurement is repeated with 3.
  const bool retry = regular.storedSize != sample.size() && lengthSize > kShortStartCodeSize;
  const NalLayout layout = retry ? measure(sample, lengthSize, kShortStartCodeSize) : regular;
  if (sample.empty() || layout.storedSize != sample.size()) {
    SARN_LOG(kLogHigh, "NALUnitLength %llu > Sample Size %llu - bytesPrcessed %llu",
             ByteReader(sample, regular.storedSize).be(lengthSize), sample.size(), regular.storedSize);
    return PARSER_ErrorStreamCorrupt;
  }
  // Set before the capacity check, so that on PARSER_ErrorInsufficientBufSize the caller learns
  // the size needed.
  size = saturate<uint32_t>(layout.convertedSize);
  if (layout.convertedSize > out.size()) return PARSER_ErrorInsufficientBufSize;
  writeWithStartCodes(sample, layout, out);
  return PARSER_ErrorNone;
}

// Byte 4 has the length size minus one in its low two bits, so 0xFF gives 4. Two arrays follow,
// SPS and then PPS.
ParameterSetReader ParameterSetReader::ofAvcC(ByteSpan record, bool multiView) {
  ParameterSetReader reader;
  reader.m_in = ByteReader(record, 4);
  reader.m_nalLengthSize = (reader.m_in.u8() & 3U) + 1;
  reader.m_spsCountMask = multiView ? 0x7F : 0x1F;
  reader.m_arraysLeft = 2;
  return reader;
}

// The length size is in byte 21 and the number of arrays in the byte after it.
ParameterSetReader ParameterSetReader::ofHvcC(ByteSpan record) {
  ParameterSetReader reader;
  reader.m_hevc = true;
  reader.m_in = ByteReader(record, 21);
  reader.m_nalLengthSize = (reader.m_in.u8() & 3U) + 1;
  reader.m_arraysLeft = reader.m_in.u8();
  return reader;
}

void ParameterSetReader::beginArray() {
  --m_arraysLeft;
  if (m_hevc) {
    m_type = m_in.u8() & 0x3F;
    m_setsLeft = m_in.be16();
  } else {
    // The count is already lowered here: 1 left means the first array, the SPS, and 0 the PPS.
    m_type = m_arraysLeft != 0 ? kAvcSps : kAvcPps;
    m_setsLeft = m_in.u8() & (m_type == kAvcSps ? m_spsCountMask : 0xFFU);
  }
}

std::optional<ParameterSetReader::Set> ParameterSetReader::next() {
  while (m_setsLeft == 0 && m_arraysLeft != 0) beginArray();
  if (m_setsLeft == 0) return std::nullopt;
  --m_setsLeft;
  const bool begun = !m_in.atEnd();
  const ByteSpan bytes = m_in.bytes(m_in.be16());
  if (m_in.ok()) return Set{m_type, bytes};
  // Only a set that had begun is noted as cut; a record that ends exactly before a promised set is
  // not.
  if (begun) m_cutSetType = m_type;
  return std::nullopt;
}

void ParameterSetReader::writeWithStartCodes(ByteWriter& out) const {
  // Reads from a copy, so this reader keeps its place. Sets already taken with next() are not
  // written.
  ParameterSetReader rest = *this;
  while (const auto set = rest.next()) {
    out.bytes(kStartCode);
    out.bytes(set->bytes);
  }
}

}  // namespace sarn
