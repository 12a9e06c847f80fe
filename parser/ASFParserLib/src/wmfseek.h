// Finding a time in the data. No index is used: packets are found by estimate, and units by their payload headers.
#pragma once

#include "asfpacket.h"
#include "clipreader.h"

namespace sarn::asf {

/// Where a unit begins.
struct UnitStart {
  DataPosition position;
  uint64_t time = 0;  // with the preroll
  bool bIsKeyFrame = false;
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
  PacketSearch(ClipReader& clip, const HeaderInfo& info, const StreamInfo& stream)
      : m_clip(clip), m_info(info), m_stream(stream) {}

  /// For audio: behind the unit that begins the last payload before the time, and with that unit's time.
  Result<Landing> WMCDecSeek(uint64_t timeMs);
  /// For video: at the key frame, or at the clip's start if no frame comes before it.
  Result<Landing> WMCDecSeek(const UnitStart& keyFrame);
  /// The first key frame after the time.
  Result<UnitStart> WMCDecGetNextIFrameTime(uint64_t timeMs);
  /// The last key frame at or before the time, else the clip's first.
  Result<UnitStart> WMCDecGetPreviousIFrameTime(uint64_t timeMs);

 private:
  enum Direction { kForward, kBackward };

  Result<UnitStart> firstFrom(uint64_t time, bool keyFramesOnly);
  Result<UnitStart> walk(uint64_t packet, Direction direction, auto wanted);
  uint64_t estimatePacket(uint64_t time);
  std::optional<uint64_t> timeOfPacket(uint64_t packet);
  ClipBytes viewPacket(uint64_t packet);
  bool waitForData(video::iStreamPort& port, uint64_t offset);

  ClipReader& m_clip;
  const HeaderInfo& m_info;
  const StreamInfo& m_stream;
  uint64_t m_lastPacketWalked = 0;
};

}  // namespace sarn::asf
