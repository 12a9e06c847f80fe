// What a client can ask about the clip and its tracks.
#include <algorithm>

#include "answers.h"
#include "codecrecords.h"
#include "log.h"
#include "mkavfile.h"

namespace sarn {

using namespace mkav;

namespace {

// Used as it is for compressed audio, and as the lower limit for PCM.
constexpr uint64_t kAudioBufferSize = 128'000;
// getTrackVideoFrameRate reports a slower rate as 0.
constexpr float kLeastReportedFrameRate = 31;

// An item is the first of its two tags that the clip has.
constexpr struct {
  FileSourceMetaDataType id;
  TagRow rows[2];
} kTagItems[] = {
    {FILE_SOURCE_MD_TITLE, {kTagTitle, kTagTitle}},
    {FILE_SOURCE_MD_AUTHOR, {kTagAuthor, kTagAuthor}},
    {FILE_SOURCE_MD_GENRE, {kTagGenre, kTagGenre}},
    {FILE_SOURCE_MD_ARTIST, {kTagArtist, kTagLeadPerformer}},
    {FILE_SOURCE_MD_ALBUM, {kTagAlbum, kTagAlbum}},
    {FILE_SOURCE_MD_YEAR, {kTagDateRecorded, kTagDateReleased}},
    {FILE_SOURCE_MD_COMPOSER, {kTagComposer, kTagComposer}},
};

// The sizes follow what the entry claims, and no block is larger than the clip.
uint64_t audioBufferSize(const Track& track, uint64_t clipHolds) {
  // For PCM, the bits in one second of sound become the size: 16 bits, 2 channels and 48000 Hz
  // give 1,536,000. The products saturate, so absurd header values cannot wrap round to a small
  // size. The lower limit is applied last and wins even when the clip holds less.
  if (track.eCodecType != MKAV_CODEC_PCM_BIG && track.eCodecType != MKAV_CODEC_PCM_LITTLE) return kAudioBufferSize;
  const uint64_t frameBits = saturatingMul(track.audio.ullBitsPerSample, track.audio.ullChannels);
  return std::max(std::min(saturatingMul(frameBits, track.audio.ullSamplingFreq), clipHolds), kAudioBufferSize);
}

// The display size stands in when either coded dimension is 0.
uint64_t pixelCount(const _mkav_video_info_t& video) {
  const uint64_t coded = uint64_t{pictureExtent(video.ullPixelWidth)} * pictureExtent(video.ullPixelHeight);
  return coded != 0 ? coded : uint64_t{pictureExtent(video.ullDisplayWidth)} * pictureExtent(video.ullDisplayHeight);
}

// A buffer that is too small asks for the length, like none at all.
PARSER_ERRORTYPE answerOrMeasure(ByteSpan answer, uint8_t* buf, uint32_t* size) {
  // The caller must have checked that size is not null, since it is read here as the capacity.
  return answerWithBytes(answer, answer.size() <= *size ? buf : nullptr, size);
}

// The caller's param must point to an object of exactly this Record type, as nothing can check the
// cast. It stays untouched when the clip has no such record.
template <class Record>
PARSER_ERRORTYPE answerIfPresent(const std::optional<Record>& record, void* param) {
  if (!record) return PARSER_ErrorInvalidParam;
  *static_cast<Record*>(param) = *record;
  return PARSER_ErrorNone;
}

// A tag that has no text reads as the number 0, in a field of four characters.
PARSER_ERRORTYPE answerWithTag(const _tag_info_type& tag, wchar_t* buf, uint32_t* size) {
  const ByteSpan text = tag.hasString ? tag.pTagString.span() : bytesOf("0");
  // Sizes count bytes here, not characters: a text of 4 bytes needs 5 characters with its
  // terminator, so 20 bytes where wchar_t has 4.
  const uint64_t needed = (tag.hasString ? text.size() + 1 : 4) * sizeof(wchar_t);
  if (buf != nullptr && *size < needed) return PARSER_ErrorInsufficientBufSize;
  return answerWith(needed, buf, size, [&](MutableByteSpan out) { CharToWideChar(text, out); });
}

// Unlike answerWithTag, this writes one byte per letter into the wide buffer, and size counts
// those bytes. A buffer as long as the text is still too short, because the terminator needs one
// more; the needed length is then put in *size and nothing is written.
void answerInUpperCase(std::string_view text, wchar_t* buf, uint32_t* size) {
  if (buf == nullptr || *size <= text.size()) {
    *size = saturate<uint32_t>(text.size() + 1);
    return;
  }
  const MutableByteSpan out = clientBytes(buf, *size);
  // Zeroing first supplies the terminator. Only ASCII letters are changed below, whatever the
  // locale, so the bytes of multi-byte UTF-8 characters pass through as they are.
  zeroBytes(out);
  std::ranges::transform(bytesOf(text), out.begin(), [](uint8_t letter) {
    return static_cast<uint8_t>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
  });
}

}  // namespace

// An unknown ID yields m_noTrack, not null, so the queries below can read fields without a check.
// Those that must tell an unknown track apart call findTrack themselves.
const Track& MKAVFile::track(uint32_t trackId) {
  const Track* found = m_parser.findTrack(trackId);
  return found != nullptr ? *found : m_noTrack;
}

const _mkav_audio_info_t& MKAVFile::audio(uint32_t trackId) {
  SARN_LOG(kLogMedium, "GetAudioTrackProperties");
  return track(trackId).audio;
}

PARSER_ERRORTYPE MKAVFile::GetFileFormat(FileSourceFileFormat& format) {
  format = m_parser.isWebm() ? FILE_SOURCE_WEBM : FILE_SOURCE_MKV;
  return PARSER_ErrorNone;
}

// The caller's array needs room for each track, as no capacity is passed in. A track number beyond
// 32 bits is reported as the largest 32-bit value.
uint32_t MKAVFile::getTrackWholeIDList(uint32_t* ids) {
  SARN_LOG(kLogHigh, "GetTrackWholeIDList");
  if (ids == nullptr) return 0;
  std::ranges::transform(m_parser.tracks(), ids,
                         [](const Track& entry) { return saturate<uint32_t>(entry.ullTrackNumber); });
  return getNumTracks();
}

uint64_t MKAVFile::getMovieDuration() const {
  SARN_LOG(kLogHigh, "GetClipDurationInMsec %llu", m_parser.clipDuration());
  return m_parser.clipDuration();
}

// A codec without a byte is logged, and the caller gets kCodecNone.
uint8_t MKAVFile::getTrackOTIType(uint32_t trackId) {
  const MKAV_CODEC_TYPE codec = track(trackId).eCodecType;
  const CodecByte byte = codecByteOf(codec);
  if (byte == kCodecNone) SARN_LOG(kLogLow, "MKAVFile::getTrackOTIType codec %d is not supported", codec);
  return byte;
}

// Matroska does not record its largest frame, so this is an estimate.
int32_t MKAVFile::getTrackMaxBufferSizeDB(uint32_t trackId) {
  // Video is estimated from its pixel count, at three quarters of a byte per pixel, or five
  // quarters once SetStreamParameter has been given a frame buffer size. For 1920 by 1080 that is
  // 1,555,200 or 2,592,000 bytes. The video estimate is capped by what can be read from the clip,
  // and the result saturates to fit the signed return type.
  const Track& entry = track(trackId);
  const uint64_t held = m_clip.largestReadable();
  const auto size = saturate<int32_t>(
      entry.isAudio() ? audioBufferSize(entry, held)
                      : std::min(rescale(pixelCount(entry.video), m_clientSetBufferSize ? 5 : 3, 4), held));
  SARN_LOG(kLogHigh, "GetTrackBufferSize returning buffsize %u for id %u", size, trackId);
  return size;
}

void MKAVFile::getTrackLanguage(uint32_t trackId, uint8_t* language) {
  const auto& stored = track(trackId).language;
  // The caller's buffer must be as large as the stored field, because all of it is zeroed before
  // the three-letter code goes in.
  const MutableByteSpan out = clientBytes(language, stored.size());
  zeroBytes(out);
  copyBytes(std::span(stored).first<3>(), out);
}

float MKAVFile::getTrackVideoFrameRate(uint32_t trackId) {
  SARN_LOG(kLogMedium, "GetVideoFrameRate");
  // The default duration is the time of one frame: 16,666,667 ns gives about 60 frames per second,
  // while 40,000,000 ns gives 25, which is below the limit and comes back as 0. A missing duration
  // also gives 0, without a division by zero.
  const uint64_t nanoseconds = track(trackId).ullDefaultDuration;
  const float rate = nanoseconds != 0 ? static_cast<float>(1e9 / static_cast<double>(nanoseconds)) : 0;
  return rate >= kLeastReportedFrameRate ? rate : 0;
}

uint32_t MKAVFile::getTrackVideoFrameWidth(uint32_t trackId) {
  SARN_LOG(kLogMedium, "GetVideoWidth");
  return pictureExtent(track(trackId).video.ullPixelWidth);
}

uint32_t MKAVFile::getTrackVideoFrameHeight(uint32_t trackId) {
  SARN_LOG(kLogMedium, "GetVideoHeight");
  return pictureExtent(track(trackId).video.ullPixelHeight);
}

uint8_t MKAVFile::GetAACAudioFormat(uint32_t trackId) {
  return track(trackId).eCodecType == MKAV_CODEC_AAC ? FILE_SOURCE_AAC_FORMAT_RAW : FILE_SOURCE_AAC_FORMAT_UNKNOWN;
}

uint8_t MKAVFile::GetAACAudioProfile(uint32_t trackId) {
  const Track& entry = track(trackId);
  // The profile is the audio object type, the top five bits of the AudioSpecificConfig: a header
  // that starts 0x12 0x10 gives 2, which is AAC LC.
  return entry.eCodecType == MKAV_CODEC_AAC ? static_cast<uint8_t>(ByteReader(entry.codecHeader).be16() >> 11) : 0;
}

PARSER_ERRORTYPE MKAVFile::getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) {
  // findTrack is used here because GetCodecHeader takes a track that is not const, and because an
  // unknown ID must be an error.
  Track* entry = m_parser.findTrack(trackId);
  if (size == nullptr || entry == nullptr) return PARSER_ErrorDefault;
  const Result<ByteSpan> header = m_parser.GetCodecHeader(*entry, m_rawCodecData);
  SARN_TRY(header);
  SARN_LOG(kLogMedium, "GetCodecHeaderSize nsize %u", saturate<uint32_t>(header->size()));
  // An empty header counts as a failure, so a client never gets a success with a length of 0 from
  // here.
  return header->empty() ? PARSER_ErrorDefault : answerOrMeasure(*header, buf, size);
}

