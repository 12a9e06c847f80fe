// The order in which H.264 and HEVC pictures are shown, as their slice headers count it.
#include "codecparameters.h"
#include "nalunits.h"

namespace sarn::mp2 {
namespace {

constexpr uint8_t kAvcIdr = 5;
constexpr uint8_t kHevcIdrWithLeading = 19;
constexpr uint8_t kHevcIdr = 20;
constexpr uint8_t kHevcFirstRandomAccess = 16;
constexpr uint8_t kHevcLastRandomAccess = 23;
constexpr uint32_t kLongestCount = 16;

// ITU-T H.264, 7.3.2.1.1. Only the first two ways of counting are taken: the third, by cycles that the set lists,
// is seldom written.
void readAvcSps(ByteSpan sps, PictureOrderSets& sets) {
  cRbspParser in(slice(sps, 1));
  const uint32_t profile = in.u(8);
  in.skip(16);
  in.skipCodes(1);
  sets.separateColourPlane = parseAvcChroma(in, profile).separatePlanes;
  sets.frameNumBits = in.ue() + 4;
  sets.countType = in.ue();
  if (sets.countType == 0) sets.countBits = in.ue() + 4;
  if (sets.countType == 1) return;
  in.skipCodes(1);
  in.skip(1);
  in.skipCodes(2);
  sets.frameMbsOnly = in.u(1) != 0;
  sets.known = in.ok() && sets.countType <= 2 && sets.frameNumBits <= kLongestCount && sets.countBits <= kLongestCount;
}

// ITU-T H.265, 7.3.2.2.
void readHevcSps(ByteSpan sps, PictureOrderSets& sets) {
  cRbspParser in(slice(sps, 2));
  skipHevcSpsHead(in);
  if (in.ue() == 3) sets.separateColourPlane = in.u(1) != 0;
  in.skipCodes(2);
  if (in.u(1) != 0) in.skipCodes(4);
  in.skipCodes(2);
  sets.countBits = in.ue() + 4;
  sets.known = in.ok() && sets.countBits <= kLongestCount;
}

// ITU-T H.265, 7.3.2.3.1: what the slice headers hold before slice_type.
void readHevcPps(ByteSpan pps, PictureOrderSets& sets) {
  cRbspParser in(slice(pps, 2));
  in.skipCodes(2);
  in.skip(1);
  sets.outputFlag = in.u(1) != 0;
  sets.extraSliceHeaderBits = in.u(3);
}

int64_t signedDistance(uint32_t from, uint32_t to, uint32_t range) {
  const int64_t distance = (int64_t{to} + range - from % range) % range;
  return distance > range / 2 ? distance - range : distance;
}

}  // namespace

void readPictureOrderSets(ByteSpan units, bool hevc, PictureOrderSets& sets) {
  for (auto unit = GetNextNALUnitInfo(units, 0, hevc); unit; unit = GetNextNALUnitInfo(units, unit->end, hevc)) {
    if (unit->type == (hevc ? kHevcSps : kAvcSps)) (hevc ? readHevcSps : readAvcSps)(unit->payload, sets);
    if (hevc && unit->type == kHevcPps) readHevcPps(unit->payload, sets);
  }
}

// ITU-T H.264 7.3.3 and 8.2.1, H.265 7.3.6.1 and 8.3.1. The count is that of the slice header, without the part that
// decoders carry over from picture to picture, which only the distance between two nearby pictures needs not.
std::optional<PictureOrder> pictureOrderOf(ByteSpan unit, bool hevc, const PictureOrderSets& sets) {
  if (!sets.known || unit.empty()) return std::nullopt;
  const uint8_t type = nalUnitType(unit[0], hevc);
  if (!isPictureNalUnit(type, hevc)) return std::nullopt;
  PictureOrder order{.restarts = type == (hevc ? kHevcIdrWithLeading : kAvcIdr) || (hevc && type == kHevcIdr)};
  if (hevc) {
    cRbspParser in(slice(unit, 2));
    if (in.u(1) == 0) return std::nullopt;
    if (type >= kHevcFirstRandomAccess && type <= kHevcLastRandomAccess) in.skip(1);
    in.skipCodes(1);
    in.skip(sets.extraSliceHeaderBits);
    in.skipCodes(1);
    if (sets.outputFlag) in.skip(1);
    if (sets.separateColourPlane) in.skip(2);
    order.range = 1U << sets.countBits;
    order.count = order.restarts ? 0 : in.u(sets.countBits);
    return in.ok() ? std::optional(order) : std::nullopt;
  }
  cRbspParser in(slice(unit, 1));
  if (in.ue() != 0) return std::nullopt;
  in.skipCodes(2);
  if (sets.separateColourPlane) in.skip(2);
  const uint32_t frameNum = in.u(sets.frameNumBits);
  if (!sets.frameMbsOnly && in.u(1) != 0) in.skip(1);
  if (type == kAvcIdr) in.skipCodes(1);
  if (sets.countType == 0) {
    order.range = 1U << sets.countBits;
    order.count = in.u(sets.countBits);
  } else {
    // Pictures are shown in the order of decoding, two counts a frame, and one less for a picture that nothing refers
    // to.
    order.range = 2U << sets.frameNumBits;
    order.count = (2 * frameNum + order.range - ((unit[0] & 0x60) == 0 ? 1 : 0)) % order.range;
  }
  return in.ok() ? std::optional(order) : std::nullopt;
}

// The first slice of a picture: first_mb_in_slice of 0, or first_slice_segment_in_pic_flag.
bool beginsPicture(const NalUnit& unit, bool hevc) {
  const size_t flagByte = hevc ? 2 : 1;
  return isPictureNalUnit(unit.type, hevc) && unit.payload.size() > flagByte && (unit.payload[flagByte] & 0x80) != 0;
}

// The units that an access unit may begin with, in front of its first slice.
bool mayBeginAccessUnit(uint8_t type, bool hevc) {
  constexpr uint8_t kAvcSei = 6;
  constexpr uint8_t kAvcDelimiter = 9;
  constexpr uint8_t kHevcDelimiter = 35;
  constexpr uint8_t kHevcPrefixSei = 39;
  if (hevc) return (type >= kHevcVps && type <= kHevcDelimiter) || type == kHevcPrefixSei;
  return type >= kAvcSei && type <= kAvcDelimiter;
}

std::optional<NalKeyPicture> findNalKeyPicture(ByteSpan sample, bool hevc, PictureOrderSets& sets) {
  size_t pictures = 0;
  size_t unitStart = kNotFound;
  bool hasSps = false;
  bool hasPps = false;
  for (auto unit = GetNextNALUnitInfo(sample, 0, hevc); unit; unit = GetNextNALUnitInfo(sample, unit->end, hevc)) {
    const size_t at = unit->end - unit->withStartCode.size();
    if (mayBeginAccessUnit(unit->type, hevc) && unitStart == kNotFound) unitStart = at;
    hasSps = hasSps || unit->type == (hevc ? kHevcSps : kAvcSps);
    hasPps = hasPps || unit->type == (hevc ? kHevcPps : kAvcPps);
    if (unit->type == (hevc ? kHevcSps : kAvcSps) || (hevc && unit->type == kHevcPps)) {
      readPictureOrderSets(unit->withStartCode, hevc, sets);
    }
    if (!beginsPicture(*unit, hevc)) continue;
    const bool key = isRandomAccessNalUnit(unit->type, hevc) || (hasSps && hasPps);
    const size_t start = unitStart != kNotFound ? unitStart : at;
    unitStart = kNotFound;
    hasSps = hasPps = false;
    if (pictures++ == 0 || !key) continue;
    const auto order = pictureOrderOf(unit->payload, hevc, sets);
    if (!order) return std::nullopt;
    return NalKeyPicture{start, *order};
  }
  return std::nullopt;
}

// The first unit of an access unit has a zero byte in front of its start code (ITU-T H.264 B.1.2, H.265 B.2.2): a
// payload that begins with the start code alone holds the rest of an access unit that began in the packet before,
// to which its time stamp does not belong.
std::optional<PictureOrder> firstPictureOrder(ByteSpan payload, bool hevc, const PictureOrderSets& sets) {
  bool begunBefore = false;
  bool first = true;
  for (auto unit = GetNextNALUnitInfo(payload, 0, hevc); unit; unit = GetNextNALUnitInfo(payload, unit->end, hevc)) {
    if (std::exchange(first, false))
      begunBefore = unit->withStartCode.size() == unit->payload.size() + 3 && unit->end == unit->withStartCode.size();
    if (!beginsPicture(*unit, hevc)) continue;
    if (!std::exchange(begunBefore, false)) return pictureOrderOf(unit->payload, hevc, sets);
  }
  return std::nullopt;
}

int64_t PictureOrder::distanceTo(const PictureOrder& later) const { return signedDistance(count, later.count, range); }

}  // namespace sarn::mp2
