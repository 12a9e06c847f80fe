/*
 * Reads one data packet, first its header and then its payloads one at a time. The header settles
 * the width of the offset and length fields, the end of the data and the number of payloads, and
 * the payload calls depend on all of these. Both share one reader, so payloads must be taken in
 * order, after the header.
 */
#include "asfpacket.h"

namespace sarn::asf {
namespace {

// Error correction flags
constexpr uint8_t kErrorCorrectionPresent = 0x80;
constexpr uint8_t kOpaqueData = 0x10;
constexpr uint8_t kTwoCorrectionBytes = kErrorCorrectionPresent | 2;
// Length type flags
constexpr uint8_t kMultiplePayloads = 0x01;
// Property flags: the stream number, the object number and the replicated data length must take a byte each.
constexpr uint8_t kByteFieldsMask = 0xF3;
// Two bits a field, each with type 1. The mask leaves out bits 2 and 3, the object offset's type:
// 0x5D passes, since 0x5D & 0xF3 is 0x51, and its offset takes four bytes.
constexpr uint8_t kByteFields = 0x51;
// Payload flags
constexpr uint8_t kPayloadCountMask = 0x3F;

// The size of a field whose two-bit length type lies at `shift`.
constexpr uint32_t fieldSize(uint8_t flags, unsigned shift) {
  // Types 0, 1 and 2 are their own size, and type 3 means four bytes.
  const uint32_t type = flags >> shift & 3;
  return type == 3 ? 4 : type;
}

}  // namespace

bool PacketReader::WMCDecParsePacketHeader() {
  uint8_t lengthTypes = m_in.u8();
  if ((lengthTypes & kErrorCorrectionPresent) != 0) {
    // Accepted without reading on, so no payload count is set here.
    if ((lengthTypes & kOpaqueData) != 0) return true;
    if (lengthTypes != kTwoCorrectionBytes) return false;
    m_in.skip(2);
    lengthTypes = m_in.u8();
  }
  const uint8_t properties = m_in.u8();
  const uint32_t packetLengthSize = fieldSize(lengthTypes, 5);
  m_offsetFieldSize = fieldSize(properties, 2);
  if (packetLengthSize != 0 && packetLengthSize != 2) return false;
  if ((properties & kByteFieldsMask) != kByteFields || m_offsetFieldSize == 0) return false;

  const uint64_t packetLength = m_in.le(packetLengthSize);
  m_sequence = static_cast<uint32_t>(m_in.le(fieldSize(lengthTypes, 1)));
  const uint64_t padding = m_in.le(fieldSize(lengthTypes, 3));
  // Counted from the start of the packet. Without a length of its own the packet has the clip's
  // size: 3200 bytes with 100 of padding end at 3100. Padding beyond the length gives 0, which a
  // lone payload then fails against.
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
  // Set only once the whole header has been read, so that a header cut short offers no payloads.
  if (m_in.ok()) m_payloadCount = count;
  return hasPayloads();
}

bool PacketReader::WMCDecParsePayloadHeader(Payload& payload) {
  if (m_payloadsRead == m_payloadCount) return false;
  const uint8_t stream = m_in.u8();
  payload.streamNumber = stream & kStreamNumberMask;
  payload.bIsKeyFrame = stream != payload.streamNumber;
  payload.objectNumber = m_in.u8();
  payload.objectOffset = static_cast<uint32_t>(m_offsetFieldSize == 4 ? m_in.le32() : m_in.le(m_offsetFieldSize));
  payload.replicated = m_in.bytes(m_in.u8());
  ByteReader replicated(payload.replicated);
  payload.objectSize = replicated.le32();
  // A compressed payload carries its presentation time in the offset field, so the value moves
  // over and the offset becomes 0.
  payload.msObjectPres = payload.isCompressed() ? std::exchange(payload.objectOffset, 0) : replicated.le32();

  if (m_lengthFieldSize != 0) {
    payload.data = m_in.bytes(m_lengthFieldSize == 2 ? m_in.le16() : m_in.u8());
  } else if (m_in.position() <= m_dataEnd) {
    payload.data = m_in.bytes(m_dataEnd - m_in.position());
  } else {
    m_in.fail();
  }
  // With three payloads declared, only the third may end at the packet's last byte.
  const bool crowdsOutTheRest = m_in.position() == m_packetSize && m_payloadsRead + 1 != m_payloadCount;
  if (!m_in.ok() || crowdsOutTheRest) return false;
  ++m_payloadsRead;
  return true;
}

}  // namespace sarn::asf
