#pragma once

#include "chunktags.h"
#include "pcm.h"
#include "singletrackfile.h"

namespace sarn {

/// DSDIFF: one-bit audio that is stored as decoders take it, read in frames of 1/75 s. DST compression is refused.
class CDSDIffParser final : public SingleTrackFile {
 public:
  explicit CDSDIffParser(const OpenRequest& request);

  uint64_t GetFileSize() override { return m_fileEnd; }
  FileSourceStatus SetConfiguration(FileSourceConfigItemEnum /*item*/) override { return FILE_SOURCE_SUCCESS; }
  PARSER_ERRORTYPE GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) override;
  FS_TEXT_ENCODING_TYPE GetMetaDataEncodingType() override { return m_encoding; }

 private:
  using ChunkParser = PARSER_ERRORTYPE (CDSDIffParser::*)(const Chunk&);

  struct SoundData {
    uint64_t start = 0;
    uint64_t size = 0;
    uint64_t frameSize = 0;  // 0 unless the properties came first
  };

  PARSER_ERRORTYPE parseHeader() override;
  PARSER_ERRORTYPE readSample(MutableByteSpan out, uint32_t& size) override;
  Result<uint64_t> seekTo(uint64_t timeMs, uint64_t currentTimeMs) override;

  PARSER_ERRORTYPE parseFormChunk();
  PARSER_ERRORTYPE parseChunks();
  PARSER_ERRORTYPE parseChunk(const Chunk& chunk);
  PARSER_ERRORTYPE parseChildren(uint64_t begin, uint64_t end, ChunkParser parseChild);
  PARSER_ERRORTYPE ParseFVERChunk(const Chunk& chunk);
  PARSER_ERRORTYPE parsePropertyChunk(const Chunk& chunk);
  PARSER_ERRORTYPE parseProperty(const Chunk& chunk);
  PARSER_ERRORTYPE parseEditedMasterItem(const Chunk& chunk);
  PARSER_ERRORTYPE ParseID3Chunk(const Chunk& chunk);
  void takeSoundChunk(const Chunk& chunk);
  Result<uint32_t> readLeadingField(const Chunk& chunk, uint32_t width);

  uint64_t timeOfBytes(uint64_t bytes) const;

  uint64_t m_fileEnd = m_clip.size();
  SoundData m_sound;
  FrameCursor m_cursor;
  ChunkTags m_tags;
  FS_TEXT_ENCODING_TYPE m_encoding = FS_ENCODING_TYPE_UNKNOWN;
};

}  // namespace sarn
