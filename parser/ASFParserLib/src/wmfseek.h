// Finding a time in the data. Packets are found by estimate, or through the Simple Index Object, and units by their
// payload headers.
#pragma once

#include "asfpacket.h"
#include "clipreader.h"
#include "packetgrid.h"
#include "simpleindex.h"

namespace sarn::asf {

/// Where a unit begins.
struct UnitStart {
  DataPosition position;
  uint64_t time = 0;  // with the preroll
  bool bIsKeyFrame = false;
  uint8_t objectNumber = 0;
  uint32_t objectSize = 0;  // 0 for one of a compressed payload, which its packet holds whole
};

/// Where reading goes on, and the time that the seek reports.
struct Landing {
  DataPosition position;
  uint64_t time = 0;  // with the preroll
};

/// The searches in one stream. They move nothing, take times without the preroll, and wait for packets that are still
/// to be downloaded. PARSER_ErrorEndOfFile says that the stream has no such unit.
class PacketSearch {
 public:
  /// The index, when there is one, shortens the searches of key frames; they find what they find without it.
  PacketSearch(PacketGrid& packets, const HeaderInfo& info, const StreamInfo& stream,
               const SimpleIndex* index = nullptr)
      : m_clip(packets.clip()), m_packets(packets), m_info(info), m_stream(stream), m_index(index) {}

  /// For audio: behind the unit that begins the last payload before the time, and with that unit's time.
  Result<Landing> WMCDecSeek(uint64_t timeMs);
  /// For video: at the key frame, or at the clip's start if no frame comes before it.
  Result<Landing> WMCDecSeek(const UnitStart& keyFrame);
  /// The first key frame after the time.
  Result<UnitStart> WMCDecGetNextIFrameTime(uint64_t timeMs);
  /// The last key frame at or before the time, else the clip's first.
  Result<UnitStart> WMCDecGetPreviousIFrameTime(uint64_t timeMs);
  /// The key frame, or where the clip lacks some of its data, the last one before it that the clip holds whole.
  Result<UnitStart> lastWholeKeyFrame(const UnitStart& keyFrame);

 private:
  enum Direction { kForward, kBackward };

  /// Where the index's times begin, in the payloads' time.
  using IndexOffset = uint64_t;

  /// The first unit at or after the time, and with `lastBefore` the last one before it.
  Result<UnitStart> firstFrom(uint64_t time, bool keyFramesOnly, std::optional<UnitStart>* lastBefore = nullptr);
  std::optional<UnitStart> nextKeyFrameByIndex(uint64_t time);
  std::optional<UnitStart> nextKeyFrameByIndex(uint64_t time, IndexOffset offset);
  std::optional<UnitStart> previousKeyFrameByIndex(uint64_t time);
  std::optional<UnitStart> previousKeyFrameByIndex(uint64_t time, IndexOffset offset);
  bool forEachKeyFrameIn(uint64_t packet, auto visit);
  std::optional<UnitStart> lastKeyFrameIn(uint64_t packet, uint64_t atMost);
  /// PARSER_ErrorEndOfFile when the packet holds none.
  Result<UnitStart> firstKeyFrameIn(uint64_t packet, uint64_t atLeast);
  bool fitsItsRun(const UnitStart& keyFrame, size_t entry, IndexOffset offset) const;
  uint64_t entryTime(size_t entry, IndexOffset offset) const;
  void forEachUnitStart(PacketReader& reader, uint64_t packet, auto visit) const;
  /// `overFragments` lets a walk pass at once over packets that can only hold the rest of a frame.
  Result<UnitStart> walk(uint64_t packet, Direction direction, auto wanted, bool overFragments = false);
  Result<UnitStart> lastKeyFrameFrom(uint64_t packet, uint64_t time);
  /// The last key frame that begins before the position, and is timed at or before `atMost`.
  Result<UnitStart> keyFrameBefore(const DataPosition& position, uint64_t atMost = UINT64_MAX);
  Result<bool> isWhole(const UnitStart& unit);
  uint64_t packetsBehindFragment(ByteSpan packet) const;
  uint64_t packetsAheadOfFragment(ByteSpan packet) const;
  /// The fewest packets that can hold so many bytes of a frame, but at least one.
  uint64_t packetsFor(uint64_t bytes) const;
  uint64_t estimatePacket(uint64_t time);
  std::optional<uint64_t> timeOfPacket(uint64_t packet);
  ClipBytes viewPacket(uint64_t packet);
  PARSER_ERRORTYPE waitForData(video::iStreamPort& port, uint64_t offset);

  ClipReader& m_clip;
  PacketGrid& m_packets;
  const HeaderInfo& m_info;
  const StreamInfo& m_stream;
  const SimpleIndex* m_index;
  uint64_t m_lastPacketWalked = 0;
  /// What the walk back from a key frame to the unit before it finds, where a search has met it already.
  std::optional<std::pair<DataPosition, UnitStart>> m_unitBefore;
};

}  // namespace sarn::asf
