/*
 * Collects the ID3 tags of a clip and passes questions on to them. Reading and skipping leading
 * tags share one walk, forEachTag(), which goes from header to header while a visitor decides
 * whether a tag is read or stepped over. Questions go through firstAnswer(), which asks the ID3v2
 * tags in the order they were stored.
 */
#include "id3tags.h"

#include "log.h"

namespace sarn {
namespace {

template <class Ask>
PARSER_ERRORTYPE firstAnswer(std::span<const metadata_id3v2_type> tags, Ask ask) {
  for (const metadata_id3v2_type& tag : tags) {
    const PARSER_ERRORTYPE answer = ask(tag);
    // Only "this tag lacks the item" moves the search on; another error ends it just as a success
    // does.
    if (answer != PARSER_ErrorInvalidParam) return answer;
  }
  return tags.empty() ? PARSER_ErrorDefault : PARSER_ErrorInvalidParam;
}

enum Step { kNextTag, kStepOverTheRest };

// Every probe steps over the same tags, and an open that waits for a download does so at each attempt: a walk goes on
// where an earlier one from the same start came to.
template <class Visit>
Result<uint64_t> forEachTag(ClipReader& clip, uint64_t from, Visit visit) {
  ClipFacts* const facts = clip.facts();
  uint64_t offset = from;
  const auto remember = [&] {
    if (facts != nullptr) facts->noteLeadingTags({.from = from, .reach = offset});
  };
  for (bool stepsOver = false;;) {
    // The jump is allowed only once the visitor wants no more tags, since it would pass over tags
    // that still have to be read. The larger offset is taken so that the walk never goes back.
    if (stepsOver && facts != nullptr) {
      const TagWalk known = facts->leadingTags();
      if (known.from == from) offset = std::max(offset, known.reach);
      stepsOver = false;
    }
    const auto found = ID3v2::parse_ID3v2_tag_header(clip, offset);
    // Records how far the walk came, so that the next attempt need not step over the same tags
    // again.
    if (!found) remember();
    SARN_TRY(found);
    const std::optional<ID3v2>& header = *found;
    if (!header) {
      SARN_LOG(kLogLow, "No further ID3v2 present!!");
      remember();
      return offset;
    }
    const Result<Step> step = visit(*header, offset);
    SARN_TRY(step);
    offset += header->sizeWithFooter();
    stepsOver = *step == kStepOverTheRest;
  }
}

}  // namespace

PARSER_ERRORTYPE ID3Tags::add(metadata_id3v2_type tag) {
  if (!m_id3v2.append(std::move(tag))) return PARSER_ErrorMemAllocFail;
  SARN_LOG(kLogMedium, "Stored ID3 located @ FileOffset %llu", m_id3v2.back().tagOffset);
  return PARSER_ErrorNone;
}

Result<uint64_t> ID3Tags::readLeadingTags(ClipReader& clip, uint64_t offset) {
  return forEachTag(clip, offset, [&](const ID3v2& header, uint64_t start) -> Result<Step> {
    if (m_id3v2.size() == ClipBudget::kMostTagRecords) {
      // The flag keeps this message to one per object.
      if (!std::exchange(m_skipsTags, true)) {
        SARN_LOG(kLogError, "ID3Tags keeps %u tags and skips the rest, from @ FileOffset %llu",
                 ClipBudget::kMostTagRecords, start);
      }
      return kStepOverTheRest;
    }
    auto tag = header.parse_ID3v2_tag(clip, start);
    if (tag) {
      SARN_TRY(add(std::move(*tag)));
      return kNextTag;
    }
    // A transient failure goes to the caller, who may try again. After any other the tag is
    // dropped, and the walk continues behind it by the size in its header.
    if (isTransient(tag.error())) return tag.error();
    return kNextTag;
  });
}

Result<uint64_t> ID3Tags::skipLeadingTags(ClipReader& clip, uint64_t offset) {
  return forEachTag(clip, offset, [](const ID3v2&, uint64_t) -> Result<Step> { return kStepOverTheRest; });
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
  // The size needs no resetting between tags here, because a failed picture answer leaves it
  // alone.
  return firstAnswer(id3v2(),
                     [&](const metadata_id3v2_type& tag) { return ParseAlbumArtFromID3V2(tag, buffer, size); });
}

}  // namespace sarn
