// The sample road.
#include <cstring>

#include "filesourcehelper.h"
#include "log.h"
#include "trackinfo.h"

namespace sarn {
namespace {

FileSourceMediaStatus MapParserError2FileSourceStatus(PARSER_ERRORTYPE error) {
  switch (error) {
    case PARSER_ErrorNone:
    case PARSER_ErrorSampleSkipped: return FILE_SOURCE_DATA_OK;
    case PARSER_ErrorDefault:
    case PARSER_ErrorInvalidParam:
    case PARSER_ErrorInvalidTrackID: return FILE_SOURCE_DATA_INVALID;
    case PARSER_ErrorMemAllocFail: return FILE_SOURCE_DATA_MALLOC_FAILED;
    case PARSER_ErrorInsufficientBufSize: return FILE_SOURCE_DATA_INSUFFICIENT;
    case PARSER_ErrorDataUnderRun: return FILE_SOURCE_DATA_UNDERRUN;
    case PARSER_ErrorReadFail:
    case PARSER_ErrorStreamCorrupt:
    case PARSER_ErrorFileCorrupt:
    case PARSER_ErrorDecryptFail: return FILE_SOURCE_DATA_ERROR;
    case PARSER_ErrorUnsupported:
    case PARSER_ErrorInvalidFrame:
    case PARSER_ErrorNotSupported:
    case PARSER_ErrorUnknownFormat: return FILE_SOURCE_DATA_NOT_SUPPORTED;
    case PARSER_ErrorCodecInfoChanged: return FILE_SOURCE_DATA_CODEC_INFO;
    case PARSER_ErrorFragmentBoundary: return FILE_SOURCE_DATA_FRAGMENT;
    case PARSER_ErrorEndOfFile: SARN_LOG(kLogHigh, "End of the Trak"); return FILE_SOURCE_DATA_END;
    default: SARN_LOG(kLogHigh, "FileSource Error: %d", error); return FILE_SOURCE_DATA_END;
  }
}

FileSourceMediaStatus readFromParser(FileBase& instance, uint32_t trackId, uint8_t* buf, uint32_t* size) {
  uint32_t extra = 0;
  return MapParserError2FileSourceStatus(instance.getNextMediaSample(trackId, buf, size, extra));
}

// Such an EVRC track has no rate byte in its frames, and the first byte of the buffer is left for the client's.
FileSourceMediaStatus readBehindRateByte(FileBase& instance, uint32_t trackId, uint8_t* buf, uint32_t* size) {
  if (*size == 0) return FILE_SOURCE_DATA_INVALID;
  --*size;
  const FileSourceMediaStatus status = readFromParser(instance, trackId, buf + 1, size);
  if (status == FILE_SOURCE_DATA_INSUFFICIENT) *size = saturate<uint32_t>(uint64_t{*size} + 1);
  return status;
}

FileSourceMediaStatus GetNextAudioSample(FileBase& instance, const TrackKind& track, uint8_t* buf, uint32_t* size) {
  constexpr uint8_t kEvrcWithoutRateByte = 4;
  if (track.minorType == FILE_SOURCE_MN_TYPE_G721 || track.minorType == FILE_SOURCE_MN_TYPE_G723) {
    SARN_LOG(kLogError, "Audio codec(%d) not supported in GetNextAudioSample", track.minorType);
    return FILE_SOURCE_DATA_INVALID;
  }
  if (track.minorType == FILE_SOURCE_MN_TYPE_EVRC && instance.getTrackAudioFormat(track.id) == kEvrcWithoutRateByte) {
    return readBehindRateByte(instance, track.id, buf, size);
  }
  return readFromParser(instance, track.id, buf, size);
}

}  // namespace

FileSourceMediaStatus FileSourceHelper::GetNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size,
                                                           FileSourceSampleInfo& info) {
  const TrackKind track = readyTrack(trackId);
  SARN_LOG(kLogMedium, "GetNextMediaSample request for trackID %u, type %d", trackId, track.majorType);
  const HeldInstance instance = hold(track.majorType);
  if (!instance) return FILE_SOURCE_DATA_ERROR;
  if (buf == nullptr || size == nullptr) {
    if (track.majorType != kAudio) return FILE_SOURCE_DATA_INVALID;
    SARN_LOG(kLogHigh, "FileSourceHelper::GetNextAudioFrame FILE_SOURCE_DATA_ERROR");
    return FILE_SOURCE_DATA_ERROR;
  }
  return GetNextMediaSampleInternal(instance.slot(), track, buf, size, info);
}

