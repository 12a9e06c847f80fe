#include "wmfseek.h"

#include <algorithm>

#include "log.h"

namespace sarn::asf {
namespace {

constexpr uint32_t kPollMs = 500;
// The estimate is refined until a walk from it is short.
constexpr int kMostProbes = 12;
constexpr uint64_t kNearPackets = 4;

// Calls `visit` for each unit of the stream that begins in the packet and has a time.
void forEachUnitStart(PacketReader& reader, uint64_t packet, const StreamInfo& stream, auto visit) {
  Payload payload;
  for (uint32_t index = 0; reader.WMCDecParsePayloadHeader(payload); ++index) {
    if (payload.streamNumber != stream.wStreamNumber || payload.objectOffset != 0 || !payload.isTimed()) continue;
    if (!payload.isCompressed()) {
      visit(UnitStart{{packet, index}, payload.msObjectPres, payload.bIsKeyFrame});
      continue;
    }
    payload.forEachSubPayload(stream.isVideo(), [&](uint32_t subIndex, uint64_t time, ByteSpan /*bytes*/) {
      visit(UnitStart{{packet, index, subIndex}, time, payload.bIsKeyFrame});
    });
  }
}

}  // namespace

// The nearest unit in that direction that `wanted` accepts. The packet given is the first to be examined. As on the
// sample road, a refused packet holds no unit, and a damaged one only those in front of the damage.
Result<UnitStart> PacketSearch::walk(uint64_t packet, Direction direction, auto wanted) {
  for (; packet < m_info.dwPacketCount; packet = direction == kForward ? packet + 1 : packet - 1) {
    const ClipBytes held = viewPacket(packet);
    SARN_TRY(held);
    m_lastPacketWalked = packet;
    PacketReader reader(held.bytes, m_info.cbPacketSize);
    std::optional<UnitStart> found;
    forEachUnitStart(reader, packet, m_stream, [&](const UnitStart& unit) {
      if (wanted(unit) && (!found || direction == kBackward)) found = unit;
    });
    if (found) return *found;
    if (direction == kBackward && packet == 0) break;
  }
  return PARSER_ErrorEndOfFile;
}

Result<UnitStart> PacketSearch::firstFrom(uint64_t time, bool keyFramesOnly) {
  const auto earlier = walk(estimatePacket(time), kBackward, [&](const UnitStart& unit) { return unit.time < time; });
  if (earlier.error() != PARSER_ErrorEndOfFile) SARN_TRY(earlier);
  return walk(earlier ? earlier->position.packet : 0, kForward,
              [&](const UnitStart& unit) { return unit.time >= time && (unit.bIsKeyFrame || !keyFramesOnly); });
}

Result<Landing> PacketSearch::WMCDecSeek(uint64_t timeMs) {
  const uint64_t time = timeMs + m_info.msPreroll;
  const auto next = firstFrom(time, false);
  if (next.error() != PARSER_ErrorEndOfFile) SARN_TRY(next);
  // Each object of a compressed payload counts as a unit of its own.
  const auto before = walk(m_lastPacketWalked, kBackward, [&](const UnitStart& unit) { return unit.time < time; });
  if (before.error() != PARSER_ErrorEndOfFile) SARN_TRY(before);
  // A stream whose payloads bear no times can only be played from its start.
  if (!next && !before) return Landing{};
  SARN_TRY(next);
  const bool opensItsPacket = before && next->time == time && before->position.packet != next->position.packet;
  return Landing{next->position, before && !opensItsPacket ? before->time : next->time};
}

Result<Landing> PacketSearch::WMCDecSeek(const UnitStart& keyFrame) {
  const auto before =
      walk(keyFrame.position.packet, kBackward, [&](const UnitStart& unit) { return unit.time < keyFrame.time; });
  if (before.error() == PARSER_ErrorEndOfFile) {
    SARN_LOG(kLogLow, "WMCDecSeek-index is not available seeking to first video frame!!");
    return Landing{};
  }
  if (!before) {
    SARN_LOG(kLogHigh, "WMCDecGetPreviousFrameTime failed,returning ERROR from WMCDecSeek-index is not available!!");
    return before.error();
  }
  SARN_LOG(kLogLow, "WMCDecSeek Located frame < u64TimeRequest when index is not available %llu dwPacketToGo %u",
           keyFrame.time, static_cast<uint32_t>(before->position.packet));
  SARN_LOG(kLogHigh, "WMCDecGetPreviousFrameTime located TS %llu < requested time %llu", before->time, keyFrame.time);
  return Landing{keyFrame.position, keyFrame.time};
}

Result<UnitStart> PacketSearch::WMCDecGetNextIFrameTime(uint64_t timeMs) {
  const auto found = firstFrom(timeMs + m_info.msPreroll + 1, true);
  if (found) {
    SARN_LOG(kLogHigh, "Setting bGotCorrectVideoIdKeyFrame to TRUE_WMC");
  } else {
    SARN_LOG(kLogFatal, "WMCDecGetNextIFrameTime seek failed..");
  }
  return found;
}

Result<UnitStart> PacketSearch::WMCDecGetPreviousIFrameTime(uint64_t timeMs) {
  const uint64_t time = timeMs + m_info.msPreroll;
  const auto later = firstFrom(time + 1, false);
  if (later.error() != PARSER_ErrorEndOfFile) SARN_TRY(later);
  auto found =
      walk(m_lastPacketWalked, kBackward, [&](const UnitStart& unit) { return unit.bIsKeyFrame && unit.time <= time; });
  if (found.error() == PARSER_ErrorEndOfFile) {
    found = walk(0, kForward, [](const UnitStart& unit) { return unit.bIsKeyFrame; });
  }
  if (found) {
    SARN_LOG(kLogHigh, "WMCDecGetPreviousIFrameTime bGotCorrectVideoIdKeyFrame is TRUE_WMC, *pu64TimeReturn = %llu",
             m_info.withoutPreroll(found->time));
  } else {
    SARN_LOG(kLogFatal, "WMCDecGetPreviousFrameTime failed..");
  }
  return found;
}

// A packet near the time, among those that have arrived. It decides only how far the walks have to go.
uint64_t PacketSearch::estimatePacket(uint64_t time) {
  struct Point {
    uint64_t packet;
    uint64_t time;
  };
  const uint64_t arrived = saturatingSub(m_clip.availability().offset, m_info.cbFirstPacketOffset);
  const uint64_t lastArrived = saturatingSub(arrived / m_info.cbPacketSize, 1);
  Point low{0, m_info.msPreroll};
  Point high{saturatingSub(m_info.dwPacketCount, 1), std::max(m_info.msDuration, time)};
  uint64_t packet = 0;
  for (int probe = 0; probe < kMostProbes; ++probe) {
    const uint64_t share = rescale(time - low.time, high.packet - low.packet, high.time - low.time);
    const uint64_t before = std::exchange(packet, std::min(low.packet + share, lastArrived));
    if (std::max(packet, before) - std::min(packet, before) <= kNearPackets) break;
    const auto there = timeOfPacket(packet);
    if (!there) break;
    (*there <= time ? low : high) = {packet, *there};
  }
  return packet;
}

std::optional<uint64_t> PacketSearch::timeOfPacket(uint64_t packet) {
  const ClipBytes held = m_clip.view(m_info.packetOffset(packet), m_info.cbPacketSize);
  PacketReader reader(held.bytes, m_info.cbPacketSize);
  for (Payload payload; reader.WMCDecParsePayloadHeader(payload);) {
    if (payload.isTimed()) return payload.msObjectPres;
  }
  return std::nullopt;
}

ClipBytes PacketSearch::viewPacket(uint64_t packet) {
  const uint64_t offset = m_info.packetOffset(packet);
  if (m_clip.port() != nullptr && !waitForData(*m_clip.port(), offset)) return {{}, PARSER_ErrorSeekFail};
  return m_clip.viewUpTo(offset, m_info.cbPacketSize);
}

// False when the packet is gone for good or the source is closing. Otherwise the read tells what is there.
bool PacketSearch::waitForData(video::iStreamPort& port, uint64_t offset) {
  const uint32_t size = m_info.cbPacketSize;
  while (true) {
    int64_t available = 0;
    int64_t start = 0;
    bool ended = false;
    if (port.GetAvailableOffset(&available, &ended) != video::iStreamPort::kSuccess) {
      SARN_LOG(kLogFatal, "GetAvailableOffset failed...");
      return true;
    }
    if (port.GetStartOffset(&start) != video::iStreamPort::kSuccess) {
      SARN_LOG(kLogFatal, "GetStartOffset failed...");
      return true;
    }
    const bool isGone = offset < saturate<uint64_t>(start);
    if (!isGone && fitsWithin(offset, size, saturate<uint64_t>(available))) {
      SARN_LOG(kLogLow,
               "FileGetData m_bHandleSeekUnderRun true, data is now available nOffset %llu nstartoffset %llu "
               "navailoffset %llu nNumBytesRequest %u",
               offset, start, available, size);
      return true;
    }
    if (ended || saturate<uint64_t>(available) >= m_clip.size()) {
      SARN_LOG(kLogError, "FileGetData EOF reached, available nOffset %llu requested offset %lld nNumBytesRequest %u, ",
               start, offset, size);
      return !isGone;
    }
    if (!m_clip.wait(kPollMs)) return false;
    SARN_LOG(kLogLow,
             "%sFileGetData m_bHandleSeekUnderRun, data not available nOffset %llu nstartoffset %lld navailoffset %lld "
             "nNumBytesRequest %u, polling",
             isGone ? "Else " : "", offset, start, available, size);
  }
}

}  // namespace sarn::asf
