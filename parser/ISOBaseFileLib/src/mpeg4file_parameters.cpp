// Stream parameters, and the queries that the clip's tags and protection answer.
#include "audioheaders.h"
#include "log.h"
#include "mpeg4file.h"

namespace sarn {
namespace {

using Track = Mpeg4File::Track;

// Substream indexes 1 to 8 can be asked for. Index 0 asks for the track's general figures alone.
constexpr uint8_t kMostAc3Substreams = 8;

// The cast is unchecked, since a void pointer says nothing of what it points to.
// GetStreamParameter therefore has to pair each index with the one record type that its clients
// pass for it.
template <class Record>
Record& as(void* param) {
  return *static_cast<Record*>(param);
}

// substreamIndex is read from the caller's record, and the other fields are written to it. The
// general figures go in before the index is examined, so they are filled even when the index is
// refused.
PARSER_ERRORTYPE fill(FileSourceAC3Params& params, const Track& track) {
  params.samplingRate = track.sample_rate;
  params.bitRate = track.ac3.data_rate;
  params.numIndependentSubstreams = track.ac3.num_ind_sub;
  params.ec3ExtensionTypeA = track.ac3.ec3_extension_type_a;
  if (params.substreamIndex == 0) return PARSER_ErrorNone;
  if (params.substreamIndex > kMostAc3Substreams) return PARSER_ErrorInvalidParam;
  // The track keeps details of one substream only. Indexes 2 to 8 are valid but are answered from
  // a freshly initialised record.
  const auto substream = params.substreamIndex == 1 ? track.ac3.substream : video_fmt_ac3_substream_type();
  params.bsmod = substream.bsmod;
  params.acmod = substream.acmod;
  params.numChannels = substream.channels;
  params.channelLocations = substream.chan_loc;
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE fill(FileSourceDTSParams& params, const Track& track) {
  params.numChannels = track.channels;
  params.samplingRate = track.sample_rate;
  params.bitRate = track.dts.avg_bitrate;
  params.bitsPerSample = track.bits_per_sample;
  // The two low bits choose a power of two: 0 gives 512, 1 gives 1024, 2 gives 2048 and 3 gives
  // 4096. The mask bounds the shift, so the result fits in 16 bits.
  params.samplesPerFrame = static_cast<uint16_t>(512 << (track.dts.frame_duration & 3));
  switch (track.subtype) {
    case VIDEO_FMT_AUDIO_DTS: params.dtsKind = 0; break;
    case VIDEO_FMT_AUDIO_DTS_HD: params.dtsKind = 1; break;
    case VIDEO_FMT_AUDIO_DTS_EXPRESS: params.dtsKind = 6; break;
    case VIDEO_FMT_AUDIO_DTS_LOSSLESS: params.dtsKind = 7; break;
    // For another subtype, dtsKind keeps the value that the caller put there.
    default: break;
  }
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE fill(FileSourceOpusParams& params, const Track& track) {
  if (!track.is(VIDEO_FMT_STREAM_AUDIO, VIDEO_FMT_AUDIO_OPUS)) return PARSER_ErrorDefault;
  // The whole record is replaced, so fields not named here lose what the caller had in them.
  params = {.codecDelay = track.codec_delay, .seekPreRoll = kOpusSeekPreRollNs};
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE fill(FileSourceH264Params& params, const Track& track) {
  // A track without a 'vwid' record counts as having a single view.
  params.numViews = track.vwid ? track.vwid->num_views : 1;
  // The multiview configuration is preferred only when there is more than one view. Otherwise the
  // plain AVC one answers, and with neither present the profile and level stay as the caller left
  // them while the call still succeeds.
  if (params.numViews > 1 && track.mvcc) {
    params.profile = track.mvcc->profile;
    params.level = track.mvcc->level;
    params.completeRepresentation = track.mvcc->complete_representation;
    params.explicitAuTrack = track.mvcc->explicit_au_track;
  } else if (track.avcc) {
    params.profile = track.avcc->profile;
    params.level = track.avcc->level;
  }
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE fill(FileSourceColorInfo& info, const Track& track) {
  // An error tells the client that the clip states no colours, and the record is left untouched.
  if (!track.colour_present) return PARSER_ErrorDefault;
  info.primaries = static_cast<int16_t>(track.colour_primaries);
  info.transferCharacteristics = static_cast<int16_t>(track.transfer_characteristics);
  info.matrixCoefficients = static_cast<int16_t>(track.matrix_coefficients);
  info.range = track.full_range_flag;
  SARN_LOG(kLogMedium, "colr_prim=%lld trans_char=%lld matrix_coef=%lld full_range=%lld", info.primaries,
           info.transferCharacteristics, info.matrixCoefficients, info.range);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE fill(FileSourceTrackParams& params, const Track& track, uint64_t duration) {
  // For tracks that are not text the call succeeds without writing anything.
  if (track.type != VIDEO_FMT_STREAM_TEXT) return PARSER_ErrorNone;
  params.timeScale = track.media_timescale;
  params.duration = duration;
  // The display size is 16.16 fixed point, and the shift drops the fraction: 0x01400000 becomes
  // 320.
  params.textFrameSize = {track.display_width >> 16, track.display_height >> 16};
  return PARSER_ErrorNone;
}

}  // namespace

PARSER_ERRORTYPE Mpeg4File::GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) {
  if (param == nullptr) return PARSER_ErrorInvalidParam;
  const Track* track = getTrackInfoForID(trackId);
  if (track == nullptr) return PARSER_ErrorDefault;
  switch (paramIndex) {
    case FS_IndexParamAudioAC3: return fill(as<FileSourceAC3Params>(param), *track);
    case FS_IndexParamAudioDTS: return fill(as<FileSourceDTSParams>(param), *track);
    case FS_IndexParamAudioOpus: return fill(as<FileSourceOpusParams>(param), *track);
    case FS_IndexParamVideoH264: return fill(as<FileSourceH264Params>(param), *track);
    case FS_IndexParamVideoColorInfo: return fill(as<FileSourceColorInfo>(param), *track);
    case FS_IndexParamOtherTrackInfo:
      // The duration is worked out for any kind of track, though the record takes it for text
      // only.
      return fill(as<FileSourceTrackParams>(param), *track, getTrackMediaDuration(trackId));
    case FS_IndexParamOtherSeekPosition:
      // With no seek position the call still succeeds and the caller's value is left as it was, so
      // a client should set it beforehand to tell the cases apart.
      if (const auto& position = stateOf(*track).position.seekPosition) as<uint64_t>(param) = *position;
      return PARSER_ErrorNone;
    case FS_IndexParamOtherPSSHInfo:
      return m_protection.getPsshInfo(static_cast<FS_PROTECTION_SYSTEM_SPECIFIC_INFOTYPE*>(param));
    case FS_IndexParamOtherPSSHData: return m_protection.getPsshData(as<FS_PROTECTION_SYSTEM_SPECIFIC_DATATYPE>(param));
    case FS_IndexParamOtherEncryptionInfo:
      // Protection is kept by stream number rather than track ID, which is why the track has to be
      // looked up first.
      return m_protection.getEncryptionInfo(track->stream_num, as<FileSourceEncryptionInfo>(param));
    default: return PARSER_ErrorNotSupported;
  }
}

// The size of the client's buffer is accepted, though nothing here depends on it.
PARSER_ERRORTYPE Mpeg4File::SetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) {
  if (param == nullptr) return PARSER_ErrorInvalidParam;
  if (paramIndex != FS_IndexParamOtherTrackInfo) {
    SARN_LOG(kLogMedium, "Mpeg4File::SetStreamParameter no valid parameter found to set %u", paramIndex);
    return PARSER_ErrorInvalidParam;
  }
  if (record(trackId).type != VIDEO_FMT_STREAM_VIDEO) return PARSER_ErrorInvalidParam;
  SARN_LOG(kLogMedium, "Mpeg4File::SetStreamParameter updated max frame buffer size successfully");
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE Mpeg4File::GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) {
  return m_metaData.GetClipMetaData(buf, size, type, movie().creation_time);
}

bool Mpeg4File::IsDRMProtection() {
  // Before a reader exists no protected entry can have been seen, so false is passed and the
  // protection object decides from what else it knows.
  return m_protection.IsDRMProtection(m_reader != nullptr && m_reader->protected_entry_seen);
}

PARSER_ERRORTYPE Mpeg4File::GetDRMType(FileSourceDrmType& type) {
  type = m_protection.GetDRMType();
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE Mpeg4File::GetNumberOfDRMSupported(uint32_t* count) {
  return m_protection.GetNumberOfDRMSupported(count);
}

PARSER_ERRORTYPE Mpeg4File::GetClipPSSHData(uint8_t* buf, uint32_t* size) {
  return m_protection.GetClipPSSHData(buf, size);
}

bool Mpeg4File::RegisterDRMDecryptMethod(FileSourceDecryptMethod decrypt, void* userData) {
  return m_protection.RegisterDRMDecryptMethod(decrypt, userData);
}

uint32_t Mpeg4File::getEncryptionType(uint32_t trackId) {
  const Track* track = getTrackInfoForID(trackId);
  // An unknown track gives 0 without the protection object being asked.
  return track != nullptr ? m_protection.getEncryptionType(track->stream_num) : 0;
}

}  // namespace sarn
