#include "mp3file.h"

#include <cstdio>

namespace sarn {

MP3File::MP3File(const OpenRequest& request) : TaggedAudioFile(request, FILE_SOURCE_MP3), m_parser(m_clip) {
  openPatiently();
}

// The LAME tag's gapless data is given in the form of an "iTunSMPB" comment's, and before it.
PARSER_ERRORTYPE MP3File::GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) {
  uint32_t samples = 0;
  if (type == FILE_SOURCE_MD_ENC_DELAY) samples = m_parser.GetEncoderDelay();
  if (type == FILE_SOURCE_MD_PADDING_DELAY) samples = m_parser.GetPaddingDelay();
  if (buf == nullptr || samples == 0) return TaggedAudioFile::GetClipMetaData(buf, size, type);

  constexpr size_t kDigits = 8;
  std::array<char, kDigits + 1> text{};
  std::snprintf(text.data(), text.size(), "%x", samples);
  m_metaDataEncoding = FS_ENCODING_TYPE_UNKNOWN;
  return answerWithBytes(bytesOf(text.data()), kDigits, buf, size);
}

PARSER_ERRORTYPE MP3File::GetStreamParameter(uint32_t /*trackId*/, uint32_t paramIndex, void* param) {
  if (paramIndex != FS_IndexParamAudioMP3 || param == nullptr || !_success) return PARSER_ErrorInvalidParam;
  const tech_data_mp3& frame = m_parser.GetMP3Metadata();
  *static_cast<FileSourceMP3Params*>(param) = {.version = frame.version,
                                               .layer = frame.layer,
                                               .numChannels = static_cast<uint16_t>(frame.channels()),
                                               .samplingRate = frame.sampleRate,
                                               .bitRate = frame.bitRate};
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MP3File::getTrackDecoderSpecificInfoContent(uint32_t /*trackId*/, uint8_t* buf, uint32_t* size) {
  if (!_success) return PARSER_ErrorInvalidParam;
  return answerWithBytes(bytesOfRecord(m_parser.GetMP3DecodeInfo()), buf, size);
}

}  // namespace sarn
