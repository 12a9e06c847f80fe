// The samples and the answers of an AIFF clip.
#include "aiffparser.h"

#include "log.h"

namespace sarn {

CAiffParser::CAiffParser(const OpenRequest& request)
    : SingleTrackFile(request, FILE_SOURCE_AIFF, kMillisecondsPerSecond) {
  open();
}

FileSourceStatus CAiffParser::SetConfiguration(FileSourceConfigItemEnum item) {
  m_outputMode = item;
  return FILE_SOURCE_SUCCESS;
}

FileSourceStatus CAiffParser::GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) {
  if (isSet == nullptr || item != m_outputMode) return FILE_SOURCE_FAIL;
  *isSet = true;
  return FILE_SOURCE_SUCCESS;
}

PARSER_ERRORTYPE CAiffParser::GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) {
  return size != nullptr ? m_tags.findMetaData(type, buf, *size, m_encoding) : PARSER_ErrorInvalidParam;
}

PARSER_ERRORTYPE CAiffParser::readSample(MutableByteSpan out, uint32_t& size) {
  const PcmConversion conversion{
      .bitsPerSample = m_track.bitsPerSample,
      .upgrade = m_outputMode == FILE_SOURCE_MEDIA_ENABLE_PCM_SAMPLE_UPGRADE,
      .bigEndian = true,
  };
  const uint64_t offset = m_cursor.offset;
  SARN_LOG(kLogLow, "GetCurrentSample read request @ offset %llu to read %llu bytes", offset, out.size());
  const PARSER_ERRORTYPE error =
      conversion.resizes() ? m_cursor.readConverted(m_clip, conversion, out, size) : m_cursor.read(m_clip, out, size);
  if (error == PARSER_ErrorEndOfFile) SARN_LOG(kLogHigh, "GetCurrentSample encountered EOF");
  if (error == PARSER_ErrorEndOfFile && m_cursor.offset < m_cursor.end) {
    SARN_LOG(kLogHigh, "GetCurrentSample @ EOF m_nCurrOffset %llu m_nFileSize %llu", m_cursor.offset, m_clip.size());
  }
  if (m_clip.aborted()) SARN_LOG(kLogError, "Breaking, user Abort is true.");
  if (error == PARSER_ErrorReadFail) SARN_LOG(kLogError, "GetCurrentSample Read failed at offset %llu", offset);
  SARN_TRY(error);
  if (m_cursor.offset >= m_cursor.end) {
    SARN_LOG(kLogMedium, "GetCurrentSample m_nCurrOffset %llu, nNumBytesRequest %u ", offset, size);
  }

  if (!conversion.resizes()) ConvertPCMSampleData(out.first(size), out, m_track.bitsPerSample, false, true);
  m_sample = {.sampleTime = timeOfBytes(offset - m_sound.start),
              .delta = timeOfBytes(m_cursor.offset - offset),
              .timeValid = 1};
  return PARSER_ErrorNone;
}

Result<uint64_t> CAiffParser::seekTo(uint64_t timeMs, uint64_t /*currentTimeMs*/) {
  const uint64_t position = roundDown(rescale(timeMs, bytesPerSecond(), kMillisecondsPerSecond), frameSize());
  m_cursor.offset = saturatingAdd(m_sound.start, position);
  SARN_LOG(kLogMedium, "updated playback_position for time %llu is %llu", timeMs, position);
  return timeMs;
}

}  // namespace sarn
