#pragma once

#include "id3.h"
#include "singletrackfile.h"

namespace sarn {

/// DSF stores one-bit audio in groups of a block for each channel. It leaves as decoders take it: the channels
/// interleaved byte by byte, most significant bit first.
class CDSFParser final : public SingleTrackFile {
 public:
  explicit CDSFParser(const OpenRequest& request);

  FileSourceStatus SetConfiguration(FileSourceConfigItemEnum /*item*/) override { return FILE_SOURCE_SUCCESS; }
  PARSER_ERRORTYPE GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) override;
  FS_TEXT_ENCODING_TYPE GetMetaDataEncodingType() override { return m_encoding; }
  PARSER_ERRORTYPE getAlbumArt(wchar_t* buf, uint32_t* size) override;

 private:
  PARSER_ERRORTYPE parseHeader() override;
  PARSER_ERRORTYPE readSample(MutableByteSpan out, uint32_t& size) override;
  Result<uint64_t> seekTo(uint64_t timeMs, uint64_t currentTimeMs) override;

  PARSER_ERRORTYPE ParseDSFFile(ByteReader& in);
  std::optional<uint64_t> ParseFMTChunk(ByteReader& in);
  bool ParseDATAChunk(ByteReader& in, uint64_t fileSize, uint64_t sampleCount);
  PARSER_ERRORTYPE ParseMetaDataChunk(uint64_t offset);

  uint64_t groupSize() const;
  uint64_t timeOfBytes(uint64_t bytes) const;

  uint64_t m_payloadSize = 0;  // without the padding of the last group
  uint64_t m_position = 0;     // in the payload
  metadata_id3v2_type m_tag;
  FS_TEXT_ENCODING_TYPE m_encoding = FS_ENCODING_TYPE_UNKNOWN;
};

}  // namespace sarn
