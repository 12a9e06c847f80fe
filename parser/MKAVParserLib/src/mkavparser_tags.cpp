// The Tags element, of which the names that a client can ask for are kept.
#include <algorithm>

#include "log.h"
#include "mkavparser.h"

namespace sarn::mkav {
namespace {

// Walks a Tags element and fills at most one row of m_tags for each name in the table.
// ParseTagsElement hands each Tag to ParseTagElement, which collects the name and text of one
// SimpleTag at a time and gives them to keepIfWanted. GetClipMetaData later reads the rows, and
// may first finish the walk of the clip.
enum : uint32_t {
  kTag = 0x7373,
  kSimpleTag = 0x67C8,
  kTagName = 0x45A3,
  kTagString = 0x4487,
  kTagBinary = 0x4485,
};

// The position of a name is its row in m_tags, so the order has to agree with TagRow.
constexpr std::array<std::string_view, kTagRows> kTagNames = {
    "TITLE", "ARTIST", "LEAD_PERFORMER", "COMPOSER", "GENRE", "AUTHOR", "ALBUM", "DATE_RECORDED", "DATE_RELEASED",
};
constexpr uint64_t kMaxTagNameSize = 255;

struct SimpleTag {
  Element name;
  Element text;
};

PARSER_ERRORTYPE keepIfWanted(ClipReader& clip, const SimpleTag& simple, std::span<_tag_info_type> tags) {
  const Result<std::string_view> name = viewString(clip, simple.name, kMaxTagNameSize);
  SARN_TRY(name);
  const size_t row = std::ranges::find(kTagNames, *name) - kTagNames.begin();
  // A name outside the table gives row kTagRows, the size that `tags` must have. Of two tags with
  // one name, the first stays.
  if (row == tags.size() || tags[row].found) return PARSER_ErrorNone;
  SARN_TRY(readText(clip, simple.text, tags[row].pTagString, "TagString"));
  // Set only after the text has been read, so a failed read leaves the row open.
  tags[row].found = true;
  tags[row].hasString = simple.text.valid();
  return PARSER_ErrorNone;
}

}  // namespace

PARSER_ERRORTYPE MKAVParser::ParseTagsElement(const Element& element) {
  SARN_TRY(EnsureDataCanBeRead(element));
  ElementWalker children(m_clip, element, ElementWalker::kCut);
  while (const Element* child = children.next()) {
    const PARSER_ERRORTYPE error = child->id == kTag ? ParseTagElement(*child) : PARSER_ErrorNone;
    if (error == PARSER_ErrorNone) continue;
    SARN_LOG(kLogError, "ParseTagsElement ParseTagElement failed at offset %llu", child->offset);
    // Running out of memory ends the tags without failing the caller.
    return error == PARSER_ErrorMemAllocFail ? PARSER_ErrorNone : error;
  }
  return children.metInvalidHeader() ? PARSER_ErrorNone : children.status();
}

// Nested SimpleTags are taken as if they followed one another.
PARSER_ERRORTYPE MKAVParser::ParseTagElement(const Element& element) {
  std::optional<SimpleTag> simple;
  ElementWalker children(m_clip, element, ElementWalker::kCut);
  while (const Element* child = children.next()) {
    if (child->id == kSimpleTag) {
      // The next SimpleTag completes the one before it, whose name and text may come in either
      // order.
      if (simple) SARN_TRY(keepIfWanted(m_clip, *simple, m_tags));
      simple = SimpleTag();
      children.enter();
    }
    if (child->id == kTagName && simple) simple->name = *child;
    if (child->id == kTagString && simple) simple->text = *child;
    if (child->id == kTagBinary && child->size != 0) {
      SARN_LOG(kLogError, "ParseTagElement failed. ullSize %llu > ulMaxTargetSize %u", child->size, 0U);
    }
  }
  // The last SimpleTag has no successor to complete it. After a transient stop its text may still
  // be unseen, and keeping it would close the row too early.
  if (simple && !isTransient(children.status())) SARN_TRY(keepIfWanted(m_clip, *simple, m_tags));
  return children.metInvalidHeader() ? PARSER_ErrorNone : children.status();
}

Result<const _tag_info_type*> MKAVParser::GetClipMetaData(TagRow row) {
  // The tag may lie in a part of the clip not walked yet. A null result means that it is absent,
  // not that reading failed.
  if (m_ready && !m_tags[row].found) SARN_TRY(finishWalk());
  return m_tags[row].found ? &m_tags[row] : nullptr;
}

}  // namespace sarn::mkav
