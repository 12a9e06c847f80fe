// Where a track stands, and how times and bytes correspond in a clip that is downloading.
#include <algorithm>

#include "filesourcehelper.h"
#include "trackinfo.h"

namespace sarn {
namespace {

// Formats without an index, in which time is taken to grow evenly with the bytes.
constexpr std::array kEvenlySpreadFormats = {FILE_SOURCE_AC3, FILE_SOURCE_AAC, FILE_SOURCE_AMR_NB, FILE_SOURCE_AMR_WB,
                                             FILE_SOURCE_MP3, FILE_SOURCE_OGG, FILE_SOURCE_QCP,    FILE_SOURCE_WAV,
                                             FILE_SOURCE_DTS, FILE_SOURCE_FLV};

// Sets a clip's whole size in bytes against its whole duration in ticks of `timescale`, so that an
// offset becomes a time, and a time an offset, by simple proportion.
struct EvenSpread {
  uint64_t size;
  uint64_t duration;
  uint32_t timescale;

  // 1,600,000 ticks at a timescale of 8000 give 200,000 ms.
  uint64_t toMilliseconds(uint64_t ticks) const { return rescale(ticks, kMillisecondsPerSecond, timescale); }
};

std::optional<EvenSpread> evenSpreadOf(FileBase& instance) {
  if (std::ranges::count(kEvenlySpreadFormats, formatOf(instance)) == 0) return std::nullopt;
  const EvenSpread spread{instance.GetFileSize(), instance.getMovieDuration(), instance.getMovieTimescale()};
  // The size divides in GetBufferedDuration, so 0 must not get through, and an unknown size gives
  // no proportion. Callers then ask the parser instead.
  if (spread.size == 0 || spread.size == kUnknownSize || spread.duration == 0) return std::nullopt;
  return spread;
}

}  // namespace

// A result of 0 can mean the start of the track or that no instance serves it.
uint64_t FileSourceHelper::GetMediaCurrentPosition(uint32_t trackId) {
  const HeldInstance instance = hold(readyTrack(trackId).majorType);
  return instance ? currentTimeOf(*instance, trackId) : 0;
}

uint64_t FileSourceHelper::GetMediaCurrentPosition() {
  // The first type with a selected track decides, so a clip with picture and sound reports where
  // the picture stands.
  for (const FileSourceMjMediaType type : {kVideo, kAudio, kText}) {
    if (const auto id = m_tracks.selected(type)) return GetMediaCurrentPosition(*id);
  }
  return 0;
}

uint64_t FileSourceHelper::GetLastRetrievedSampleOffset(uint32_t trackId, bool& error) {
  const HeldInstance instance = hold(readyTrack(trackId).majorType);
  // Tells an offset of 0 that the parser gave from the 0 that stands for no instance.
  error = !instance;
  return instance ? instance->GetLastRetrievedSampleOffset(trackId) : 0;
}

FileSourceStatus FileSourceHelper::GetBufferedDuration(uint32_t trackId, int64_t offset, uint64_t* durationMs) {
  const FileSourceMjMediaType type = readyTrack(trackId).majorType;
  const HeldInstance instance = hold(type);
  if (!instance || durationMs == nullptr || type == kImage || type == kMeta) return FILE_SOURCE_FAIL;
  if (const auto spread = evenSpreadOf(*instance)) {
    bool endOfData = false;
    // An offset of -1 asks for all that the port has so far. Without a port it stays -1 and goes
    // to the parser as it is.
    if (video::iStreamPort* port = m_pStreamPort; offset == -1 && port != nullptr) {
      port->GetAvailableOffset(&offset, &endOfData);
    }
    // With 1,000,000 bytes, 1,600,000 ticks and a timescale of 8000, an offset of 250,000 gives
    // 400,000 ticks, which is 50,000 ms.
    if (offset >= 0) {
      *durationMs = spread->toMilliseconds(rescale(offset, spread->duration, spread->size));
      return FILE_SOURCE_SUCCESS;
    }
  }
  return statusOf(instance->getBufferedDuration(trackId, offset, durationMs));
}

bool FileSourceHelper::GetOffsetForTime(uint64_t timeMs, uint64_t* offset) {
  if (!isReady() || offset == nullptr) return false;
  for (const FileSourceMjMediaType type : {kVideo, kAudio, kText}) {
    const auto id = m_tracks.selected(type);
    const HeldInstance instance = hold(type);
    if (!id || !instance) continue;
    const auto spread = type == kAudio ? evenSpreadOf(*instance) : std::nullopt;
    // The duration in milliseconds divides here, so one that comes to 0 leaves the question to the
    // parser. In a clip of 4,000,000 bytes and 200,000 ms, the time 30,000 ms lies at byte
    // 600,000.
    if (const uint64_t durationMs = spread ? spread->toMilliseconds(spread->duration) : 0; spread && durationMs != 0) {
      *offset = rescale(timeMs, spread->size, durationMs);
      return true;
    }
    uint64_t reached = timeMs;
    // The first type with both a selected track and an instance gives the answer, even if it is
    // false; later types are not tried.
    return instance->GetOffsetForTime(timeMs, offset, *id, lastSampleTimeMs(), reached);
  }
  return false;
}

}  // namespace sarn
