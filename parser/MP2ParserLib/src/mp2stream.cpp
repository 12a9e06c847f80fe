/*
 * Answers a client's questions about an MPEG-2 transport or program stream by checking the
 * arguments, asking m_parser, and converting units and codec names. Track lookups depend on
 * ParseMetaData having succeeded; until then track() yields m_noTrack. The constructor parses at
 * once when the clip has no port, otherwise the parse is started by a later call and can be
 * repeated while data is short. Base times and last times live in the parser's timeline, one clock
 * for each track type, so setting one affects every track of that type.
 */
#include "mp2stream.h"

#include "answers.h"
#include "audioheaders.h"
#include "log.h"

namespace sarn {
namespace {

using mp2::Codec;
using mp2::StreamInfo;
using mp2::TrackType;

// Searched in order by getTrackOTIType. Several codecs may share a byte, as AC-3 and E-AC-3 do, so
// the byte cannot be mapped back to a codec. A codec without a row is reported as 0.
constexpr std::pair<Codec, CodecByte> kCodecBytes[] = {
    {Codec::kMpeg2Video, kCodecMPEG2}, {Codec::kH264, kCodecH264},         {Codec::kHevc, kCodecHEVC},
    {Codec::kVc1, kCodecVC1},          {Codec::kMpeg4Visual, kCodecMPEG4}, {Codec::kAac, kCodecAACADTS},
    {Codec::kAc3, kCodecAC3},          {Codec::kEac3, kCodecAC3},          {Codec::kAc4, kCodecAC4},
    {Codec::kLpcm, kCodecPCM},         {Codec::kHdmvLpcm, kCodecPCM},      {Codec::kDts, kCodecDTS},
    {Codec::kMpegLayer2, kCodecMP2},   {Codec::kMpegLayer3, kCodecMP3},    {Codec::kImage93, kCodecCode248},
    {Codec::kImage92, kCodecCode249},
};

// Inverts aacSampleRate by trying each index below the escape value. A rate of 0, meaning that
// none is known, gives the escape value itself.
uint32_t aacSampleRateIndex(uint32_t sampleRate) {
  constexpr uint32_t kEscape = 15;
  if (sampleRate == 0) return kEscape;
  for (uint32_t index = 0; index < kEscape; ++index) {
    if (aacSampleRate(index) == sampleRate) return index;
  }
  return 0;
}

// An uncompressed 4:2:0 picture, or two for standard definition. The size is the headers' claim, and no picture is
// larger than the clip.
int32_t videoBufferSize(const mp2::PictureInfo& picture, uint64_t clipHolds) {
  // 12,441,600 bytes, one 4:2:0 picture of 3840 by 2160.
  constexpr int32_t kForUnknownSize = 3840 * 2160 * 3 / 2;
  // Widened before multiplying, since the product of two large header values may not fit in 32
  // bits.
  const uint64_t size = uint64_t{picture.width} * picture.height * 3 / 2;
  if (size == 0) return kForUnknownSize;
  // For example 720x576 gives 622,080 bytes, doubled to 1,244,160, while 1920x1080 gives 3,110,400
  // and is not doubled. Either is then cut to clipHolds.
  return saturate<int32_t>(std::min(picture.width <= 720 && picture.height <= 576 ? 2 * size : size, clipHolds));
}

PARSER_ERRORTYPE answerWithPreselection(const StreamInfo& entry, FileSourceCodecDataBuffer& answer) {
  if (entry.codec != Codec::kAc4) return PARSER_ErrorInvalidParam;
  // The length is set even when the buffer is too small and nothing is copied. The call succeeds
  // in both cases, so the client has to compare length with capacity, and can come back with a
  // larger buffer.
  answer.length = static_cast<uint32_t>(entry.preselection.size());
  if (answer.capacity >= answer.length) copyBytes(entry.preselection, clientBytes(answer.buffer, answer.length));
  return PARSER_ErrorNone;
}

}  // namespace

MP2Stream::MP2Stream(const OpenRequest& request) : ClipFile(request), m_parser(m_clip, request) {
  // With a port the data may still be arriving, so parsing is left to parseHTTPStream or
  // ParseMetaData.
  if (m_clip.port() == nullptr) {
    ParseMetaData();
    return;
  }
  if (!m_clip.isStreaming()) SARN_LOG(kLogMedium, "Set from streaming to local playback mode");
  SARN_LOG(kLogMedium, "MP2Stream: Setting m_fileSize to %llu", m_clip.size());
}

bool MP2Stream::parseHTTPStream() {
  if (!ParseMetaData()) return false;
  SARN_LOG(kLogMedium, "MP2Stream: Metadata Parsing completed, m_playVideo=%d", m_parser.isVideoInstance());
  return true;
}

// May be called again after a data underrun, as the parser resumes at the stage it had reached.
// Success and corruption are final: further calls only repeat the result.
bool MP2Stream::ParseMetaData() {
  if (_success || _fileErrorCode == PARSER_ErrorFileCorrupt) {
    SARN_LOG(kLogMedium, "StartParsing parser is not in init state %d", _fileErrorCode);
    return _success;
  }
  const PARSER_ERRORTYPE error = m_parser.StartParsing();
  _success = error == PARSER_ErrorNone;
  // Any failure other than an underrun, even one of memory, is stored as corruption and so rules
  // out another attempt.
  _fileErrorCode = _success || error == PARSER_ErrorDataUnderRun ? error : PARSER_ErrorFileCorrupt;
  return _success;
}

// Never null: an unknown id, or any id before a successful parse, gives m_noTrack, which callers
// recognise by its type kNone.
const StreamInfo& MP2Stream::track(uint32_t trackId) {
  const StreamInfo* entry = m_parser.streams().find(trackId);
  return _success && entry != nullptr ? *entry : m_noTrack;
}

PARSER_ERRORTYPE MP2Stream::GetFileFormat(FileSourceFileFormat& format) {
  format = m_parser.format();
  return PARSER_ErrorNone;
}

// Streams whose codec the parser gave up on still count, because they stay in the table with codec
// kNone.
int32_t MP2Stream::getNumTracks() { return _success ? saturate<int32_t>(m_parser.streams().entries().size()) : 0; }

// Lists video first, then audio, then images, each in table order. No capacity is passed, so ids
// must have room for as many entries as getNumTracks reports.
uint32_t MP2Stream::getTrackWholeIDList(uint32_t* ids) {
  if (ids == nullptr || !_success) return 0;
  uint32_t count = 0;
  for (const TrackType type : {TrackType::kVideo, TrackType::kAudio, TrackType::kImage}) {
    for (const StreamInfo& entry : m_parser.streams().entries()) {
      if (entry.type == type) ids[count++] = entry.id;
    }
  }
  return count;
}

// On entry *size is the capacity of buf; the parser replaces it with the size of the sample.
PARSER_ERRORTYPE MP2Stream::getNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size, uint32_t& /*extra*/) {
  if (buf == nullptr || size == nullptr || !_success) return PARSER_ErrorInvalidParam;
  _fileErrorCode = PARSER_ErrorNone;
  return m_parser.GetCurrentSample(trackId, {buf, *size}, *size);
}