FileSourceMediaStatus FileSourceHelper::GetNextMediaSampleInternal(MediaSlot& slot, const TrackKind& track,
                                                                   uint8_t* buf, uint32_t* size,
                                                                   FileSourceSampleInfo& info) {
  FileBase& instance = *slot.instance;
  const FileSourceMediaStatus read = track.majorType == kAudio ? GetNextAudioSample(instance, track, buf, size)
                                                               : readFromParser(instance, track.id, buf, size);
  const FileSourceMediaStatus described = GetCurrentSampleInfo(slot, track, info);
  if (read == FILE_SOURCE_DATA_CODEC_INFO) fillTracks(track.majorType);
  SARN_LOG(kLogMedium, "%s:GetNextMediaSample TS %llu, size %u", kMediaTypeNames[track.majorType].upper, info.startTime,
           *size);
  const FileSourceMediaStatus status = read != FILE_SOURCE_DATA_OK ? read : described;
  if (status != FILE_SOURCE_DATA_OK)
    SARN_LOG(kLogLow, "GetNextMediaSample for id %u return status %d", track.id, status);
  return status;
}

FileSourceMediaStatus FileSourceHelper::GetCurrentSampleInfo(MediaSlot& slot, const TrackKind& track,
                                                             FileSourceSampleInfo& info) {
  FileBase& instance = *slot.instance;
  const file_sample_info_type& sample = slot.sample;
  std::memset(&info, 0, sizeof info);
  if (const PARSER_ERRORTYPE error = instance.peekCurSample(track.id, &slot.sample); error != PARSER_ErrorNone) {
    const FileSourceMediaStatus status = MapParserError2FileSourceStatus(error);
    SARN_LOG(kLogError, "GetCurrentSampleInfo for id %u return status %d", track.id, status);
    return status;
  }

  info.startTime = currentTimeOf(instance, track.id);
  info.delta = toMicroseconds(sample.delta, instance.getTrackMediaTimescale(track.id));
  info.endTime = saturatingAdd(info.startTime, info.delta);
  info.sync = track.majorType == kAudio ? 1 : static_cast<int32_t>(sample.sync);
  info.timeValid = sample.timeValid;
  info.formatSpecificWord = sample.formatSpecificWord;
  info.formatSpecificValues[0] = sample.formatSpecificValues[0];
  info.formatSpecificValues[1] = sample.formatSpecificValues[1];
  info.sampleDescriptionIndex = sample.sampleDescriptionIndex;

  // A stream can turn out to be protected as it plays.
  slot.isProtected.store(instance.IsDRMProtection(), std::memory_order_relaxed);
  if (m_slots[kVideo].isProtected || m_slots[kAudio].isProtected) copyInUse(sample.encryptionInfo, info.encryptionInfo);
  if (track.majorType == kText) copyInUse(sample.textSampleModifiers, info.textSampleModifiers);
  if (track.minorType == FILE_SOURCE_MN_TYPE_AC4) info.extraInfoPresent = 1;
  if (track.minorType == FILE_SOURCE_MN_TYPE_VP9) info.extraInfoPresent = instance.isExtraMetaPresent(track.id) ? 1 : 0;
  m_nLastSampleInfoTime.store(info.startTime, std::memory_order_relaxed);
  return FILE_SOURCE_DATA_OK;
}

}  // namespace sarn
