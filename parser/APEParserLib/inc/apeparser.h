#pragma once

#include "apeheader.h"
#include "apetags.h"
#include "singletrackfile.h"

namespace sarn {

/// Monkey's Audio. Its frames are packed into 32-bit words without regard to where a frame begins, so a sample is
/// the words of one frame behind three little-endian u32: the frame's size, the bytes before it, and its number.
class CAPEParser final : public SingleTrackFile {
 public:
  explicit CAPEParser(const OpenRequest& request);

  bool randomAccessDenied() override { return !m_seekTable; }
  FileSourceStatus SetConfiguration(FileSourceConfigItemEnum /*item*/) override { return FILE_SOURCE_SUCCESS; }
  PARSER_ERRORTYPE getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) override;
  PARSER_ERRORTYPE GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) override;
  FS_TEXT_ENCODING_TYPE GetMetaDataEncodingType() override { return m_encoding; }
  PARSER_ERRORTYPE getAlbumArt(wchar_t* buf, uint32_t* size) override;

 private:
  struct Frame {
    uint64_t offset = 0;
    uint64_t end = 0;   // where the next frame's first word begins
    uint32_t skip = 0;  // the bytes of its first word that lie before `offset`
    bool mayBeShorter = false;
  };

  PARSER_ERRORTYPE parseHeader() override;
  PARSER_ERRORTYPE readSample(MutableByteSpan out, uint32_t& size) override;
  Result<uint64_t> seekTo(uint64_t timeMs, uint64_t currentTimeMs) override;
  int32_t getTrackMaxBufferSizeDB(uint32_t trackId) override;

  PARSER_ERRORTYPE readSeekTable();
  PARSER_ERRORTYPE scanTrailingTags();
  uint64_t frameOffset(uint32_t index) const;
  Frame frameAt(uint32_t index) const;
  uint64_t largestFrame() const;

  ApeHeader m_header;
  uint64_t m_junkLength = 0;  // the tags before the stream
  TrackedBytes m_seekTable;   // an entry for each frame; absent when the clip ends inside it
  uint32_t m_nextFrame = 0;

  ApeTags m_tags;
  std::optional<uint64_t> m_trailingTagSize;  // unknown until the clip's end has arrived
  FS_TEXT_ENCODING_TYPE m_encoding = FS_ENCODING_TYPE_UNKNOWN;
};

}  // namespace sarn