PARSER_ERRORTYPE MP2Stream::getNextADTSAudioSample(uint32_t trackId, uint8_t* buf, uint32_t* size) {
  uint32_t extra = 0;
  SARN_TRY(getNextMediaSample(trackId, buf, size, extra));
  const StreamInfo& entry = track(trackId);
  // The header goes only if the audio mode asks for it; otherwise the sample stays as
  // getNextMediaSample delivered it.
  if (entry.codec != Codec::kAac || !m_parser.modes().audio.stripHeader) {
    return PARSER_ErrorNone;
  }
  // The payload moves to the front of the same buffer, so source and destination overlap. An ADTS
  // header takes 7 bytes, or 9 with a CRC: a sample of 371 bytes without one shrinks to 364.
  const MutableByteSpan sample(buf, *size);
  *size = static_cast<uint32_t>(copyBytes(slice(sample, AdtsHeader{.hasCrc = entry.audio.hasCrc}.size()), sample));
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MP2Stream::peekCurSample(uint32_t trackId, file_sample_info_type* info) {
  const StreamInfo& entry = track(trackId);
  if (info == nullptr || entry.type == TrackType::kNone) return PARSER_ErrorDefault;
  info->assign(entry.sample);
  // Counters are present only for protected samples. These fields are filled after assign, so that
  // it cannot overwrite them.
  if (entry.counters) {
    info->encryptionInfo.isEncrypted = 1;
    info->encryptionInfo.ivSize = static_cast<uint8_t>(copyBytes(*entry.counters, info->encryptionInfo.iv));
  }
  return PARSER_ErrorNone;
}

// The parser keeps one offset for the whole clip, so the answer is the same for each track id.
uint64_t MP2Stream::GetLastRetrievedSampleOffset(uint32_t /*trackId*/) {
  SARN_LOG(kLogLow, "GetLastRetrievedSampleOffset %llu", m_parser.GetLastRetrievedSampleOffset());
  return m_parser.GetLastRetrievedSampleOffset();
}

// Seeks in microseconds but takes and returns milliseconds. The multiplication saturates, so a
// huge time does not wrap round to an early one. The sync flag and the mode have no influence, and
// currentTimeMs is only logged.
uint64_t MP2Stream::resetPlayback(uint64_t timeMs, uint32_t trackId, bool /*toSync*/, bool* failed,
                                  uint64_t currentTimeMs, FS_SEEK_MODE /*mode*/) {
  if (failed == nullptr) return 0;
  StreamInfo* entry = _success ? m_parser.streams().find(trackId) : nullptr;
  // A missing track becomes an error result here, so that it takes the same way through the log
  // and finishSeek as a failed seek.
  const Result<uint64_t> reachedUs = entry != nullptr
                                         ? m_parser.seek(*entry, saturatingMul(timeMs, kMicrosecondsPerMillisecond))
                                         : PARSER_ErrorInvalidTrackID;
  if (!reachedUs) {
    SARN_LOG(kLogError, "resetPlayback id %u repos_time %llu currentPosTimeStamp %llu Failed!!! retStatus=%d", trackId,
             timeMs, currentTimeMs, reachedUs.error());
  }
  return finishSeek(reachedUs, failed) / kMicrosecondsPerMillisecond;
}

uint8_t MP2Stream::getTrackOTIType(uint32_t trackId) {
  const StreamInfo& entry = track(trackId);
  // Has to come before the table, which goes by codec alone and cannot tell MPEG-1 video apart.
  if (entry.type == TrackType::kVideo && m_parser.IsMPeg1Video()) {
    SARN_LOG(kLogError, " MPEG1 Video is not supported");
    return 0;
  }
  for (const auto& [codec, byte] : kCodecBytes) {
    if (codec == entry.codec) return byte;
  }
  return 0;
}

int32_t MP2Stream::getTrackMaxBufferSizeDB(uint32_t trackId) {
  const StreamInfo& entry = track(trackId);
  if (entry.type == TrackType::kVideo) return videoBufferSize(entry.picture, m_clip.largestReadable());
  if (entry.type != TrackType::kAudio) return 0;
  const auto entries = m_parser.streams().entries();
  // One AC-4 track anywhere in the clip raises the size for all its audio tracks.
  const bool hasAc4 = std::any_of(entries.begin(), entries.end(), [](auto& any) { return any.codec == Codec::kAc4; });
  return hasAc4 ? 131072 : 64000;
}

bool MP2Stream::getBaseTime(uint32_t trackId, uint64_t* time) {
  if (time == nullptr) return false;
  const TrackType type = track(trackId).type;
  // Looked up before the type is checked, so the timeline must have a slot for kNone as well.
  const mp2::Timeline::Clock& clock = m_parser.timeline()[type];
  // A base time counts as known once the type's first time stamp was seen, or if the parser does
  // not need one. The base is signed, and a negative one is reported as 0.
  const bool known = type != TrackType::kNone && (clock.firstPts || !m_parser.needsBaseTime());
  *time = known ? saturate<uint64_t>(clock.baseMs) * kMicrosecondsPerMillisecond : 0;
  return known;
}

// Stored in whole milliseconds: 1,234,567 microseconds become 1234, and getBaseTime then returns
// 1,234,000.
bool MP2Stream::setBaseTime(uint32_t trackId, uint64_t time) {
  const TrackType type = track(trackId).type;
  if (type == TrackType::kNone) return false;
  m_parser.timeline()[type].baseMs = static_cast<int64_t>(time / kMicrosecondsPerMillisecond);
  return true;
}

PARSER_ERRORTYPE MP2Stream::getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) {
  SARN_LOG(kLogMedium, "getTrackDecoderSpecificInfoContent");
  const StreamInfo& entry = track(trackId);
  if (size == nullptr) return PARSER_ErrorDefault;
  // The parser holds one group of parameter sets for the clip, not one for each track. H.264
  // without any falls through to the error below.
  if (entry.codec == Codec::kH264 && !m_parser.parameterSets().empty()) {
    return answerWithBytes(m_parser.parameterSets(), buf, size);
  }
  if (entry.codec != Codec::kAac) return PARSER_ErrorDefault;
  const mp2::audio_info_& audio = entry.audio;
  // ADTS carries no AudioSpecificConfig, so one is built from the fields found in the audio
  // headers.
  return answerWithBytes(
      audioSpecificConfig(audio.audioObjectType, aacSampleRateIndex(audio.sampleRate), audio.channelConfiguration), buf,
      size);
}

