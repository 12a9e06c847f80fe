// Data packets and their payloads, parsed in place.
#pragma once

#include <tuple>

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

  /// Whether a compressed payload has no impossible size byte. Video marks a skipped frame with the size 0.
  bool hasSoundSizes(bool isVideo) const;

  /// Calls `visit(index, time, bytes)` for the objects of a compressed payload, unless one of its sizes is impossible.
  void forEachSubPayload(bool isVideo, auto visit) const {
    if (!hasSoundSizes(isVideo)) return;
    ByteReader in(data);
    for (uint32_t index = 0; !in.atEnd(); ++index) {
      const ByteSpan bytes = in.bytes(in.u8());
      if (!bytes.empty()) visit(index, msObjectPres + uint64_t{index} * replicated[0], bytes);
    }
  }
};

/// Reads one packet: its header at once, then payload by payload.
class PacketReader {
 public:
  /// The first byte of a packet with the usual two bytes of error correction.
  static constexpr uint8_t kTwoCorrectionBytes = 0x80 | 2;

  /// A quick test that the bytes begin such a packet, and one whose flags this reader takes.
  static bool beginsWithCorrection(ByteSpan bytes) {
    return bytes.size() > 4 && bytes[0] == kTwoCorrectionBytes && takesFlags(bytes[3], bytes[4]);
  }

  /// `bytes` are fewer than `packetSize` in the last packet of a clip that is cut short.
  [[gnu::always_inline]] PacketReader(ByteSpan bytes, uint32_t packetSize)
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
  // Error correction flags
  static constexpr uint8_t kErrorCorrectionPresent = 0x80;
  static constexpr uint8_t kOpaqueData = 0x10;
  // Length type flags
  static constexpr uint8_t kMultiplePayloads = 0x01;
  // Property flags: the stream number, the object number and the replicated data length must take a byte each.
  static constexpr uint8_t kByteFieldsMask = 0xF3;
  static constexpr uint8_t kByteFields = 0x51;
  // Payload flags
  static constexpr uint8_t kPayloadCountMask = 0x3F;

  // The size of a field whose two-bit length type lies at `shift`.
  static constexpr uint32_t fieldSize(uint8_t flags, unsigned shift) {
    const uint32_t type = flags >> shift & 3;
    return type == 3 ? 4 : type;
  }

  static constexpr bool takesFlags(uint8_t lengthTypes, uint8_t properties) {
    const uint32_t packetLengthSize = fieldSize(lengthTypes, 5);
    return (packetLengthSize == 0 || packetLengthSize == 2) && (properties & kByteFieldsMask) == kByteFields &&
           fieldSize(properties, 2) != 0;
  }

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

  bool operator==(const DataPosition&) const = default;
  bool operator<(const DataPosition& other) const {
    return std::tie(packet, payload, subPayload) < std::tie(other.packet, other.payload, other.subPayload);
  }
};

inline bool Payload::hasSoundSizes(bool isVideo) const {
  for (ByteReader in(data); !in.atEnd();) {
    const bool maySkip = isVideo && in.position() != 0;
    const uint8_t size = in.u8();
    if (size > data.size() || (size == 0 && !maySkip)) return false;
    in.skip(size);
  }
  return true;
}

// Every packet passes through these two once for each track. Inlined, the reader stays in registers.
[[gnu::always_inline]] inline bool PacketReader::WMCDecParsePacketHeader() {
  uint8_t lengthTypes = m_in.u8();
  if ((lengthTypes & kErrorCorrectionPresent) != 0) {
    if ((lengthTypes & kOpaqueData) != 0) return true;
    if (lengthTypes != kTwoCorrectionBytes) return false;
    m_in.skip(2);
    lengthTypes = m_in.u8();
  }
  const uint8_t properties = m_in.u8();
  if (!takesFlags(lengthTypes, properties)) return false;
  m_offsetFieldSize = fieldSize(properties, 2);

  const uint64_t packetLength = m_in.le(fieldSize(lengthTypes, 5));
  m_sequence = static_cast<uint32_t>(m_in.le(fieldSize(lengthTypes, 1)));
  const uint64_t padding = m_in.le(fieldSize(lengthTypes, 3));
  m_dataEnd = saturatingSub(packetLength != 0 ? packetLength : m_packetSize, padding);
  m_in.skip(4);  // send time
  m_duration = m_in.le16();

  uint32_t count = 1;
  if ((lengthTypes & kMultiplePayloads) != 0) {
    const uint8_t payloadFlags = m_in.u8();
    count = payloadFlags & kPayloadCountMask;
    m_lengthFieldSize = fieldSize(payloadFlags, 6);
    if (m_lengthFieldSize != 1 && m_lengthFieldSize != 2) return false;
  }
  if (m_in.ok()) m_payloadCount = count;
  return hasPayloads();
}

[[gnu::always_inline]] inline bool PacketReader::WMCDecParsePayloadHeader(Payload& payload) {
  if (m_payloadsRead == m_payloadCount) return false;
  const uint8_t stream = m_in.u8();
  payload.streamNumber = stream & kStreamNumberMask;
  payload.bIsKeyFrame = stream != payload.streamNumber;
  payload.objectNumber = m_in.u8();
  payload.objectOffset = static_cast<uint32_t>(m_offsetFieldSize == 4 ? m_in.le32() : m_in.le(m_offsetFieldSize));
  payload.replicated = m_in.bytes(m_in.u8());
  ByteReader replicated(payload.replicated);
  payload.objectSize = replicated.le32();
  payload.msObjectPres = payload.isCompressed() ? std::exchange(payload.objectOffset, 0) : replicated.le32();

  if (m_lengthFieldSize != 0) {
    payload.data = m_in.bytes(m_lengthFieldSize == 2 ? m_in.le16() : m_in.u8());
  } else if (m_in.position() <= m_dataEnd) {
    payload.data = m_in.bytes(m_dataEnd - m_in.position());
  } else {
    m_in.fail();
  }
  const bool crowdsOutTheRest = m_in.position() == m_packetSize && m_payloadsRead + 1 != m_payloadCount;
  if (!m_in.ok() || crowdsOutTheRest) return false;
  ++m_payloadsRead;
  return true;
}

}  // namespace sarn::asf
