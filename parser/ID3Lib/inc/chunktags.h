#pragma once

#include "chunkwalker.h"
#include "id3tags.h"

namespace sarn {

/// The metadata of an IFF file: ID3v2 tags in chunks, and chunks of plain text.
class ChunkTags {
 public:
  /// A chunk without a tag adds nothing; one that is shorter than its tag is corrupt.
  [[nodiscard]] PARSER_ERRORTYPE ParseID3Chunk(ClipReader& clip, const Chunk& chunk);
  /// Keeps the first text of each type.
  [[nodiscard]] PARSER_ERRORTYPE addText(FileSourceMetaDataType type, ClipReader& clip, uint64_t offset, uint64_t size);

  /// The answer of the tags, else a text with its terminator, which is copied only if it fits. Without either the
  /// size is 0 and the result that of ID3Tags::findMetaData.
  PARSER_ERRORTYPE findMetaData(FileSourceMetaDataType type, wchar_t* buffer, uint32_t& size,
                                FS_TEXT_ENCODING_TYPE& encoding) const;

 private:
  struct Text {
    FileSourceMetaDataType type;
    TrackedBytes bytes;
  };

  const Text* findText(FileSourceMetaDataType type) const;

  ID3Tags m_tags;
  ZArray<Text> m_texts;
};

}  // namespace sarn
