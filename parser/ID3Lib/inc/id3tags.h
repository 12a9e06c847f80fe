#pragma once

#include "id3.h"

namespace sarn {

/// The ID3 tags of one clip, in the order in which they were found.
class ID3Tags {
 public:
  [[nodiscard]] PARSER_ERRORTYPE add(metadata_id3v2_type tag);
  /// Stores the tags that follow one another from `offset`, and says where the last one ends. That may be
  /// beyond the end of a clip that is cut short. Past ClipBudget::kMostTagRecords tags are stepped over unread.
  Result<uint64_t> readLeadingTags(ClipReader& clip, uint64_t offset = 0);
  /// The same answer from the tags' headers alone.
  static Result<uint64_t> skipLeadingTags(ClipReader& clip, uint64_t offset = 0);
  /// Stores the ID3v1 tag, if the clip ends in one.
  [[nodiscard]] PARSER_ERRORTYPE readID3v1(ClipReader& clip);

  std::span<const metadata_id3v2_type> id3v2() const { return m_id3v2.span(); }
  /// Null when there is none.
  const metadata_id3v1_type* id3v1() const { return m_id3v1 ? &*m_id3v1 : nullptr; }

  /// These two give the answer of the first ID3v2 tag that has the item: PARSER_ErrorInvalidParam when none has, and
  /// PARSER_ErrorDefault when there is no such tag at all.
  PARSER_ERRORTYPE findMetaData(FileSourceMetaDataType type, wchar_t* buffer, uint32_t& size,
                                FS_TEXT_ENCODING_TYPE& encoding) const;
  PARSER_ERRORTYPE findAlbumArt(wchar_t* buffer, uint32_t& size) const;

 private:
  ZArray<metadata_id3v2_type> m_id3v2;
  std::optional<metadata_id3v1_type> m_id3v1;
  bool m_skipsTags = false;
};

}  // namespace sarn
