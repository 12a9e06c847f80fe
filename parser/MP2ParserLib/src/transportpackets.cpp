/*
 * Turns transport packet bytes into a descriptive record and keeps a walk over a clip aligned to
 * packet boundaries. The parser works on one packet's bytes and keeps no state. The grid functions
 * share the caller's walk position: one moves it forward to bytes that are in step, the other
 * moves it past data that a live port has already dropped.
 */
#include "log.h"
#include "mp2packets.h"

namespace sarn::mp2 {
namespace {

void parseAdaptationField(ByteSpan field, TransportPacket& packet) {
  constexpr uint64_t kPcrTicksPerMicrosecond = 27;
  ByteReader in(field);
  const uint8_t flags = in.u8();
  packet.discontinuity = (flags & 0x80) != 0;
  packet.randomAccess = (flags & 0x40) != 0;
  if ((flags & 0x10) == 0) return;
  const uint64_t pcr = in.be(6);
  // The upper 33 of the 48 bits count at 90 kHz and the lowest 9 at 27 MHz: a base of 90000 gives
  // 27000000 ticks, or 1000000 microseconds. A field cut short leaves pcrUs unset.
  if (in.ok()) packet.pcrUs = ((pcr >> 15) * 300 + (pcr & 0x1FF)) / kPcrTicksPerMicrosecond;
}

}  // namespace

TransportPacket parseTransportStreamPacket(ByteSpan bytes, uint64_t offset) {
  const TransportHeader header(bytes);
  ByteReader in(bytes, TransportHeader::kSize);
  TransportPacket packet{
      .offset = offset,
      .pid = header.pid(),
      .counter = header.counter(),
      .unitStart = header.unitStart(),
      .hasPayload = header.hasPayload(),
  };
  if (header.hasAdaptation()) {
    const uint8_t length = in.u8();
    parseAdaptationField(in.bytes(length), packet);
    if (packet.hasPayload && in.atEnd()) {
      SARN_LOG(kLogError, "adaption_field_length %d > TS_ADPT_PLYD_MAX_LEN, NON STANDARD value", length);
    } else if (!in.ok()) {
      SARN_LOG(kLogError, "adaption_field_length %d > TS_ADPT_NOPLYD_MAX_LEN, NON STANDARD value", length);
    }
  }
  packet.unreadable = header.scrambled() || !in.ok();
  if (packet.hasPayload && !packet.unreadable) packet.payload = in.rest();
  return packet;
}

// Finds three sync bytes in step, or as many as the clip still has room for, and gives the bytes from the first on.
ClipBytes PacketGrid::resync(WalkPosition& at, uint64_t limit) {
  while (at.offset < limit) {
    const ClipBytes window = m_clip.viewAtLeast(at.offset, 2 * m_stride + 1);
    if (!window && (window.error() != PARSER_ErrorEndOfFile || window.bytes.size() < kTransportPacketSize)) {
      return window;
    }
    // Positions past the window count as in step, so the last packets of a clip still match.
    const auto inStep = [&](size_t index) {
      return index >= window.bytes.size() || window.bytes[index] == kTransportSync;
    };
    at.synced = inStep(0) && inStep(m_stride) && inStep(2 * size_t{m_stride});
    if (at.synced) return {window.bytes};
    // Searching from index 1 makes each failed try advance by at least one byte.
    const size_t step = std::min(findByte(window.bytes, kTransportSync, 1), window.bytes.size());
    at.offset += step;
    at.skipped += step;
  }
  return {{}, PARSER_ErrorEndOfFile};
}

// A live port holds only its latest bytes. Any other error stands.
PARSER_ERRORTYPE PacketGrid::skipDroppedData(WalkPosition& at, PARSER_ERRORTYPE error) {
  if (error != PARSER_ErrorReadFail || !m_clip.overflowed()) return error;
  SARN_LOG(kLogMedium, "GetBufferLowerBound querying IStreamPort");
  int64_t lowest = 0;
  bool flag = false;
  if (m_clip.port()->GetBufferLowerBound(&lowest, &flag) != 0 || std::cmp_less_equal(lowest, at.offset)) return error;
  // Whole strides keep the packet alignment: from offset 1000 with a lower bound of 1500 and a
  // stride of 188, 500 rounds up to 564, giving 1564.
  const uint64_t next = at.offset + roundUp(static_cast<uint64_t>(lowest) - at.offset, m_stride);
  SARN_LOG(kLogError,
           "isSamePayload data overwritten,        increase m_ncurroffset %llu to next TS Pkt lowerBoundOffset %llu",
           at.offset, next);
  at.offset = next;
  return PARSER_ErrorNone;
}

}  // namespace sarn::mp2