float MP2Stream::getTrackVideoFrameRate(uint32_t trackId) {
  constexpr float kByCode[16] = {0, 0, 0, 25.0F, 29.97F, 30.0F};
  // The mask keeps the index inside the table. Only codes 3 to 5 have a rate, such as 29.97 for
  // code 4; others give 0, for unknown.
  return kByCode[track(trackId).picture.frameRateCode & 15];
}

bool MP2Stream::UpdateImageTrackInfo(uint32_t trackId, FileSourceImageInfo* info) {
  const StreamInfo& entry = track(trackId);
  if (info == nullptr || entry.type != TrackType::kImage) return false;
  // Declares the duration to be in microseconds, so getMovieDuration has to use that unit.
  info->timeScale = kMicrosecondsPerSecond;
  info->duration = getMovieDuration();
  info->width = entry.picture.width;
  info->height = entry.picture.height;
  info->streamValue1 = entry.picture.imageValues[0];
  info->streamValue2 = entry.picture.imageValues[1];
  return true;
}

uint8_t MP2Stream::GetAACAudioFormat(uint32_t trackId) {
  return track(trackId).codec == Codec::kAac ? FILE_SOURCE_AAC_FORMAT_ADTS : FILE_SOURCE_AAC_FORMAT_UNKNOWN;
}

