/*
 * Answers metadata questions about a chunked file from two stores that are filled as its chunks
 * are read: the ID3v2 tags and, as a fallback, plain texts kept one per type. The tags are asked
 * first, and a text steps in when they lack the item or there are none.
 */
#include "chunktags.h"

namespace sarn {

PARSER_ERRORTYPE ChunkTags::ParseID3Chunk(ClipReader& clip, const Chunk& chunk) {
  auto found = ParseID3v2(clip, chunk.dataOffset);
  SARN_TRY(found);
  std::optional<metadata_id3v2_type>& tag = *found;
  if (!tag) return PARSER_ErrorNone;
  return tag->tagSize <= chunk.size ? m_tags.add(std::move(*tag)) : PARSER_ErrorStreamCorrupt;
}

const ChunkTags::Text* ChunkTags::findText(FileSourceMetaDataType type) const {
  const Text* text = std::ranges::find(m_texts, type, &Text::type);
  return text != m_texts.end() ? text : nullptr;
}

PARSER_ERRORTYPE ChunkTags::addText(FileSourceMetaDataType type, ClipReader& clip, uint64_t offset, uint64_t size) {
  if (findText(type) != nullptr) return PARSER_ErrorNone;
  auto bytes = clip.load(offset, size);
  SARN_TRY(bytes);
  return m_texts.append({type, std::move(*bytes)}) ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

PARSER_ERRORTYPE ChunkTags::findMetaData(FileSourceMetaDataType type, wchar_t* buffer, uint32_t& size,
                                         FS_TEXT_ENCODING_TYPE& encoding) const {
  const uint32_t capacity = size;
  encoding = FS_ENCODING_TYPE_UTF8;
  const PARSER_ERRORTYPE fromTags = m_tags.findMetaData(type, buffer, size, encoding);
  // Any other result, success or error, is final, so a text never replaces an item that a tag has.
  if (fromTags != PARSER_ErrorDefault && fromTags != PARSER_ErrorInvalidParam) return fromTags;
  const Text* text = findText(type);
  size = text != nullptr ? capacity : 0;
  if (text == nullptr) return fromTags;
  answerWithBytes(text->bytes, text->bytes.size() + 1, buffer, &size);
  return PARSER_ErrorNone;
}

}  // namespace sarn
