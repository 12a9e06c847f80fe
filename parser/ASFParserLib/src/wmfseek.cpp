#include "wmfseek.h"

#include <algorithm>

#include "log.h"

namespace sarn::asf {
namespace {

// The estimate is refined until a walk from it is short.
constexpr int kMostProbes = 12;
constexpr uint64_t kNearPackets = 4;

uint64_t ticksOf(uint64_t ms) { return saturatingMul(ms, kTicksPerMillisecond); }

}  // namespace

// Calls `visit` for each unit of the stream that begins in the packet and has a time within the clip. Damage can stamp
// a unit with any time, which reading hands on as it is, but a unit past the clip's end is no place to seek by.
void PacketSearch::forEachUnitStart(PacketReader& reader, uint64_t packet, auto visit) const {
  const auto visitTimed = [&](const UnitStart& unit) {
    if (unit.time <= m_info.msDuration) visit(unit);
  };
  Payload payload;
  for (uint32_t index = 0; reader.WMCDecParsePayloadHeader(payload); ++index) {
    if (payload.streamNumber != m_stream.wStreamNumber || payload.objectOffset != 0 || !payload.isTimed()) continue;
    if (!payload.isCompressed()) {
      visitTimed(UnitStart{
          {packet, index}, payload.msObjectPres, payload.bIsKeyFrame, payload.objectNumber, payload.objectSize});
      continue;
    }
    payload.forEachSubPayload(m_stream.isVideo(), [&](uint32_t subIndex, uint64_t time, ByteSpan /*bytes*/) {
      visitTimed(UnitStart{{packet, index, subIndex}, time, payload.bIsKeyFrame});
    });
  }
}

// The nearest unit in that direction that `wanted` accepts. The packet given is the first to be examined. As on the
// sample road, a refused packet holds no unit, and a damaged one only those in front of the damage.
// Going forward, a key frame stamped before one that the walk has met is damaged, and counts as no key frame.
Result<UnitStart> PacketSearch::walk(uint64_t packet, Direction direction, auto wanted, bool overFragments) {
  uint64_t step = 1;
  std::optional<uint64_t> lastKeyFrame;
  for (; packet < m_info.dwPacketCount; packet = direction == kForward ? packet + step : packet - step) {
    const ClipBytes held = viewPacket(packet);
    SARN_TRY(held);
    m_lastPacketWalked = packet;
    PacketReader reader(held.bytes, m_info.cbPacketSize);
    std::optional<UnitStart> found;
    forEachUnitStart(reader, packet, [&](UnitStart unit) {
      if (direction == kForward && unit.bIsKeyFrame) {
        unit.bIsKeyFrame = !lastKeyFrame || unit.time >= *lastKeyFrame;
        if (unit.bIsKeyFrame) lastKeyFrame = unit.time;
      }
      if (wanted(unit) && (!found || direction == kBackward)) found = unit;
    });
    if (found) return *found;
    if (direction == kBackward && packet == 0) break;
    if (overFragments && direction == kForward) step = packetsAheadOfFragment(held.bytes);
    if (overFragments && direction == kBackward) step = std::min(packet, packetsBehindFragment(held.bytes));
  }
  return PARSER_ErrorEndOfFile;
}

// A stream sends the fragments of a frame in order and one frame after another. So when a packet's first payload of
// the stream is a fragment at some offset into its frame, the packets just before it that could hold no more than that
// many bytes hold nothing else of the stream.
uint64_t PacketSearch::packetsBehindFragment(ByteSpan packet) const {
  PacketReader reader(packet, m_info.cbPacketSize);
  for (Payload payload; reader.WMCDecParsePayloadHeader(payload);) {
    if (payload.streamNumber == m_stream.wStreamNumber) return packetsFor(payload.objectOffset);
  }
  return 1;
}

// The same the other way: the packets just after one whose last payload of the stream leaves its frame unfinished.
uint64_t PacketSearch::packetsAheadOfFragment(ByteSpan packet) const {
  PacketReader reader(packet, m_info.cbPacketSize);
  uint64_t left = 0;
  for (Payload payload; reader.WMCDecParsePayloadHeader(payload);) {
    if (payload.streamNumber != m_stream.wStreamNumber) continue;
    const uint64_t reached = uint64_t{payload.objectOffset} + payload.data.size();
    left = payload.isCompressed() ? 0 : saturatingSub(payload.objectSize, reached);
  }
  return packetsFor(left);
}

uint64_t PacketSearch::packetsFor(uint64_t bytes) const {
  return std::max<uint64_t>(1, (bytes + m_info.cbPacketSize - 1) / m_info.cbPacketSize);
}

// The walk forward passes every packet from one that holds a unit before the time, so the last unit before the time
// that it meets is the one that a walk back from where it ends would find.
Result<UnitStart> PacketSearch::firstFrom(uint64_t time, bool keyFramesOnly, std::optional<UnitStart>* lastBefore) {
  const auto earlier = walk(estimatePacket(time), kBackward, [&](const UnitStart& unit) { return unit.time < time; });
  if (earlier.error() != PARSER_ErrorEndOfFile) SARN_TRY(earlier);
  return walk(earlier ? earlier->position.packet : 0, kForward, [&](const UnitStart& unit) {
    if (lastBefore != nullptr && unit.time < time) *lastBefore = unit;
    return unit.time >= time && (unit.bIsKeyFrame || !keyFramesOnly);
  });
}

Result<Landing> PacketSearch::WMCDecSeek(uint64_t timeMs) {
  const uint64_t time = timeMs + m_info.msPreroll;
  // Each object of a compressed payload counts as a unit of its own.
  std::optional<UnitStart> before;
  const auto next = firstFrom(time, false, &before);
  if (next.error() != PARSER_ErrorEndOfFile) SARN_TRY(next);
  // A stream whose payloads bear no times can only be played from its start.
  if (!next && !before) return Landing{};
  SARN_TRY(next);
  const bool opensItsPacket = before && next->time == time && before->position.packet != next->position.packet;
  return Landing{next->position, before && !opensItsPacket ? before->time : next->time};
}

Result<Landing> PacketSearch::WMCDecSeek(const UnitStart& keyFrame) {
  const bool isKnown = m_unitBefore && m_unitBefore->first == keyFrame.position;
  const auto before = isKnown
                          ? Result<UnitStart>(m_unitBefore->second)
                          : walk(
                                keyFrame.position.packet, kBackward,
                                [&](const UnitStart& unit) { return unit.time < keyFrame.time; }, m_index != nullptr);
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
  const uint64_t time = timeMs + m_info.msPreroll;
  const std::optional<UnitStart> indexed = nextKeyFrameByIndex(time);
  const auto found = indexed ? Result<UnitStart>(*indexed) : firstFrom(time, true);
  if (found) {
    SARN_LOG(kLogHigh, "Setting bGotCorrectVideoIdKeyFrame to TRUE_WMC");
  } else {
    SARN_LOG(kLogFatal, "WMCDecGetNextIFrameTime seek failed..");
  }
  return found;
}

Result<UnitStart> PacketSearch::WMCDecGetPreviousIFrameTime(uint64_t timeMs) {
  const uint64_t time = timeMs + m_info.msPreroll;
  if (const std::optional<UnitStart> indexed = previousKeyFrameByIndex(time)) {
    SARN_LOG(kLogHigh, "WMCDecGetPreviousIFrameTime bGotCorrectVideoIdKeyFrame is TRUE_WMC, *pu64TimeReturn = %llu",
             m_info.withoutPreroll(indexed->time));
    return *indexed;
  }
  const auto later = firstFrom(time + 1, false);
  if (later.error() != PARSER_ErrorEndOfFile) SARN_TRY(later);
  auto found = lastKeyFrameFrom(m_lastPacketWalked, time);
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

// The last key frame at or before the time that begins in the packet or before it. One stamped before the key frame
// that precedes it in the stream is damaged, and is passed over.
Result<UnitStart> PacketSearch::lastKeyFrameFrom(uint64_t packet, uint64_t time) {
  auto found = walk(packet, kBackward, [&](const UnitStart& unit) { return unit.bIsKeyFrame && unit.time <= time; });
  while (found) {
    const auto previous = keyFrameBefore(found->position);
    if (previous.error() != PARSER_ErrorEndOfFile) SARN_TRY(previous);
    if (!previous || previous->time <= found->time) return found;
    SARN_LOG(kLogHigh, "Key frame of TS %llu, before that of the one before it, TS %llu, passed over", found->time,
             previous->time);
    found = previous->time <= time ? previous : keyFrameBefore(previous->position, time);
  }
  return found;
}

Result<UnitStart> PacketSearch::keyFrameBefore(const DataPosition& position, uint64_t atMost) {
  return walk(position.packet, kBackward, [&](const UnitStart& unit) {
    return unit.bIsKeyFrame && unit.time <= atMost && unit.position < position;
  });
}

// A clip cut short, as a download or a copy that broke off leaves it, may end inside the frame; reading drops what the
// clip holds of it, and a seek that landed there would give nothing. A clip that holds all of its packets is not read
// for that.
Result<UnitStart> PacketSearch::lastWholeKeyFrame(const UnitStart& keyFrame) {
  const bool isCut = m_clip.hasKnownSize() && m_clip.size() < m_packets.offsetOf(m_info.dwPacketCount);
  UnitStart found = keyFrame;
  while (isCut) {
    const Result<bool> whole = isWhole(found);
    SARN_TRY(whole);
    if (*whole) return found;
    SARN_LOG(kLogHigh, "Key frame of TS %llu is not whole, the one before it is taken", found.time);
    const auto before = keyFrameBefore(found.position);
    SARN_TRY(before);
    found = *before;
  }
  return found;
}

// Whether the clip holds all the fragments of the unit's object. They follow in the packets behind the first, among
// those of other streams, up to where the stream's next object begins.
Result<bool> PacketSearch::isWhole(const UnitStart& unit) {
  uint64_t received = 0;
  for (uint64_t packet = unit.position.packet; received < unit.objectSize; ++packet) {
    if (packet >= m_info.dwPacketCount) return false;
    const ClipBytes held = viewPacket(packet);
    if (held.error() == PARSER_ErrorEndOfFile) return false;
    SARN_TRY(held);
    PacketReader reader(held.bytes, m_info.cbPacketSize);
    Payload payload;
    for (uint32_t index = 0; reader.WMCDecParsePayloadHeader(payload); ++index) {
      if (payload.streamNumber != m_stream.wStreamNumber ||
          (packet == unit.position.packet && index < unit.position.payload)) {
        continue;
      }
      if (payload.objectNumber != unit.objectNumber) return false;
      received += payload.data.size();
      if (received >= unit.objectSize) return true;
    }
    if (reader.damaged()) return false;
  }
  return true;
}

// The index names the packets of key frames but leaves out those that share an interval with a later one, so a walk
// still finds the frame. It starts where the index leaves no room for another, and finds what a walk from the
// estimate finds: nothing is taken from an index that the key frames it names do not bear out.
// Where key frames come more often than the entries, the walks from the estimate are as short: they end at the
// nearest key frame, which the index may leave out.
std::optional<UnitStart> PacketSearch::nextKeyFrameByIndex(uint64_t time) {
  if (m_index == nullptr || !m_index->hasSparseKeyFrames()) return std::nullopt;
  const auto found = nextKeyFrameByIndex(time, 0);
  return found || m_info.msPreroll == 0 ? found : nextKeyFrameByIndex(time, m_info.msPreroll);
}

std::optional<UnitStart> PacketSearch::previousKeyFrameByIndex(uint64_t time) {
  if (m_index == nullptr || !m_index->hasSparseKeyFrames()) return std::nullopt;
  const auto found = previousKeyFrameByIndex(time, 0);
  return found || m_info.msPreroll == 0 ? found : previousKeyFrameByIndex(time, m_info.msPreroll);
}

std::optional<UnitStart> PacketSearch::nextKeyFrameByIndex(uint64_t time, IndexOffset offset) {
  const uint64_t ticks = ticksOf(time);
  const uint64_t start = ticksOf(offset);
  size_t entry = ticks <= start ? 0 : (ticks - start - 1) / m_index->interval() + 1;
  if (entry >= m_index->size()) return std::nullopt;
  // A key frame that this entry names before the time comes before it. A packet that an earlier entry names too holds
  // the key frames of each interval up to this one, when it is large enough to hold several.
  std::optional<UnitStart> keyFrame;
  if (m_index->runStart(entry) == entry) {
    keyFrame = lastKeyFrameIn(m_index->packetAt(entry), UINT64_MAX);
    if (!keyFrame || !fitsItsRun(*keyFrame, entry, offset)) return std::nullopt;
  } else {
    const auto later = firstKeyFrameIn(m_index->packetAt(entry), time);
    if (!later && later.error() != PARSER_ErrorEndOfFile) return std::nullopt;
    if (later) keyFrame = *later;
  }
  if (!keyFrame || keyFrame->time < time) {
    entry = m_index->nextRun(entry);
    if (entry >= m_index->size()) return std::nullopt;
    keyFrame = lastKeyFrameIn(m_index->packetAt(entry), UINT64_MAX);
    if (!keyFrame || !fitsItsRun(*keyFrame, entry, offset) || keyFrame->time < time) return std::nullopt;
  }
  // Another key frame at or after the time could only begin in this one's interval. On the way the walk meets what the
  // landing's own walk back from the key frame would find.
  std::optional<UnitStart> beforeIt;
  const auto before = walk(
      keyFrame->position.packet, kBackward,
      [&](const UnitStart& unit) {
        if (unit.time < keyFrame->time && (!beforeIt || beforeIt->position.packet == unit.position.packet)) {
          beforeIt = unit;
        }
        return unit.time < time || (entry != 0 && ticksOf(unit.time) <= entryTime(entry - 1, offset));
      },
      true);
  if (beforeIt) m_unitBefore = {keyFrame->position, *beforeIt};
  if (!before) return std::nullopt;
  const auto found = walk(
      before->position.packet, kForward, [&](const UnitStart& unit) { return unit.time >= time && unit.bIsKeyFrame; },
      true);
  return found ? std::optional(*found) : std::nullopt;
}

std::optional<UnitStart> PacketSearch::previousKeyFrameByIndex(uint64_t time, IndexOffset offset) {
  const uint64_t ticks = ticksOf(time);
  const uint64_t start = ticksOf(offset);
  if (ticks < start) return std::nullopt;
  const size_t entry = (ticks - start) / m_index->interval();
  if (entry >= m_index->size()) return std::nullopt;
  const auto keyFrame = lastKeyFrameIn(m_index->packetAt(entry), time);
  if (!keyFrame || !fitsItsRun(*keyFrame, entry, offset)) return std::nullopt;
  const size_t next = m_index->nextRun(entry);
  if (next >= m_index->size()) return std::nullopt;
  const auto later = lastKeyFrameIn(m_index->packetAt(next), UINT64_MAX);
  if (!later || !fitsItsRun(*later, next, offset)) return std::nullopt;
  // The next key frame comes after the next entry's time, which is after this one.
  if (next > entry + 1) return keyFrame;
  // It, or one that shares its interval, may still come before the time. The walk back over that interval is taken
  // only where the walk from the time could be longer.
  const uint64_t intervalStart = entryTime(entry, offset);
  if (ticksOf(later->time) - intervalStart >= ticksOf(time - keyFrame->time)) return std::nullopt;
  const auto found = walk(
      later->position.packet, kBackward,
      [&](const UnitStart& unit) {
        return (unit.bIsKeyFrame && unit.time <= time) || ticksOf(unit.time) <= intervalStart;
      },
      true);
  if (!found) return std::nullopt;
  return found->bIsKeyFrame && found->time <= time ? *found : *keyFrame;
}

// Calls `visit` for each key frame of the stream that begins in the packet, in their order there. False when the
// packet cannot be read.
bool PacketSearch::forEachKeyFrameIn(uint64_t packet, auto visit) {
  if (packet >= m_info.dwPacketCount) return false;
  const ClipBytes held = viewPacket(packet);
  if (!held) return false;
  PacketReader reader(held.bytes, m_info.cbPacketSize);
  forEachUnitStart(reader, packet, [&](const UnitStart& unit) {
    if (unit.bIsKeyFrame) visit(unit);
  });
  return true;
}

// The last key frame of the stream that begins in the packet, at or before the time.
std::optional<UnitStart> PacketSearch::lastKeyFrameIn(uint64_t packet, uint64_t atMost) {
  std::optional<UnitStart> found;
  forEachKeyFrameIn(packet, [&](const UnitStart& unit) {
    if (unit.time <= atMost) found = unit;
  });
  return found;
}

// The first key frame of the stream that begins in the packet, at or after the time.
Result<UnitStart> PacketSearch::firstKeyFrameIn(uint64_t packet, uint64_t atLeast) {
  std::optional<UnitStart> found;
  const bool isRead = forEachKeyFrameIn(packet, [&](const UnitStart& unit) {
    if (!found && unit.time >= atLeast) found = unit;
  });
  if (!isRead) return PARSER_ErrorReadFail;
  if (!found) return PARSER_ErrorEndOfFile;
  return *found;
}

// Whether a key frame in the packet of `entry` is the last at or before the time of each entry that names its packet,
// as far as it can tell: after the time of the entry before them, unless it is the clip's first key frame, which the
// entries before it name too, and not after the last of them.
bool PacketSearch::fitsItsRun(const UnitStart& keyFrame, size_t entry, IndexOffset offset) const {
  const size_t first = m_index->runStart(entry);
  const uint64_t ticks = ticksOf(keyFrame.time);
  return (first == 0 || ticks > entryTime(first - 1, offset)) &&
         ticks <= entryTime(m_index->nextRun(entry) - 1, offset);
}

uint64_t PacketSearch::entryTime(size_t entry, IndexOffset offset) const {
  return saturatingAdd(saturatingMul(entry, m_index->interval()), ticksOf(offset));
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
  const ClipBytes held = m_packets.view(packet);
  PacketReader reader(held.bytes, m_info.cbPacketSize);
  for (Payload payload; reader.WMCDecParsePayloadHeader(payload);) {
    if (payload.isTimed()) return payload.msObjectPres;
  }
  return std::nullopt;
}

ClipBytes PacketSearch::viewPacket(uint64_t packet) {
  const uint64_t offset = m_packets.offsetOf(packet);
  if (m_clip.port() != nullptr) {
    const PARSER_ERRORTYPE error = waitForData(*m_clip.port(), offset);
    if (error != PARSER_ErrorNone) return {{}, error};
  }
  ClipBytes held = m_packets.view(packet);
  if (held.status == PARSER_ErrorEndOfFile && !held.bytes.empty()) held.status = PARSER_ErrorNone;
  return held;
}

// A failure when the packet is gone for good or the source is closing, an under-run when it has not come yet and the
// clip's readers have waited their fill. Otherwise the read tells what is there.
PARSER_ERRORTYPE PacketSearch::waitForData(video::iStreamPort& port, uint64_t offset) {
  const uint32_t size = m_info.cbPacketSize;
  while (true) {
    int64_t available = 0;
    int64_t start = 0;
    bool ended = false;
    if (port.GetAvailableOffset(&available, &ended) != video::iStreamPort::kSuccess) {
      SARN_LOG(kLogFatal, "GetAvailableOffset failed...");
      return PARSER_ErrorNone;
    }
    if (port.GetStartOffset(&start) != video::iStreamPort::kSuccess) {
      SARN_LOG(kLogFatal, "GetStartOffset failed...");
      return PARSER_ErrorNone;
    }
    const bool isGone = offset < saturate<uint64_t>(start);
    if (!isGone && fitsWithin(offset, size, saturate<uint64_t>(available))) {
      SARN_LOG(kLogLow,
               "FileGetData m_bHandleSeekUnderRun true, data is now available nOffset %llu nstartoffset %llu "
               "navailoffset %llu nNumBytesRequest %u",
               offset, start, available, size);
      return PARSER_ErrorNone;
    }
    if (ended || saturate<uint64_t>(available) >= m_clip.size()) {
      SARN_LOG(kLogError, "FileGetData EOF reached, available nOffset %llu requested offset %lld nNumBytesRequest %u, ",
               start, offset, size);
      return isGone ? PARSER_ErrorSeekFail : PARSER_ErrorNone;
    }
    if (!m_clip.waitForData()) return m_clip.aborted() ? PARSER_ErrorSeekFail : PARSER_ErrorDataUnderRun;
    SARN_LOG(kLogLow,
             "%sFileGetData m_bHandleSeekUnderRun, data not available nOffset %llu nstartoffset %lld navailoffset %lld "
             "nNumBytesRequest %u, polling",
             isGone ? "Else " : "", offset, start, available, size);
  }
}

}  // namespace sarn::asf
