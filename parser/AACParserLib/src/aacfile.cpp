/*
 * Joins the tagged-audio base class to the AAC engine and logs the calls it answers. Sample rate,
 * channels and the current sample's time come from the base's records, while object type and
 * framing come straight from the stream held by m_parser.
 */
#include "aacfile.h"

#include "log.h"

namespace sarn {

AACFile::AACFile(const OpenRequest& request) : TaggedAudioFile(request, FILE_SOURCE_AAC), m_parser(m_clip) {
  // Opening waits for this body because virtual calls made by the base constructor would not reach
  // this class's overrides, and m_parser, built on the base's m_clip, does not exist until then.
  openPatiently();
}

PARSER_ERRORTYPE AACFile::readSample(MutableByteSpan out, uint32_t& size) {
  const PARSER_ERRORTYPE error = readFrom(m_parser, out, size);
  if (error == PARSER_ErrorDataUnderRun) {
    SARN_LOG(kLogError, "AACFile::Data underrun occurred @ offset %llu", m_parser.readOffset());
  }
  return error;
}

uint64_t AACFile::resetPlayback(uint64_t timeMs, uint32_t trackId, bool toSync, bool* failed, uint64_t currentTimeMs,
                                FS_SEEK_MODE mode) {
  const uint64_t reachedMs = TaggedAudioFile::resetPlayback(timeMs, trackId, toSync, failed, currentTimeMs, mode);
  // Only a clean _fileErrorCode after the base call replaces the remembered time: if one seek
  // reaches 4990 and the next fails, both answer 4990.
  if (_fileErrorCode == PARSER_ErrorNone) m_seekTimeMs = reachedMs;
  SARN_LOG(kLogHigh, "repos_time passed in %llu returned time nSeekedTime %llu", timeMs, m_seekTimeMs);
  return m_seekTimeMs;
}

uint64_t AACFile::getMovieDuration() const {
  const uint64_t duration = TaggedAudioFile::getMovieDuration();
  SARN_LOG(kLogMedium, "AACFile:getMovieDuration %llu", duration);
  return duration;
}

uint64_t AACFile::getMediaTimestampForCurrentSample(uint32_t /*trackId*/) {
  SARN_LOG(kLogLow, "getMediaTimestampForCurrentSample %llu", m_sample.sampleTime);
  return m_sample.sampleTime;
}

uint32_t AACFile::getTrackAudioSamplingFreq(uint32_t /*trackId*/) {
  SARN_LOG(kLogMedium, "getTrackAudioSamplingFreq %u", m_track.sampleRate);
  return m_track.sampleRate;
}

int32_t AACFile::GetNumAudioChannels(uint32_t trackId) {
  SARN_LOG(kLogMedium, "GetNumAudioChannels %u", m_track.channels);
  return TaggedAudioFile::GetNumAudioChannels(trackId);
}

int32_t AACFile::getTrackMaxBufferSizeDB(uint32_t trackId) {
  const int32_t size = TaggedAudioFile::getTrackMaxBufferSizeDB(trackId);
  SARN_LOG(kLogMedium, "getTrackMaxBufferSizeDB %d", size);
  return size;
}

uint8_t AACFile::GetAACAudioProfile(uint32_t /*trackId*/) {
  SARN_LOG(kLogMedium, "GetAACAudioProfile %u", m_parser.stream().audioObjectType);
  return m_parser.stream().audioObjectType;
}

uint8_t AACFile::GetAACAudioFormat(uint32_t /*trackId*/) {
  SARN_LOG(kLogMedium, "GetAACAudioProfile %u", m_parser.stream().format);
  return m_parser.stream().format;
}

PARSER_ERRORTYPE AACFile::getTrackDecoderSpecificInfoContent(uint32_t /*trackId*/, uint8_t* buf, uint32_t* size) {
  SARN_LOG(kLogMedium, "getTrackDecoderSpecificInfoContent");
  // Without a successful open the stream's fields may still hold their initial zeros.
  if (size == nullptr || !_success) return PARSER_ErrorDefault;
  const AacStream& stream = m_parser.stream();
  // Built from three header fields, since ADTS and ADIF carry no such record. By the standard's
  // layout, object type 2, rate index 4 and configuration 2 begin with the bytes 0x12 0x10.
  return answerWithBytes(
      audioSpecificConfig(stream.audioObjectType, stream.sampleRateIndex, stream.channelConfiguration), buf, size);
}

// Only the first tag is asked.
PARSER_ERRORTYPE AACFile::findAlbumArt(wchar_t* buf, uint32_t& size) {
  const metadata_id3v2_type* tag = m_parser.get_id3v2_info(0);
  return tag != nullptr ? ParseAlbumArtFromID3V2(*tag, buf, size) : PARSER_ErrorDefault;
}

}  // namespace sarn
