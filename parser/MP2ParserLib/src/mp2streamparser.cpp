/*
 * Holds what the parser needs both while opening and while playing: its setup, the duration, and
 * the walk from one time-stamped PES packet to the next. Transport streams are walked packet by
 * packet on m_grid, program streams item by item.
 */
#include "mp2streamparser.h"

#include "log.h"

namespace sarn::mp2 {
namespace {

// Audio wins if both flags are set; with neither, the instance serves images.
TrackType instanceTypeOf(const OpenRequest& request) {
  if (request.bPlayAudio) return TrackType::kAudio;
  return request.bPlayVideo ? TrackType::kVideo : TrackType::kImage;
}

// A Wi-Fi Display session has agreed on its parameters beforehand, and cannot wait for them.
bool requiresCodecInfo(const OpenRequest& request) {
  return request.openFlag && request.info.fileFormat != FILE_SOURCE_MP2TS_WFD;
}

}  // namespace

// m_streams is built from m_instanceType, so it must be declared after it.
MP2StreamParser::MP2StreamParser(ClipReader& clip, const OpenRequest& request)
    : m_clip(clip),
      m_grid(clip),
      m_eFileFormat(request.info.fileFormat),
      m_instanceType(instanceTypeOf(request)),
      m_streams(requiresCodecInfo(request) ? m_instanceType : TrackType::kNone) {}

uint64_t MP2StreamParser::durationUs() const {
  if (m_stage != Stage::kPlaying) {
    SARN_LOG(kLogError, "MP2StreamParser::GetClipDurationInMsec not available before parsing");
    return 0;
  }
  if (!isProgramStream()) return m_instanceType != TrackType::kImage ? m_timeline.spanUs(m_instanceType) : 0;

  const TrackType other = m_instanceType == TrackType::kAudio ? TrackType::kVideo : TrackType::kAudio;
  // A program stream without time stamps for its own type borrows the other's clock.
  const TrackType type = m_timeline[m_instanceType].firstPts ? m_instanceType : other;
  if (m_program.vobEndPts != 0) return m_timeline.timeUs(type, m_program.vobEndPts);
  if (!m_program.endUnread) return m_timeline.spanUs(type);
  // Estimated from the mux rate: 10,000,000 bytes at 1,000,000 bytes per second last 10 seconds.
  return m_clip.hasKnownSize() ? rescale(m_clip.size(), kMicrosecondsPerSecond, m_program.system->bytesPerSecond) : 0;
}

WalkPosition MP2StreamParser::positionNear(uint64_t offset) const {
  if (offset <= m_nStartOffset) return {.offset = m_nStartOffset};
  // An offset within the clip may fall inside an item, so the walk has to find sync again.
  return {.offset = isProgramStream() ? offset : m_grid.packetAtOrBefore(offset), .synced = false};
}

// Walks past the next PES packet with a time stamp, of one track or of any. In a transport stream that is only past
// the first of its transport packets.
Result<MP2StreamParser::PesStart> MP2StreamParser::nextTimedPes(WalkPosition& at, uint64_t limit,
                                                                const StreamInfo* only) {
  const auto wanted = [&](uint16_t id) { return only != nullptr ? id == only->id : m_streams.find(id) != nullptr; };
  while (!isProgramStream()) {
    const auto packet =
        m_grid.find(at, limit, [&](TransportHeader header) { return header.unitStart() && wanted(header.pid()); });
    SARN_TRY(packet);
    at.offset += m_grid.stride();
    const auto pes = parsePESPacket(packet->payload, false);
    if (pes && pes->pts) return PesStart{packet->offset, m_streams.find(packet->pid), *pes};
  }
  for (;;) {
    const auto item = findProgramItem(m_clip, at, limit);
    SARN_TRY(item);
    // Skipped while opening, so that the scan for end times leaves the navigation state alone.
    if (m_stage == Stage::kPlaying) SARN_TRY(followNavigation(*item));
    const ClipBytes bytes = wanted(item->id) ? m_clip.viewUpTo(item->offset, item->size) : ClipBytes{};
    SARN_TRY(bytes);
    // Moves on only after the read succeeded, so an underrun can be retried at the same item.
    at = item->behind();
    // Also covers unwanted ids, whose track would be null below.
    if (bytes.bytes.empty()) continue;
    StreamInfo* track = m_streams.find(item->id);
    const auto pes = parseTrackPacket(*track, bytes.bytes);
    if (pes && pes->pts) return PesStart{item->offset, track, *pes};
  }
}

}  // namespace sarn::mp2
