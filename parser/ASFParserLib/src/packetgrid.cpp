#include "packetgrid.h"

#include <algorithm>

#include "asfguids.h"
#include "log.h"

namespace sarn::asf {
namespace {

bool beginsIndex(ByteSpan bytes) {
  ByteReader in(bytes);
  const Guid id = readGuid(in);
  return id == kSimpleIndexObject || id == kIndexObject;
}

}  // namespace

PacketGrid::PacketGrid(ClipReader& clip, const WMCDecoderContext& context) : m_clip(clip), m_info(context.tHeaderInfo) {
  for (const StreamInfo& stream : context.streams) m_streams.set(stream.wStreamNumber);
}

// Where the packet's place holds what does not begin as the clip's packets begin, or less than a packet.
ClipBytes PacketGrid::viewNear(uint64_t packet, uint64_t place, ClipBytes held) {
  if (m_heads == Heads::kUnknown) {
    if (held.bytes.empty()) return held;
    learnHowPacketsBegin();
    held = viewAt(place);
  }
  if (held.bytes.empty() || (!held && held.status != PARSER_ErrorEndOfFile)) return held;
  if ((m_info.isBroadcast() || !fitsItsPlace(held.bytes)) && beginsIndex(held.bytes)) {
    return {{}, PARSER_ErrorEndOfFile};
  }
  if (m_heads != Heads::kCorrected || fitsItsPlace(held.bytes)) return held;
  const auto found = find(place);
  if (!found) return found.error() == PARSER_ErrorEndOfFile ? viewAt(place) : ClipBytes{{}, found.error()};
  SARN_LOG(kLogHigh, "Packet %llu found at %llu, %lld bytes off its place", packet, *found,
           static_cast<long long>(*found) - static_cast<long long>(place));
  note(packet, *found);
  return viewAt(*found);
}

// Judged by the first packet: a clip whose first packet is damaged, or gone from a port, is read as if none had error
// correction.
void PacketGrid::learnHowPacketsBegin() {
  const ClipBytes first = m_clip.view(m_info.cbFirstPacketOffset, kPropertiesAt + 1);
  if (first.status == PARSER_ErrorDataUnderRun) return;
  if (!first) {
    m_heads = Heads::kPlain;
    return;
  }
  const bool isCorrected = PacketReader::beginsWithCorrection(first.bytes) && m_info.cbPacketSize > kPropertiesAt;
  m_heads = isCorrected ? Heads::kCorrected : Heads::kPlain;
  m_properties = first.bytes[kPropertiesAt];
}

// The first packet that confirms itself in (place - packet size, place + packet size), place aside: where a range is
// missing in front of a place, the packet that holds it begins less than a packet before it. The rest of the packet
// whose end is missing may be searched too; the packet behind a candidate keeps it from passing for one.
Result<uint64_t> PacketGrid::find(uint64_t place) {
  const uint32_t size = m_info.cbPacketSize;
  const uint64_t end = saturatingAdd(place, size);
  for (uint64_t offset = std::max(saturatingSub(place, size - 1), m_info.cbFirstPacketOffset); offset < end;) {
    const ClipBytes held = m_clip.viewAtLeast(offset, 1);
    if (held.bytes.empty()) return held.error();
    const ByteSpan span = slice(held.bytes, 0, end - offset);
    const size_t at = findByte(span, PacketReader::kTwoCorrectionBytes);
    if (at >= span.size()) {
      offset += span.size();
      continue;
    }
    const uint64_t candidate = offset + at;
    offset = candidate + 1;
    if (candidate == place) continue;
    const PARSER_ERRORTYPE error = confirm(candidate);
    if (error == PARSER_ErrorNone) return candidate;
    if (error != PARSER_ErrorEndOfFile) return error;
  }
  return PARSER_ErrorEndOfFile;
}

// PARSER_ErrorNone when a packet begins there: its header and its payloads parse, the payloads are of the clip's
// streams, and the packet behind it fits its place or the data ends there. PARSER_ErrorEndOfFile when none does.
PARSER_ERRORTYPE PacketGrid::confirm(uint64_t offset) {
  const ClipBytes held = viewAt(offset);
  if (!held && held.status != PARSER_ErrorEndOfFile) return held.status;
  PacketReader reader(held.bytes, m_info.cbPacketSize);
  if (reader.refused() || !reader.hasPayloads()) return PARSER_ErrorEndOfFile;
  for (Payload payload; reader.WMCDecParsePayloadHeader(payload);) {
    if (!m_streams.test(payload.streamNumber)) return PARSER_ErrorEndOfFile;
  }
  if (reader.damaged()) return PARSER_ErrorEndOfFile;

  const uint64_t next = offset + m_info.cbPacketSize;
  const bool isLast = !m_info.isBroadcast() && next >= m_info.packetOffset(m_info.dwPacketCount);
  if (isLast || !m_clip.contains(next, 1)) return PARSER_ErrorNone;
  const ClipBytes behind = viewAt(next);
  if (!behind && behind.status != PARSER_ErrorEndOfFile) return behind.status;
  if (behind.bytes.empty() || beginsIndex(behind.bytes) || fitsItsPlace(behind.bytes)) return PARSER_ErrorNone;
  return PARSER_ErrorEndOfFile;
}

// The packets behind it follow it, until they show otherwise. Once the shifts are many, the earliest are forgotten:
// their packets are then found again as they are met.
void PacketGrid::note(uint64_t packet, uint64_t offset) {
  while (m_shiftCount != 0 && m_shifts[m_shiftCount - 1].packet >= packet) --m_shiftCount;
  if (m_shiftCount == m_shifts.size()) {
    std::shift_left(m_shifts.begin(), m_shifts.end(), 1);
    --m_shiftCount;
  }
  m_shifts[m_shiftCount++] = {packet, static_cast<int64_t>(offset) - static_cast<int64_t>(m_info.packetOffset(packet))};
}

}  // namespace sarn::asf
