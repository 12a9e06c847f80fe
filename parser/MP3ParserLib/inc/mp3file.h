#pragma once

#include "mp3parser.h"

namespace sarn {

class MP3File final : public TaggedAudioFile {
 public:
  explicit MP3File(const OpenRequest& request);

  bool CheckMP3Format() const { return _success; }

  PARSER_ERRORTYPE GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) override;
  PARSER_ERRORTYPE GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) override;
  PARSER_ERRORTYPE getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) override;

 private:
  TaggedAudioEngine& engine() const override { return m_parser; }

  mutable mp3Parser m_parser;
};

}  // namespace sarn
