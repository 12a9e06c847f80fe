// Finding the start of a stream, which is also the test of the format.
#include "mhasparser.h"

#include <utility>

namespace sarn {
namespace {

constexpr uint64_t kSearchWindow = uint64_t{128} << 10;
constexpr uint32_t kFramesToValidate = 5;
constexpr uint32_t kLongestPayload = 51200;
// For all candidates together. A checksum costs one packet more for each so many bytes.
constexpr uint64_t kPacketBudget = 100'000;
constexpr uint32_t kCheckedBytesPerPacket = 1024;

bool isPlausible(const MHASPacket& packet, ByteSpan payload, bool firstFrame, mhas_crc_info& crc) {
  switch (packet.type) {
    case PACTYP_MPEGH3DACFG: return MHAConfig::parse(payload).has_value();
    case PACTYP_MPEGH3DAFRAME: return !firstFrame || isIndependentFrame(payload);
    case PACTYP_SYNC: return packet.label == 0 && packet.length == 1 && payload[0] == kMHASSyncPacket.back();
    case PACTYP_CRC16: return packet.length == 2 && crc.arm(packet.type, payload);
    case PACTYP_CRC32: return packet.length == 4 && crc.arm(packet.type, payload);
    default: return true;
  }
}

// False rejects this candidate; an error ends the search. A packet that its CRC finds damaged, as reading drops it, is
// passed over once; a second rejects the candidate.
Result<bool> validatePackets(DataStream& stream, uint64_t offset, uint64_t& budget) {
  mhas_crc_info crc;
  bool damaged = false;
  for (uint32_t frames = 0; frames < kFramesToValidate;) {
    if (budget == 0) return PARSER_ErrorUnknownFormat;
    const ClipBytes header = stream.view(offset, MHASPacket::kMaxHeaderSize);
    const auto packet = MHASPacket::parse(header.bytes);
    if (!packet) return header ? PARSER_ErrorUnknownFormat : header.error();
    budget = saturatingSub(
        budget, 1 + (crc.pending() ? std::min(packet->length, kLongestPayload) : 0) / kCheckedBytesPerPacket);
    if (packet->length > kLongestPayload) return false;
    const ClipBytes bytes = stream.view(offset, packet->totalSize());
    SARN_TRY(bytes);
    const ByteSpan payload = slice(bytes.bytes, packet->headerSize);
    if (!crc.check(payload)) {
      if (std::exchange(damaged, true)) return false;
      crc = {};
      offset += packet->totalSize();
      continue;
    }
    if (!isPlausible(*packet, payload, frames == 0, crc)) return false;
    if (packet->type == PACTYP_MPEGH3DAFRAME) ++frames;
    offset += packet->totalSize();
  }
  return true;
}

}  // namespace

Result<uint64_t> MHASParser::resync(DataStream& stream, uint64_t start) {
  if (stream.size() == kUnknownSize) return PARSER_ErrorUnknownFormat;
  uint64_t budget = kPacketBudget;
  const uint64_t end = saturatingAdd(start, kSearchWindow + kMHASSyncPacket.size() - 1);
  for (uint64_t from = start;;) {
    const Result<uint64_t> sync = findPattern(stream, kMHASSyncPacket, from, end);
    SARN_TRY(sync);
    const Result<bool> valid = validatePackets(stream, *sync + kMHASSyncPacket.size(), budget);
    SARN_TRY(valid);
    if (*valid) return sync;
    from = *sync + 1;
  }
}

}  // namespace sarn