PARSER_ERRORTYPE MKAVFile::getTrackCSD(uint32_t trackId, uint8_t* buf, uint32_t* size, FS_FORMAT_DATA_TYPE kind) {
  if (size == nullptr) return PARSER_ErrorDefault;
  // Raw data is available for any codec that has a header. The other kinds exist for Vorbis alone,
  // whose private data packs several header packets together; kind picks one of them.
  if (kind == FS_FORMAT_DATA_RAW) return getTrackDecoderSpecificInfoContent(trackId, buf, size);
  const Track& entry = track(trackId);
  if (!entry.isAudio() || entry.eCodecType != MKAV_CODEC_VORBIS) return PARSER_ErrorNotSupported;
  const VorbisHeader header(entry.pCodecPrivate);
  return header.complete ? answerOrMeasure(header.packet(kind), buf, size) : PARSER_ErrorDefault;
}

FileSourceStatus MKAVFile::SetAudioOutputMode(FileSourceConfigItemEnum item) {
  return m_parser.outputModes().set(item) ? FILE_SOURCE_SUCCESS : FILE_SOURCE_FAIL;
}

FileSourceStatus MKAVFile::GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) {
  return m_parser.outputModes().confirm(isSet, item);
}

// What param points to depends on paramIndex, and the caller must match the two. Most cases write
// an answer; some return success and leave param as it was, as noted below.
PARSER_ERRORTYPE MKAVFile::GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) {
  if (param == nullptr) return PARSER_ErrorInvalidParam;
  const Track& entry = track(trackId);
  switch (paramIndex) {
    case FS_IndexParamAudioFLAC:
      // For a track that is not audio, this succeeds without writing, so the client's own values
      // remain.
      if (entry.isAudio()) *static_cast<flac_format_data*>(param) = entry.audio.flac;
      return PARSER_ErrorNone;
    case FS_IndexParamAudioOpus:
      SARN_LOG(kLogLow, "MKAVFile::GetStreamParameter %u", paramIndex);
      if (!entry.isAudio()) return PARSER_ErrorInvalidParam;
      SARN_LOG(kLogLow, "OPUS CodecDelay %llu SeekPrerollDelay %llu", entry.ullCodecDelay, entry.ullSeekPreRoll);
      *static_cast<FileSourceOpusParams*>(param) = {entry.ullCodecDelay, entry.ullSeekPreRoll};
      return PARSER_ErrorNone;
    case FS_IndexParamVideoColorInfo:
      SARN_LOG(kLogMedium, "GetVideoTrackProperties");
      return answerIfPresent(entry.video.colour, param);
    case FS_IndexParamVideoHDRStatic:
      SARN_LOG(kLogMedium, "GetVideoTrackProperties");
      return answerIfPresent(entry.video.masteringMetadata, param);
    case FS_IndexParamVideoExtraData: {
      SARN_LOG(kLogMedium, "GetVideoTrackProperties");
      const HDR10PlusInfo* info = entry.video.pHDR10PlusInfo.get();
      if (info == nullptr || !info->valid()) return PARSER_ErrorInvalidParam;
      auto& extra = *static_cast<FileSourceExtraDataBuffer*>(param);
      // extra.size is the capacity on the way in and the length on the way out; a buffer that is
      // too small gets the length alone.
      return answerOrMeasure(info->bytes(), extra.buffer, &extra.size);
    }
    case FS_IndexParamOtherSeekPosition:
      // Without a position from the last seek, param is left alone and the call still succeeds.
      if (m_lastSeekPosition) *static_cast<uint64_t*>(param) = *m_lastSeekPosition;
      return PARSER_ErrorNone;
    case FS_IndexParamOtherEncryptionInfo: {
      if (!m_parser.isWebm()) return PARSER_ErrorInvalidParam;
      SARN_LOG(kLogMedium, "GetContentEncryptionInfo");
      auto& info = *static_cast<FileSourceEncryptionInfo*>(param);
      // The whole struct is reset before the key ID is copied in. This happens for a clear track
      // too, though the result is then an error.
      info = {.isEncrypted = isEncrypted(entry)};
      info.keyIdSize = static_cast<uint8_t>(copyBytes(entry.keyId, info.keyId));
      return isEncrypted(entry) ? PARSER_ErrorNone : PARSER_ErrorInvalidParam;
    }
    default: return PARSER_ErrorInvalidParam;
  }
}

