// Data packets and their payloads, parsed in place.
#pragma once

#include "wmfparse.h"

namespace sarn::asf {

struct Payload {
  uint8_t streamNumber = 0;
  bool bIsKeyFrame = false;
  uint8_t objectNumber = 0;
  uint32_t objectOffset = 0;
  uint32_t objectSize = 0;
  uint32_t msObjectPres = 0;  // this and the size mean something only with isTimed()
  ByteSpan replicated;
  ByteSpan data;

  /// Whether the data is a run of small objects, each behind a size byte.
  bool isCompressed() const { return replicated.size() == 1; }
  bool isTimed() const { return isCompressed() || replicated.size() >= kReplicatedHeadSize; }

  /// Calls `visit(index, time, bytes)` for the objects of a compressed payload. One of size 0 ends them, except that
  /// video marks a skipped frame that way.
  void forEachSubPayload(bool isVideo, auto visit) const {
    ByteReader in(data);
    for (uint32_t index = 0; !in.atEnd(); ++index) {
      const ByteSpan bytes = in.bytes(in.u8());
      if (bytes.empty() && (index == 0 || !isVideo)) return;
      if (!bytes.empty()) visit(index, msObjectPres + uint64_t{index} * replicated[0], bytes);
    }
  }
};

/// Reads one packet: its header at once, then payload by payload.
class PacketReader {
 public:
  /// `bytes` are fewer than `packetSize` in the last packet of a clip that is cut short.
  PacketReader(ByteSpan bytes, uint32_t packetSize)
      : m_in(bytes), m_packetSize(packetSize), m_refused(!WMCDecParsePacketHeader()) {}

  /// A refused packet has no payloads, and neither has one of opaque data.
  bool refused() const { return m_refused; }
  bool hasPayloads() const { return m_payloadCount != 0; }
  uint32_t sequence() const { return m_sequence; }
  uint16_t duration() const { return m_duration; }

  /// False after the last payload, and at one that does not fit in the packet; damaged() tells which.
  bool WMCDecParsePayloadHeader(Payload& payload);
  bool damaged() const { return m_payloadsRead != m_payloadCount; }

 private:
  bool WMCDecParsePacketHeader();

  ByteReader m_in;
  uint32_t m_packetSize;
  uint32_t m_sequence = 0;
  uint16_t m_duration = 0;
  uint32_t m_offsetFieldSize = 0;
  uint32_t m_lengthFieldSize = 0;  // 0 in a packet of one payload, which then runs to `m_dataEnd`
  uint64_t m_dataEnd = 0;
  uint32_t m_payloadCount = 0;
  uint32_t m_payloadsRead = 0;
  bool m_refused;
};

/// A place in the data: a payload of a packet, and an object in it if it is compressed.
struct DataPosition {
  uint64_t packet = 0;
  uint32_t payload = 0;
  uint32_t subPayload = 0;
};

}  // namespace sarn::asf
