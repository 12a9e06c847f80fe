#pragma once

#include "id3tags.h"

namespace sarn {

/// The tags of a Monkey's Audio clip: ID3v2 before the stream, and ID3v1 or else APEv2 behind it.
class ApeTags {
 public:
  /// Gives the offset at which the stream begins.
  Result<uint64_t> readLeadingTags(ClipReader& clip);
  /// Gives the bytes at the clip's end that are tags. Damage is no error, and after an error it can be called again.
  Result<uint64_t> ScanAPETags(ClipReader& clip);

  PARSER_ERRORTYPE findMetaData(FileSourceMetaDataType type, wchar_t* buffer, uint32_t& size,
                                FS_TEXT_ENCODING_TYPE& encoding) const;
  PARSER_ERRORTYPE findAlbumArt(wchar_t* buffer, uint32_t& size) const;

 private:
  struct APE_TAG_ENTRY {
    FileSourceMetaDataType type{};
    bool exactKey = false;  // else the key only begins like a known one
    TrackedBytes value;
  };

  PARSER_ERRORTYPE readItems(ClipReader& clip, uint64_t offset, uint64_t end, uint64_t tagSize);
  PARSER_ERRORTYPE keepItem(std::string_view key, ClipReader& clip, uint64_t offset, uint64_t size);
  const APE_TAG_ENTRY* findItem(FileSourceMetaDataType type) const;

  ID3Tags m_id3;
  ZArray<APE_TAG_ENTRY> m_items;  // the best of each type
};

}  // namespace sarn