FileSourceStatus MP2Stream::SetAudioOutputMode(FileSourceConfigItemEnum item) {
  if (m_parser.modes().audio.set(item)) return FILE_SOURCE_SUCCESS;
  SARN_LOG(kLogFatal, "SetAudioOutputMode failed for configItem %d", item);
  return FILE_SOURCE_FAIL;
}

// On failure *isSet is left untouched, so the caller has to look at the status first.
FileSourceStatus MP2Stream::GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) {
  if (isSet == nullptr || !m_parser.modes().audio.isCurrent(item)) return FILE_SOURCE_FAIL;
  *isSet = true;
  return FILE_SOURCE_SUCCESS;
}

FileSourceStatus MP2Stream::SetConfiguration(FileSourceConfigItemEnum item) {
  if (item != FILE_SOURCE_MEDIA_OUTPUT_FRAME && item != FILE_SOURCE_MEDIA_OUTPUT_NAL) {
    SARN_LOG(kLogFatal, "SetConfiguration failed for configItem %d", item);
    return FILE_SOURCE_FAIL;
  }
  // A program stream accepts either item but keeps its mode.
  if (m_parser.format() != FILE_SOURCE_MP2PS) m_parser.modes().video = item;
  return FILE_SOURCE_SUCCESS;
}

// The pointer leads into the parser's own timeline, so writing through it changes what the parser
// works with. Other kinds give null, which callers must check.
mp2::Timeline::Clock* MP2Stream::clockOf(FileSourceMjMediaType kind) {
  if (kind == FILE_SOURCE_MJ_TYPE_AUDIO) return &m_parser.timeline()[TrackType::kAudio];
  if (kind == FILE_SOURCE_MJ_TYPE_VIDEO) return &m_parser.timeline()[TrackType::kVideo];
  return kind == FILE_SOURCE_MJ_TYPE_IMAGE ? &m_parser.timeline()[TrackType::kImage] : nullptr;
}

