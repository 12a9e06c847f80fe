/*
 * Gathers the tags around a Monkey's Audio stream and answers queries for texts and cover art from
 * them. ScanAPETags works from the clip's end: an ID3v1 tag settles it, otherwise the last 32
 * bytes are tried as an APEv2 footer, whose items readItems walks and keepItem stores, one for
 * each type. Texts are looked for in ID3v1, then ID3v2, then the stored items; pictures only in
 * the last two. Transient errors alone leave the scan, which can then be repeated.
 */
#include "apetags.h"

#include "log.h"

namespace sarn {
namespace {

constexpr uint64_t kFooterSize = 32;
// The value's size and the item's flags, four bytes each, before the key.
constexpr uint64_t kItemHeaderSize = 8;
// APEv2 allows a key 255 characters.
constexpr uint64_t kLongestKey = 255;

struct Key {
  std::string_view name;
  FileSourceMetaDataType type;
};

// A key also stands for any that begin with it, so of two that begin alike the longer comes first.
constexpr auto kKeys = std::to_array<Key>({
    {"TITLE", FILE_SOURCE_MD_TITLE},
    {"VERSION", FILE_SOURCE_MD_VERSION},
    {"ALBUM ARTIST", FILE_SOURCE_MD_ALBUM_ARTIST},
    {"ALBUMARTIST", FILE_SOURCE_MD_ALBUM_ARTIST},
    {"ALBUM", FILE_SOURCE_MD_ALBUM},
    {"TRACK", FILE_SOURCE_MD_TRACK_NUM},
    {"ARTIST", FILE_SOURCE_MD_ARTIST},
    {"PERFORMER", FILE_SOURCE_MD_PERFORMANCE},
    {"COPYRIGHT", FILE_SOURCE_MD_COPYRIGHT},
    {"DESCRIPTION", FILE_SOURCE_MD_DESCRIPTION},
    {"GENRE", FILE_SOURCE_MD_GENRE},
    {"COVER ART", FILE_SOURCE_MD_ALBUM_ART},
    {"YEAR", FILE_SOURCE_MD_CREATION_DATE},
    {"COMPOSER", FILE_SOURCE_MD_COMPOSER},
});

// Ignores ASCII case and compares only as many characters as the known name has: "Tracknumber"
// finds TRACK, while "Tit" is too short for TITLE. Only the stored key is folded, so the names in
// the table must be upper case.
const Key* findKey(std::string_view stored) {
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  const auto* key = std::ranges::find_if(kKeys, [&](const Key& known) {
    return std::ranges::equal(stored.substr(0, known.name.size()), known.name, {}, upper);
  });
  return key != kKeys.end() ? key : nullptr;
}

// An empty key passes; findKey then finds nothing for it, and the item is skipped.
bool isPrintable(std::string_view key) {
  return std::ranges::all_of(key, [](char c) { return c >= ' ' && c <= '~'; });
}

struct Footer {
  uint64_t tagSize = 0;  // the items and the footer
  uint32_t itemCount = 0;
  uint64_t totalSize = 0;  // with the header, if there is one
};

// Accepts a footer only if all its claims fit the clip. ScanAPETags relies on that when it
// subtracts both sizes from the clip's size.
std::optional<Footer> parseFooter(ByteSpan bytes, uint64_t clipSize) {
  constexpr uint32_t kNewestVersion = 2000;
  constexpr uint32_t kMostItems = 65536;
  constexpr uint64_t kMostItemBytes = uint64_t{16} << 20;
  constexpr uint32_t kHasHeader = 1U << 31;
  constexpr uint32_t kIsHeader = 1U << 29;
  ByteReader in(bytes);
  if (!in.accept("APETAGEX") || in.le32() > kNewestVersion) return std::nullopt;
  Footer footer{.tagSize = in.le32(), .itemCount = in.le32()};
  const uint32_t flags = in.le32();
  // The stored size leaves out the optional header: 200 bytes with a header take up 232 of the
  // clip.
  footer.totalSize = footer.tagSize + ((flags & kHasHeader) != 0 ? kFooterSize : 0);
  // The test against kFooterSize has to precede the subtraction, which would wrap for a smaller
  // tag.
  const bool sound = in.ok() && (flags & kIsHeader) == 0 && footer.itemCount <= kMostItems &&
                     footer.tagSize >= kFooterSize && footer.tagSize - kFooterSize <= kMostItemBytes &&
                     footer.totalSize <= clipSize;
  return sound ? std::optional(footer) : std::nullopt;
}

// The value is a file name, a zero byte and the picture. Only JPEG is handed out.
AlbumArt pictureOf(ByteSpan value) {
  ByteReader in(value);
  // The name decides, not the picture's bytes, and the match is case-sensitive.
  if (in.cString().find("jpg") == std::string_view::npos) return {};
  return {.imageFormat = FILE_SOURCE_IMAGE_JPEG, .mimeType = bytesOf("image/jpg"), .image = in.rest()};
}

// Tells the answers that let a query go on to the next source. Any other, such as a buffer that is
// too small, is final.
bool lacksItem(PARSER_ERRORTYPE answer) { return answer == PARSER_ErrorDefault || answer == PARSER_ErrorInvalidParam; }

}  // namespace

Result<uint64_t> ApeTags::readLeadingTags(ClipReader& clip) {
  const Result<uint64_t> end = m_id3.readLeadingTags(clip);
  for (const metadata_id3v2_type& tag : m_id3.id3v2()) {
    SARN_LOG(kLogMedium, "APE Parser located ID3v2 @ offset %llu", tag.tagOffset);
  }
  return end;
}

Result<uint64_t> ApeTags::ScanAPETags(ClipReader& clip) {
  if (!clip.hasKnownSize()) {
    SARN_LOG(kLogHigh, "Skip ScanAPETags: File Size unknown!!");
    return 0;
  }
  // Other errors count as having no ID3v1 tag, and the search goes on to APEv2.
  if (const PARSER_ERRORTYPE error = m_id3.readID3v1(clip); isTransient(error)) return error;
  if (m_id3.id3v1() != nullptr) return metadata_id3v1_type::kTagSize;

  const uint64_t footerOffset = saturatingSub(clip.size(), kFooterSize);
  const ClipBytes tail = clip.view(footerOffset, kFooterSize);
  if (isTransient(tail.error())) return tail.error();
  const auto footer = parseFooter(tail.bytes, clip.size());
  if (!footer) {
    SARN_LOG(kLogHigh, "APE Tag corrupted!!");
    return 0;
  }
  SARN_LOG(kLogMedium, "TagOffset %llu TotalTagSize %llu TagFields = %u", clip.size() - footer->totalSize,
           footer->totalSize, footer->itemCount);
  // The items end where the footer begins. In a clip of 1000 bytes with a tag size of 200 they lie
  // from 800 to 968, and a header would lie before them.
  const PARSER_ERRORTYPE error = readItems(clip, clip.size() - footer->tagSize, footerOffset, footer->tagSize);
  if (isTransient(error)) return error;
  // Damaged items do not change the size: the tag's bytes are still no part of the last frame.
  return footer->totalSize;
}

// Walks by bytes up to the footer; the footer's item count plays no part. Damage ends the walk
// with success and keeps the items read so far.
PARSER_ERRORTYPE ApeTags::readItems(ClipReader& clip, uint64_t offset, uint64_t end, uint64_t tagSize) {
  // A repeated scan starts over, or items of the interrupted one would compete with their own
  // copies.
  m_items.clear();
  while (offset < end) {
    // Room for the longest key and its zero byte, 264 bytes. The view may reach past a short item,
    // so the walk advances by what was parsed.
    const ClipBytes head = clip.viewUpTo(offset, kItemHeaderSize + kLongestKey + 1);
    SARN_TRY(head);
    ByteReader in(head.bytes);
    const uint64_t valueSize = in.le32();
    in.skip(4);
    const std::string_view key = in.cString();
    // The position proves that the key's zero byte was there: "Title" must end at 8 + 5 + 1 = 14.
    if (in.position() != kItemHeaderSize + key.size() + 1 || !isPrintable(key)) {
      SARN_LOG(kLogError, "APE tag is corrupted!!");
      break;
    }
    // The tag's size is limited by parseFooter, so this also bounds what keepItem loads.
    if (valueSize > tagSize) {
      SARN_LOG(kLogError, "Invalid Item_Key Size!!");
      break;
    }
    offset += in.position();
    SARN_TRY(keepItem(key, clip, offset, valueSize));
    offset += valueSize;
  }
  return PARSER_ErrorNone;
}

// The first text of a type wins, unless a later one has the very key. Of pictures the last wins.
PARSER_ERRORTYPE ApeTags::keepItem(std::string_view key, ClipReader& clip, uint64_t offset, uint64_t size) {
  const Key* known = findKey(key);
  if (known == nullptr) return PARSER_ErrorNone;
  const bool exactKey = key.size() == known->name.size();
  APE_TAG_ENTRY* item = std::ranges::find(m_items, known->type, &APE_TAG_ENTRY::type);
  const bool isFirst = item == m_items.end();
  // With "Titles" stored, a later "Title" replaces it; after that no further title does.
  if (!isFirst && known->type != FILE_SOURCE_MD_ALBUM_ART && (item->exactKey || !exactKey)) return PARSER_ErrorNone;

  // Loaded before the list is touched, so a failed load neither adds an empty item nor loses the
  // stored one.
  auto value = clip.load(offset, size);
  SARN_TRY(value);
  if (isFirst) item = m_items.Increase();
  if (item == nullptr) return PARSER_ErrorMemAllocFail;
  *item = {known->type, exactKey, std::move(*value)};
  return PARSER_ErrorNone;
}

const ApeTags::APE_TAG_ENTRY* ApeTags::findItem(FileSourceMetaDataType type) const {
  const APE_TAG_ENTRY* item = std::ranges::find(m_items, type, &APE_TAG_ENTRY::type);
  return item != m_items.end() ? item : nullptr;
}

PARSER_ERRORTYPE ApeTags::findMetaData(FileSourceMetaDataType type, wchar_t* buffer, uint32_t& size,
                                       FS_TEXT_ENCODING_TYPE& encoding) const {
  encoding = FS_ENCODING_TYPE_UTF8;
  // The ID3v2 query may change the size, so the caller's capacity is put back before the stored
  // item is tried.
  const uint32_t capacity = size;
  const metadata_id3v1_type* id3v1 = m_id3.id3v1();
  // Asked first without a buffer and with a size of its own, to learn whether ID3v1 has the type
  // while the caller's size stays as it was.
  if (uint32_t needed = 0; id3v1 != nullptr && ParseID3V1MetaData(*id3v1, type, nullptr, needed) == PARSER_ErrorNone) {
    return ParseID3V1MetaData(*id3v1, type, buffer, size);
  }
  const PARSER_ERRORTYPE fromID3v2 = m_id3.findMetaData(type, buffer, size, encoding);
  if (!lacksItem(fromID3v2)) return fromID3v2;

  const APE_TAG_ENTRY* item = findItem(type);
  size = item != nullptr ? capacity : 0;
  if (item == nullptr) return PARSER_ErrorDefault;
  // The text is followed by two zero bytes.
  return answerWithBytes(item->value, item->value.size() + 2, buffer, &size);
}

PARSER_ERRORTYPE ApeTags::findAlbumArt(wchar_t* buffer, uint32_t& size) const {
  const PARSER_ERRORTYPE fromID3v2 = m_id3.findAlbumArt(buffer, size);
  if (!lacksItem(fromID3v2)) return fromID3v2;
  const APE_TAG_ENTRY* cover = findItem(FILE_SOURCE_MD_ALBUM_ART);
  if (cover == nullptr) {
    size = 0;
    return fromID3v2;
  }
  // The size asked for covers the file name too, less the shortest that a JPEG can have.
  constexpr size_t kShortestName = sizeof "jpg";
  const AlbumArt art = pictureOf(cover->value);
  // For "cover.jpg", its zero byte and a picture of 1000 bytes, the name takes 10 bytes, and 10 -
  // 4 = 6 are spare.
  const auto spare = static_cast<uint32_t>(saturatingSub(cover->value.size() - art.image.size(), kShortestName));
  const PARSER_ERRORTYPE error = answerWithAlbumArt(art, buffer, &size, spare);
  // Without a buffer the call only asks for the size, and the answer is that the buffer is too
  // small, whatever the copy returned.
  return buffer != nullptr ? error : PARSER_ErrorInsufficientBufSize;
}

}  // namespace sarn
