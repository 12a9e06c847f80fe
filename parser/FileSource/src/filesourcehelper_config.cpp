// Configuration items, stream parameters and codec data.
#include <cstddef>

#include "filesourcehelper.h"
#include "log.h"
#include "trackinfo.h"

namespace sarn {
namespace {

// Clients rely on the layout of these records.
static_assert(sizeof(FileSourceAC3Params) == 24 && offsetof(FileSourceAC3Params, ec3ExtensionTypeA) == 20);
static_assert(sizeof(FileSourceDTSParams) == 28 && offsetof(FileSourceDTSParams, bitsPerSample) == 17);
static_assert(sizeof(FileSourceH264Params) == 8 && offsetof(FileSourceColorInfo, primaries) == 80);

template <class Record>
void fillRecordAt(uint64_t address, FileBase& instance, uint32_t trackId, FS_INDEXTYPE index) {
  auto* record = reinterpret_cast<Record*>(address);  // NOLINT(performance-no-int-to-ptr): the item holds an address
  *record = {};
  instance.GetStreamParameter(trackId, index, record);
}

// False for an audio codec that has no such record.
bool fillAudioCodecInfo(FileBase& instance, const TrackKind& track, uint64_t address) {
  if (track.majorType != kAudio || address == 0) return true;
  const bool dts = track.minorType == FILE_SOURCE_MN_TYPE_DTS;
  if (dts) fillRecordAt<FileSourceDTSParams>(address, instance, track.id, FS_IndexParamAudioDTS);
  if (isAc3(track.minorType)) fillRecordAt<FileSourceAC3Params>(address, instance, track.id, FS_IndexParamAudioAC3);
  return dts || isAc3(track.minorType);
}

uint8_t h264Profile(FileBase& instance, const TrackKind& track) {
  FileSourceH264Params params{};
  const bool known = track.minorType == FILE_SOURCE_MN_TYPE_H264 &&
                     instance.GetStreamParameter(track.id, FS_IndexParamVideoH264, &params) == PARSER_ErrorNone;
  return known ? params.profile : 0;
}

}  // namespace

FileSourceStatus FileSourceHelper::GetConfiguration(uint32_t trackId, FileSourceConfigItem* item,
                                                    FileSourceConfigItemEnum kind) {
  const TrackKind track = readyTrack(trackId);
  const HeldInstance instance = holdForTrack(track, kind == FILE_SOURCE_MEDIA_NUM_DRM_SYSTEMS);
  if (!instance || item == nullptr || kind > FILE_SOURCE_MEDIA_NUM_DRM_SYSTEMS) return FILE_SOURCE_INVALID;
  // An item that the parser does not answer is no failure, as long as the track's codec is known.
  const FileSourceStatus unanswered = statusOf(track.minorType != FILE_SOURCE_MN_TYPE_UNKNOWN);
  if (kind != FILE_SOURCE_MEDIA_AUDIO_CODEC_INFO) item->nresult = 0;

  switch (kind) {
    case FILE_SOURCE_MEDIA_BASETIME: {
      const auto time = baseTimeOf(*instance, trackId);
      item->nresult = time.value_or(UINT64_MAX);
      return time ? FILE_SOURCE_SUCCESS : unanswered;
    }
    case FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME:
    case FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER: {
      bool isSet = false;
      const FileSourceStatus status = instance->GetAudioOutputMode(&isSet, kind);
      item->nresult = isSet ? 1 : 0;
      return status;
    }
    case FILE_SOURCE_MEDIA_VIDEO_PROFILE: item->nresult = h264Profile(*instance, track); return unanswered;
    case FILE_SOURCE_MEDIA_AUDIO_CODEC_INFO:
      return fillAudioCodecInfo(*instance, track, item->nresult) ? unanswered : FILE_SOURCE_INVALID;
    case FILE_SOURCE_MEDIA_NUM_DRM_SYSTEMS: {
      uint32_t count = 0;
      const PARSER_ERRORTYPE error = instance->GetNumberOfDRMSupported(&count);
      item->nresult = count;
      return statusOf(error);
    }
    default: return FILE_SOURCE_INVALID;
  }
}

FileSourceStatus FileSourceHelper::SetConfiguration(uint32_t trackId, FileSourceConfigItem* item,
                                                    FileSourceConfigItemEnum kind) {
  const HeldInstance instance = hold(m_tracks.find(trackId).majorType);
  if (!instance || item == nullptr) return FILE_SOURCE_INVALID;
  if (kind == FILE_SOURCE_MEDIA_BASETIME) return setBaseTimeOf(*instance, trackId, item->nresult);

  const bool audioMode = kind <= FILE_SOURCE_MEDIA_RETAIN_AUDIO_HEADER;
  if (!audioMode && (kind < FILE_SOURCE_MEDIA_OUTPUT_FRAME || kind > FILE_SOURCE_MEDIA_ENABLE_PCM_SAMPLE_UPGRADE)) {
    SARN_LOG(kLogMedium, "FileSource::SetConfiguration failed.. %d", kind);
    return FILE_SOURCE_DATA_NOTAVAILABLE;
  }
  const FileSourceStatus status = audioMode ? instance->SetAudioOutputMode(kind) : instance->SetConfiguration(kind);
  instance.slot().reassembly.audioFrames.forgetConfiguration();
  item->nresult = status == FILE_SOURCE_SUCCESS ? 1 : 0;
  return status;
}

FileSourceStatus FileSourceHelper::GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) {
  const bool ofProtectionSystems = paramIndex == FS_IndexParamOtherPSSHInfo || paramIndex == FS_IndexParamOtherPSSHData;
  const HeldInstance instance = holdForTrack(m_tracks.find(trackId), ofProtectionSystems);
  if (!instance || param == nullptr) return FILE_SOURCE_FAIL;
  return statusOf(instance->GetStreamParameter(trackId, paramIndex, param));
}

