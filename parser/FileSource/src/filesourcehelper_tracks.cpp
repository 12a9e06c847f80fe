// The track list, and the queries on one track.
#include <algorithm>
#include <cstring>

#include "filesourcehelper.h"
#include "log.h"
#include "trackinfo.h"

namespace sarn {

// The instance is the authority: its rows replace those listed for this media type. When
// describeTracks has no memory it gives nothing, and the earlier rows stay. An empty list is a
// real answer and does replace them.
void FileSourceHelper::fillTracks(FileSourceMjMediaType type) {
  const HeldInstance instance = hold(type);
  if (!instance || !instance->_success) return;
  if (const auto tracks = describeTracks(*instance, type)) m_tracks.replace(type, *tracks);

  Reassembly& held = instance.slot().reassembly;
  const FileSourceFileFormat format = formatOf(*instance);
  held.assemblesUnits = format == FILE_SOURCE_MP2PS || format == FILE_SOURCE_MP2TS;
  held.audioFrames.forgetConfiguration();
  // Counting down lets an entry be erased without disturbing the indexes still to be visited. With
  // three entries the indexes go 2, 1, 0, so erasing 1 can only move an entry that has been
  // checked already. An entry is dropped when the refilled table gives its track another minor
  // type, which is why the replace has to come first.
  for (size_t count = held.unitTracks.size(); count > 0; --count) {
    const TrackKind& before = held.unitTracks[count - 1].kind;
    if (m_tracks.find(before.id).minorType == before.minorType) continue;
    SARN_LOG(kLogError, "Codec info change!!");
    held.unitTracks.erase(count - 1);
  }
}

uint32_t FileSourceHelper::GetWholeTracksIDList(FileSourceTrackIdInfoType* list) const {
  if (!isReady()) return 0;
  SARN_LOG(kLogMedium, "FileSource::getWholeTracksIDList #video %u #audio %u #text %u, #image %u ",
           m_tracks.count(kVideo), m_tracks.count(kAudio), m_tracks.count(kText), m_tracks.count(kImage));
  return m_tracks.copyRows(list);
}

// Both outputs are written before the minor type decides the result, so FILE_SOURCE_FAIL can come
// with a usable major type: a track whose codec byte is kCodecUnknownText gives kText and still
// fails. When the source is not ready, neither output is touched.
FileSourceStatus FileSourceHelper::GetMimeType(uint32_t trackId, FileSourceMjMediaType& majorType,
                                               FileSourceMnMediaType& minorType) const {
  if (!isReady()) return FILE_SOURCE_FAIL;
  SARN_LOG(kLogLow, "FileSource::getMimeType");
  const TrackKind track = m_tracks.find(trackId);
  majorType = track.majorType;
  minorType = track.minorType;
  // kUnlisted is sorted out first, so it never serves as an index into kMediaTypeNames.
  if (majorType == kUnlisted) {
    SARN_LOG(kLogHigh, "FileSource::getFileSourceMinorType invliad minor type id %u", trackId);
  } else {
    SARN_LOG(kLogLow, "FileSource::getFileSourceMajorType id %u MAJOR is %s", trackId,
             kMediaTypeNames[majorType].upper);
  }
  if (minorType == FILE_SOURCE_MN_TYPE_UNKNOWN) return FILE_SOURCE_FAIL;
  SARN_LOG(kLogLow, "FileSource::getMimeType located major and minor type");
  return FILE_SOURCE_SUCCESS;
}

FileSourceStatus FileSourceHelper::GetMediaTrackInfo(uint32_t trackId, MediaTrackInfo* info) const {
  if (!isReady() || info == nullptr) return FILE_SOURCE_FAIL;
  SARN_LOG(kLogLow, "FileSource::getMediaTrackInfo id =%u", trackId);
  std::memset(info, 0, sizeof *info);
  return statusOf(m_tracks.copyInfo(trackId, *info));
}

// The format hint, not the info, chooses between audio and video; under other hints the call is
// invalid.
FileSourceStatus FileSourceHelper::SetMediaTrackInfo(const MediaTrackInfo& info) {
  if (!isReady()) return FILE_SOURCE_FAIL;
  const bool audio = m_eFormatHint == FILE_SOURCE_CLIENT_AUDIO;
  if (!audio && m_eFormatHint != FILE_SOURCE_CLIENT_VIDEO) return FILE_SOURCE_INVALID;
  const FileSourceMjMediaType type = audio ? kAudio : kVideo;
  const HeldInstance instance = hold(type);
  if (!instance || info.audioTrackInfo.minorType == FILE_SOURCE_MN_TYPE_UNKNOWN) return FILE_SOURCE_INVALID;
  const bool taken = audio ? instance->setAudioInfo(info.audioTrackInfo) : instance->setVideoInfo(info.videoTrackInfo);
  if (!taken) return FILE_SOURCE_INVALID;
  // The rows are read back from the instance, so the table shows what the parser made of the info
  // and not the caller's copy.
  fillTracks(type);
  return FILE_SOURCE_SUCCESS;
}

FileSourceStatus FileSourceHelper::SetSelectedTrackID(uint32_t trackId) {
  if (!isReady()) return FILE_SOURCE_FAIL;
  SARN_LOG(kLogMedium, "FileSource::setSelectedTrackID id %u", trackId);
  return statusOf(m_tracks.select(trackId));
}

uint64_t FileSourceHelper::GetTrackMediaDuration(uint32_t trackId) {
  const HeldInstance instance = hold(m_tracks.find(trackId).majorType);
  if (!instance) return 0;
  // The parser counts in the track's own timescale: 90000 ticks at 45000 per second come back as
  // 2000000.
  return toMicroseconds(instance->getTrackMediaDuration(trackId), instance->getTrackMediaTimescale(trackId));
}

uint32_t FileSourceHelper::GetTrackMaxFrameBufferSize(uint32_t trackId) {
  constexpr uint32_t kLeastVideoBufferSize = 230400;
  SARN_LOG(kLogMedium, "FileSource::getTrackMaxFrameBufferSize id %u", trackId);
  const FileSourceMjMediaType type = readyTrack(trackId).majorType;
  const HeldInstance instance = hold(type);
  if (!instance) return 0;
  // The floor holds for video alone: a reported 100000 becomes 230400 for a video track and stays
  // 100000 for an audio track.
  const uint32_t size = std::max(saturate<uint32_t>(instance->getTrackMaxBufferSizeDB(trackId)),
                                 type == kVideo ? kLeastVideoBufferSize : 0);
  SARN_LOG(kLogHigh, "FileSource::getTrackMaxFrameBufferSize %s size %d", kMediaTypeNames[type].upper, size);
  return size;
}

uint32_t FileSourceHelper::GetNumberOfViews(uint32_t trackId) {
  if (readyTrack(trackId).majorType != kVideo) return 0;
  // Zeroed, so that a parser which succeeds without setting numViews gives 0, as a failed query
  // does.
  FileSourceH264Params params{};
  return GetStreamParameter(trackId, FS_IndexParamVideoH264, &params) == FILE_SOURCE_SUCCESS ? params.numViews : 0;
}

}  // namespace sarn