// paramIndex alone decides which structure param is taken for; a caller that passes another type
// corrupts memory.
PARSER_ERRORTYPE MP2Stream::GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) {
  if (param == nullptr) return PARSER_ErrorInvalidParam;
  const StreamInfo& entry = track(trackId);
  const mp2::audio_info_& audio = entry.audio;
  switch (paramIndex) {
    case FS_IndexParamAudioDTS:
      if (entry.type == TrackType::kNone) return PARSER_ErrorInvalidParam;
      *static_cast<FileSourceDTSParams*>(param) = {
          .numChannels = audio.channels, .samplingRate = audio.sampleRate, .bitRate = audio.bitRate};
      return PARSER_ErrorNone;
    case FS_IndexParamAudioMP3:
      *static_cast<FileSourceMP3Params*>(param) = {
          .numChannels = audio.channels, .samplingRate = audio.sampleRate, .bitRate = entry.bitRate};
      return PARSER_ErrorNone;
    case FS_IndexParamVideoWFDTime: {
      auto& time = *static_cast<FileSourceWFDTime*>(param);
      time.offset = m_parser.lastPes().offset;
      time.timeMs = m_parser.lastPes().timeUs / kMicrosecondsPerMillisecond;
      return PARSER_ErrorNone;
    }
    case FS_IndexParamOtherBasePTS: {
      // The structure is both question and answer: kind is read from it and time is written to it.
      // A lastMs of 0 stands for an end not yet known.
      auto& last = *static_cast<FileSourceBasePTS*>(param);
      const mp2::Timeline::Clock* clock = clockOf(last.kind);
      if (clock == nullptr || clock->lastMs == 0) return PARSER_ErrorInvalidParam;
      last.time = clock->lastMs;
      return PARSER_ErrorNone;
    }
    case FS_IndexParamCodecData: return answerWithPreselection(entry, *static_cast<FileSourceCodecDataBuffer*>(param));
    default: return PARSER_ErrorInvalidParam;
  }
}

PARSER_ERRORTYPE MP2Stream::SetStreamParameter(uint32_t /*trackId*/, uint32_t paramIndex, void* param) {
  if (param == nullptr) return PARSER_ErrorInvalidParam;
  if (paramIndex == FS_IndexParamVideoWFDTime) {
    const auto& time = *static_cast<const FileSourceWFDTime*>(param);
    m_parser.setVideoSeekInfo({time.offset, saturatingMul(time.timeMs, kMicrosecondsPerMillisecond)});
  } else if (paramIndex == FS_IndexParamOtherBasePTS) {
    const auto& last = *static_cast<const FileSourceBasePTS*>(param);
    // Given before the parse has finished, a nonzero time for each type that has time stamps
    // spares scanEndTimes its scan of the clip's end. An unknown kind is ignored without an error.
    if (mp2::Timeline::Clock* clock = clockOf(last.kind)) clock->lastMs = last.time;
  } else {
    return PARSER_ErrorInvalidParam;
  }
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MP2Stream::GetDRMType(FileSourceDrmType& type) {
  type = IsDRMProtection() ? FILE_SOURCE_HDCP_DRM : FILE_SOURCE_NO_DRM;
  if (type == FILE_SOURCE_HDCP_DRM) SARN_LOG(kLogMedium, "MP2Stream::DRM Type FILE_SOURCE_HDCP_DRM");
  return PARSER_ErrorNone;
}

}  // namespace sarn