PARSER_ERRORTYPE MKAVFile::SetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) {
  if (param == nullptr) return PARSER_ErrorInvalidParam;
  if (paramIndex != FS_IndexParamOtherTrackInfo) {
    SARN_LOG(kLogMedium, "MKAVParser::SetStreamParameter invalid param index %u", paramIndex);
    return PARSER_ErrorInvalidParam;
  }
  if (!track(trackId).isVideo()) return PARSER_ErrorInvalidParam;
  // The size itself is not kept. A value other than 0 sets one flag for the whole clip, which
  // raises the estimate in getTrackMaxBufferSizeDB; 0 leaves the flag as it is.
  if (static_cast<const FileSourceTrackParams*>(param)->maxFrameBufferSize != 0) {
    m_clientSetBufferSize = true;
    SARN_LOG(kLogMedium, "MKAVParser::SetStreamParameter updated  Max Buffer Size successfully");
  }
  return PARSER_ErrorNone;
}

// An empty span stands for a missing string and for a type not served here. The span points into
// data that the parser owns, so it is for use at once.
ByteSpan MKAVFile::segmentString(FileSourceMetaDataType type) {
  const std::optional<_seg_info_t>& info = m_parser.segmentInfo();
  if (!info) return {};
  if (type == FILE_SOURCE_MD_MUXING_APP) return info->muxingApp;
  if (type == FILE_SOURCE_MD_WRITING_APP) return info->writingApp;
  if (type != FILE_SOURCE_MD_MKV_VIDEO_TRACK_STRING) return {};
  // The first video track speaks for the clip.
  const auto video = std::ranges::find_if(m_parser.tracks(), &Track::isVideo);
  return video != m_parser.tracks().end() ? video->pCodecName.span() : ByteSpan();
}

PARSER_ERRORTYPE MKAVFile::GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) {
  if (size == nullptr) return PARSER_ErrorInvalidParam;
  // The rows are tried in order, so for the artist kTagLeadPerformer counts only when kTagArtist
  // is absent. A failed read ends the query at once; it is not taken for an absent tag.
  if (const auto* item = findRow(kTagItems, type)) {
    for (const TagRow row : item->rows) {
      const Result<const _tag_info_type*> tag = m_parser.GetClipMetaData(row);
      SARN_TRY(tag);
      if (*tag != nullptr) return answerWithTag(**tag, buf, size);
    }
  }
  // A tag item that was not found also comes through here. segmentString has nothing for it, so it
  // ends with size 0 and an error.
  const ByteSpan text = segmentString(type);
  if (text.empty()) {
    *size = 0;
    return PARSER_ErrorDefault;
  }
  answerInUpperCase(ByteReader(text).cString(), buf, size);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MKAVFile::GetDRMType(FileSourceDrmType& type) {
  // m_protected is set when the open succeeds, and one encrypted track is enough.
  if (!m_protected) return PARSER_ErrorDefault;
  type = FILE_SOURCE_CENC_DRM;
  return PARSER_ErrorNone;
}

}  // namespace sarn
