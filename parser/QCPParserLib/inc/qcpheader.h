// The chunks of a QCP file (RFC 3625) up to its packets.
#pragma once

#include <array>

#include "clipreader.h"

namespace sarn {

struct QcpHeader {
  /// The greatest flag that is defined; it leaves the packets' sizes unknown.
  static constexpr uint32_t kUnsizedRate = 0xFFFF0000;

  bool isFixedRate() const { return varRateFlag == 0; }

  bool evrc = false;  // else QCELP-13K
  uint16_t codecVersion = 0;
  uint16_t averageBitRate = 0;
  uint16_t packetSize = 0;  // at a fixed rate
  uint16_t sampleRate = 0;
  std::array<uint16_t, 256> sizeByRateOctet{};  // with the octet; 0 for one that the rate map lacks
  uint32_t varRateFlag = 0;
  uint32_t sizeInPackets = 0;
  uint64_t dataStart = 0;
  uint64_t dataEnd = 0;  // within the clip
};

PARSER_ERRORTYPE parse_file_header(ClipReader& clip, QcpHeader& header);

}  // namespace sarn
