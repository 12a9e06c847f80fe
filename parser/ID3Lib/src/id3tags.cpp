#include "id3tags.h"

#include "log.h"

namespace sarn {
namespace {

template <class Ask>
PARSER_ERRORTYPE firstAnswer(std::span<const metadata_id3v2_type> tags, Ask ask) {
  for (const metadata_id3v2_type& tag : tags) {
    const PARSER_ERRORTYPE answer = ask(tag);
    if (answer != PARSER_ErrorInvalidParam) return answer;
  }
  return tags.empty() ? PARSER_ErrorDefault : PARSER_ErrorInvalidParam;
}

}  // namespace

PARSER_ERRORTYPE ID3Tags::add(metadata_id3v2_type tag) {
  if (!m_id3v2.append(std::move(tag))) return PARSER_ErrorMemAllocFail;
  SARN_LOG(kLogMedium, "Stored ID3 located @ FileOffset %llu", m_id3v2.back().tagOffset);
  return PARSER_ErrorNone;
}

Result<uint64_t> ID3Tags::readLeadingTags(ClipReader& clip) {
  for (uint64_t offset = 0;;) {
    const auto found = ID3v2::parse_ID3v2_tag_header(clip, offset);
    SARN_TRY(found);
    const std::optional<ID3v2>& header = *found;
    if (!header) {
      SARN_LOG(kLogLow, "No further ID3v2 present!!");
      return offset;
    }
    auto tag = header->parse_ID3v2_tag(clip, offset);
    if (isTransient(tag.error())) return tag.error();
    if (tag) SARN_TRY(add(std::move(*tag)));
    offset += header->sizeWithFooter();
  }
}

PARSER_ERRORTYPE ID3Tags::readID3v1(ClipReader& clip) {
  const auto tag = ID3v1::parse_ID3v1_tag(clip);
  if (tag) m_id3v1 = *tag;
  return tag.error();
}

PARSER_ERRORTYPE ID3Tags::findMetaData(FileSourceMetaDataType type, wchar_t* buffer, uint32_t& size,
                                       FS_TEXT_ENCODING_TYPE& encoding) const {
  // A tag that lacks the item zeroes the size, which the next tag needs as the buffer's capacity.
  const uint32_t capacity = size;
  return firstAnswer(id3v2(), [&](const metadata_id3v2_type& tag) {
    size = capacity;
    return ParseID3V2MetaData(tag, type, buffer, size, encoding);
  });
}

PARSER_ERRORTYPE ID3Tags::findAlbumArt(wchar_t* buffer, uint32_t& size) const {
  return firstAnswer(id3v2(),
                     [&](const metadata_id3v2_type& tag) { return ParseAlbumArtFromID3V2(tag, buffer, size); });
}

}  // namespace sarn
