// Where the data packets lie.
#pragma once

#include <array>
#include <bitset>

#include "asfpacket.h"
#include "clipreader.h"

namespace sarn::asf {

/// Data packets follow one another at the packet size. A range that a damaged copy lacks moves those behind it off
/// that grid, and bytes written over a header hide its packet. Where a packet's place holds none, it is looked for
/// within a packet's size of there by its header, and the shift that it shows holds for the packets behind it.
/// This works for clips whose packets begin with error correction, as nearly all do: in the others a packet has too
/// little of its own to be told from other bytes.
class PacketGrid {
 public:
  PacketGrid(ClipReader& clip, const WMCDecoderContext& context);

  ClipReader& clip() const { return m_clip; }

  /// The packet's bytes: the packet size of them, or fewer where the clip ends inside it. What is at its place when
  /// no packet is found near there, and PARSER_ErrorEndOfFile where an index object follows the data.
  [[gnu::always_inline]] ClipBytes view(uint64_t packet) {
    const uint64_t place = offsetOf(packet);
    const ClipBytes held = m_clip.viewAtLeast(place, m_info.cbPacketSize);
    // What leaves is made anew from the span. A copy of the reader's result, loaded whole just after its fields were
    // stored, would stall the processor on every packet.
    const ByteSpan bytes = slice(held.bytes, 0, m_info.cbPacketSize);
    if (held && (m_heads == Heads::kPlain ? !m_info.isBroadcast() : isLikeTheFirst(bytes))) return {bytes};
    return viewNear(packet, place, {bytes, held.status});
  }
  /// Where it lies, as far as is known.
  uint64_t offsetOf(uint64_t packet) const {
    if (m_shiftCount == 0) return m_info.packetOffset(packet);
    int64_t shift = 0;
    for (const Shift& one : std::span(m_shifts).first(m_shiftCount)) {
      if (one.packet > packet) break;
      shift = one.bytes;
    }
    return static_cast<uint64_t>(static_cast<int64_t>(m_info.packetOffset(packet)) + shift);
  }

 private:
  struct Shift {
    uint64_t packet = 0;  // the first packet to which it applies
    int64_t bytes = 0;
  };
  static constexpr size_t kMostShifts = 16;
  static constexpr size_t kPropertiesAt = 4;  // behind error correction

  [[gnu::cold]] ClipBytes viewNear(uint64_t packet, uint64_t place, ClipBytes held);
  void learnHowPacketsBegin();
  /// The quick test: `bytes` hold a whole packet.
  bool isLikeTheFirst(ByteSpan bytes) const {
    return m_heads == Heads::kCorrected && bytes[0] == PacketReader::kTwoCorrectionBytes &&
           bytes[kPropertiesAt] == m_properties;
  }
  bool fitsItsPlace(ByteSpan bytes) const {
    const bool leadsRight = m_heads != Heads::kCorrected || PacketReader::beginsWithCorrection(bytes);
    return leadsRight && !PacketReader(bytes, m_info.cbPacketSize).refused();
  }
  Result<uint64_t> find(uint64_t place);
  PARSER_ERRORTYPE confirm(uint64_t offset);
  void note(uint64_t packet, uint64_t offset);
  ClipBytes viewAt(uint64_t offset) {
    ClipBytes held = m_clip.viewAtLeast(offset, m_info.cbPacketSize);
    held.bytes = slice(held.bytes, 0, m_info.cbPacketSize);
    return held;
  }

  ClipReader& m_clip;
  const HeaderInfo& m_info;
  std::bitset<kStreamNumberMask + 1> m_streams;
  /// How the first packet begins. Without error correction, packets are taken where they should be.
  enum class Heads : uint8_t { kUnknown, kPlain, kCorrected };
  Heads m_heads = Heads::kUnknown;
  uint8_t m_properties = 0;  // the first packet's property flags, which the others repeat
  std::array<Shift, kMostShifts> m_shifts;
  size_t m_shiftCount = 0;
};

}  // namespace sarn::asf