FileSourceStatus FileSourceHelper::SetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) {
  const HeldInstance instance = hold(m_tracks.find(trackId).majorType);
  if (!instance || param == nullptr) return FILE_SOURCE_FAIL;
  return statusOf(instance->SetStreamParameter(trackId, paramIndex, param));
}

FileSourceStatus FileSourceHelper::GetFormatBlock(uint32_t trackId, uint8_t* buf, uint32_t* size, bool raw,
                                                  FS_FORMAT_DATA_TYPE type) {
  const HeldInstance instance = hold(readyTrack(trackId).majorType);
  if (!instance || size == nullptr) return FILE_SOURCE_FAIL;
  instance->getCodecDatainRawFormat(raw);
  uint32_t length = 0;
  PARSER_ERRORTYPE error = instance->getTrackCSD(trackId, nullptr, &length, type);
  if (buf != nullptr && length != 0 && length <= *size) error = instance->getTrackCSD(trackId, buf, size, type);
  // A block that could not be fetched must not pass for an empty one.
  *size = isTransient(error) ? 0 : length;
  return statusOf(!isTransient(error));
}

bool FileSourceHelper::GetWMACodecData(uint32_t trackId, wma_codec_data* data) {
  const HeldInstance audio = hold(kAudio);
  if (!isReady() || !audio || data == nullptr) return false;
  *data = {};
  if (audio->GetStreamParameter(trackId, FS_IndexParamAudioWMA, data) == PARSER_ErrorNone) return true;
  *data = {
      .advancedEncodeOpt = audio->GetAudioAdvancedEncodeOptions(trackId),
      .advancedEncodeOpt2 = audio->GetAudioAdvancedEncodeOptions2(trackId),
      .channelMask = audio->GetAudioChannelMask(trackId),
      .bitsPerSample = audio->GetAudioBitsPerSample(trackId),
      .encoderOptions = audio->GetAudioEncoderOptions(trackId),
      .virtualPacketSize = audio->GetAudioVirtualPacketSize(trackId),
      .formatTag = audio->GetFormatTag(trackId),
      .asfPacketSize = audio->GetFixedAsfAudioPacketSize(trackId),
      .blockAlign = audio->GetBlockAlign(trackId),
  };
  return true;
}

bool FileSourceHelper::GetWavCodecData(uint32_t trackId, wav_format_data* data) {
  const HeldInstance audio = hold(kAudio);
  if (!isReady() || !audio || data == nullptr) return false;
  *data = {
      .numChannels = saturate<uint16_t>(audio->GetNumAudioChannels(trackId)),
      .samplingRate = audio->getTrackAudioSamplingFreq(trackId),
      .channelMask = audio->GetAudioChannelMask(trackId),
  };
  return true;
}

bool FileSourceHelper::GetAACCodecData(uint32_t trackId, aac_codec_data* data) {
  const HeldInstance audio = hold(kAudio);
  if (!isReady() || !audio || data == nullptr) return false;
  *data = {};
  if (audio->GetStreamParameter(trackId, FS_IndexParamAudioAAC, data) == PARSER_ErrorNone) return true;
  const auto format = static_cast<FileSourceAACFormat>(audio->GetAACAudioFormat(trackId));
  data->audioObjectType = audio->GetAACAudioProfile(trackId);
  data->aacFormat = format <= FILE_SOURCE_AAC_FORMAT_LOAS ? format : FILE_SOURCE_AAC_FORMAT_UNKNOWN;
  return true;
}

bool FileSourceHelper::GetFlacCodecData(uint32_t trackId, flac_format_data* data) {
  const HeldInstance audio = hold(kAudio);
  return isReady() && audio && data != nullptr && audio->GetFlacCodecData(trackId, data);
}

}  // namespace sarn
