// The samples and the answers of a DSDIFF clip.
#include "dsdiffparser.h"

#include "log.h"

namespace sarn {

CDSDIffParser::CDSDIffParser(const OpenRequest& request)
    : SingleTrackFile(request, FILE_SOURCE_DSDIFF, kMicrosecondsPerSecond) {
  open();
}

PARSER_ERRORTYPE CDSDIffParser::GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) {
  if (size == nullptr) return PARSER_ErrorInvalidParam;
  // The size alone tells of an item that is missing or did not fit.
  m_tags.findMetaData(type, buf, *size, m_encoding);
  return PARSER_ErrorNone;
}

uint64_t CDSDIffParser::timeOfBytes(uint64_t bytes) const {
  return rescale(bytes, uint64_t{8} * kMicrosecondsPerSecond, uint64_t{m_track.sampleRate} * m_track.channels);
}

PARSER_ERRORTYPE CDSDIffParser::readSample(MutableByteSpan out, uint32_t& size) {
  const uint64_t offset = m_cursor.offset;
  out = slice(out, 0, std::max<uint64_t>(m_sound.frameSize, m_cursor.frameSize));
  SARN_LOG(kLogLow, "GetCurrentSample read request @ offset %llu to read %llu bytes", offset, out.size());
  const PARSER_ERRORTYPE error = m_cursor.read(m_clip, out, size);
  if (error == PARSER_ErrorEndOfFile) SARN_LOG(kLogHigh, "GetCurrentSample encountered EOF");
  if (error == PARSER_ErrorDataUnderRun) {
    SARN_LOG(kLogMedium, "CDSDIffParser::Data underrun occurred @ offset %llu", offset);
  }
  if (error == PARSER_ErrorReadFail) SARN_LOG(kLogError, "GetCurrentSample Read failed at offset %llu", offset);
  SARN_TRY(error);
  if (m_cursor.offset >= m_cursor.end) {
    SARN_LOG(kLogMedium, "GetCurrentSample m_nCurrOffset %llu, nNumBytesRequest %u ", offset, size);
  }
  m_sample = {
      .size = size, .sampleTime = timeOfBytes(offset - m_sound.start), .delta = timeOfBytes(size), .timeValid = 1};
  return PARSER_ErrorNone;
}

Result<uint64_t> CDSDIffParser::seekTo(uint64_t timeMs, uint64_t /*currentTimeMs*/) {
  const auto landing = seekEvenly(timeMs, m_track.duration, m_sound.size, m_sound.frameSize);
  m_cursor.offset = m_sound.start + landing.position;
  return landing.timeMs;
}

}  // namespace sarn
