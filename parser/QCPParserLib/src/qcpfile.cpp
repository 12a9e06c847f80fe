/*
 * Opens a QCP clip and answers queries about its output mode, decoder data and sample times.
 */
#include "qcpfile.h"

#include "answers.h"

namespace sarn {
namespace {

enum CodecKind : uint32_t { kOtherRate = 0, kQcelpRate = 1, kEvrcRate = 2 };

CodecKind codecKindOf(uint32_t averageBitRate) {
  // The kind follows from the bit rate alone, not from the header's evrc flag: 14399 gives 1, 6800
  // gives 2 and 8000 gives 0.
  if (averageBitRate == 13000 || averageBitRate == 14399) return kQcelpRate;
  return averageBitRate == 6800 || averageBitRate == 7199 ? kEvrcRate : kOtherRate;
}

}  // namespace

QCPFile::QCPFile(const OpenRequest& request) : FramedAudioFile(request, FILE_SOURCE_QCP, kMillisecondsPerSecond) {
  // Called from the body because m_parser does not exist yet while the base constructor runs.
  open();
}

FileSourceStatus QCPFile::GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) {
  // Byte-stream mode counts as set until single-frame mode is on.
  if (item != FILE_SOURCE_MEDIA_OUTPUT_BYTES_STREAM || m_parser.modes().singleFrame || isSet == nullptr) {
    return FramedAudioFile::GetAudioOutputMode(isSet, item);
  }
  *isSet = true;
  return FILE_SOURCE_SUCCESS;
}

PARSER_ERRORTYPE QCPFile::getTrackDecoderSpecificInfoContent(uint32_t /*trackId*/, uint8_t* buf, uint32_t* size) {
  if (!_success) return PARSER_ErrorDefault;
  const QcpHeader& header = m_parser.GetQCPHeader();
  const std::array<uint32_t, 2> record = {header.codecVersion, codecKindOf(header.averageBitRate)};
  return answerWithBytes(bytesOfRecord(record), buf, size);
}

PARSER_ERRORTYPE QCPFile::readSample(MutableByteSpan out, uint32_t& size) {
  SARN_TRY(FramedAudioFile::readSample(out, size));
  if (m_parser.timesEachSample()) m_sample.delta = SpeechEngine::kFrameMs;
  return PARSER_ErrorNone;
}

}  // namespace sarn
