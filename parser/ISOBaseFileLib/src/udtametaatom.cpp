/*
 * Reads a clip's metadata from a meta box: item lists, the keys that name some of their items, and
 * ID3v2 tags. parse loads the payload into m_payload, and parseChildren walks the boxes in it. A
 * keys box has to come before the ilst that refers to it, since parseIlst is handed the keys read
 * so far. Items whose type is in kItemKinds land in m_items by kind, where IsMetaDataPresentiniLst
 * finds them; others are matched by key index.
 */
#include <algorithm>
#include <bit>
#include <bitset>

#include "boxcursor.h"
#include "log.h"
#include "udtaatoms.h"

namespace sarn {
namespace {

enum DataType : uint8_t { kImplicit = 0, kOldInteger = 18, kInteger = 21, kFloat = 23 };

struct ItemKind {
  uint32_t boxType;
  FileSourceMetaDataType kind;
};

// \251 is the copyright sign.
constexpr ItemKind kItemKinds[] = {
    {fourCC("\251nam"), FILE_SOURCE_MD_TITLE},     {fourCC("cprt"), FILE_SOURCE_MD_COPYRIGHT},
    {fourCC("\251gen"), FILE_SOURCE_MD_GENRE},     {fourCC("gnre"), FILE_SOURCE_MD_GENRE},
    {fourCC("\251ART"), FILE_SOURCE_MD_ARTIST},    {fourCC("\251alb"), FILE_SOURCE_MD_ALBUM},
    {fourCC("\251cmt"), FILE_SOURCE_MD_COMMENT},   {fourCC("\251day"), FILE_SOURCE_MD_YEAR},
    {fourCC("trkn"), FILE_SOURCE_MD_TRACK_NUM},    {fourCC("covr"), FILE_SOURCE_MD_ALBUM_ART},
    {fourCC("aART"), FILE_SOURCE_MD_ALBUM_ARTIST}, {fourCC("disk"), FILE_SOURCE_MD_DISK_NUM},
    {fourCC("cpil"), FILE_SOURCE_MD_COMPILATION},  {fourCC("\251wrt"), FILE_SOURCE_MD_WRITER},
    {fourCC("----"), FILE_SOURCE_MD_ENC_DELAY},
};

using Item = _Itunes_meta_data_;

std::optional<Item> parseDataBox(const std::optional<Box>& box) {
  if (!box || box->type != fourCC("data")) return std::nullopt;
  ByteReader in(box->payload);
  // Braces evaluate from left to right, so type, locale and value are read in stored order. The
  // cast keeps the low byte of the type word: 0x00000015 becomes 21, kInteger.
  const Item item{.dataType = static_cast<uint8_t>(in.be32()), .locale = in.be32(), .stored = in.rest()};
  return in.ok() ? std::optional(item) : std::nullopt;
}

/// 'gnre' counts the ID3v1 genres from 1.
NumberText genreText(uint8_t code) {
  constexpr uint8_t kLastGenre = 127;
  constexpr uint8_t kNoGenre = 255;
  // Code 1 gives 0 and 128 gives 127, while 0 and 129 to 255 give 255.
  return NumberText(code >= 1 && code - 1 <= kLastGenre ? code - 1 : kNoGenre);
}

std::optional<Item> parseNamedItem(FileSourceMetaDataType kind, ByteSpan payload) {
  std::optional<Item> item = parseDataBox(BoxCursor::exact(payload).next());
  if (!item || item->stored.empty()) return std::nullopt;

  ByteReader in(item->stored);
  if (kind == FILE_SOURCE_MD_GENRE && item->dataType == kImplicit) {
    // The code is the last byte: 00 12 in hex is 18, and genreText makes it 17.
    item->number = genreText(item->stored.back());
  } else if (kind == FILE_SOURCE_MD_TRACK_NUM || kind == FILE_SOURCE_MD_DISK_NUM) {
    in.skip(2);
    // Two big-endian numbers, in order because of the braces: behind the skipped bytes, 00 03 00
    // 0C gives 3 and 12.
    item->number = NumberText{in.be16(), in.be16()};
  } else if ((item->dataType == kInteger || item->dataType == kOldInteger) && in.remaining() <= sizeof(uint64_t)) {
    // The whole value is one number of up to eight bytes: 01 02 gives 258. A longer one is kept
    // without a number.
    item->number = NumberText(in.be(in.remaining()));
  }
  // A track or disk value of fewer than six bytes fails the reads above, and the item is dropped.
  return in.ok() ? item : std::nullopt;
}

/// Of the free-form items only the gapless data has a kind.
std::optional<Item> parseGaplessItem(ByteSpan payload) {
  // Name and data may come in either order; of several data boxes the last that parses is kept.
  std::optional<Item> item;
  bool named = false;
  auto children = BoxCursor::exact(payload);
  while (const auto child = children.next()) {
    ByteReader in(child->payload);
    in.skip(FullBox::kSize);
    // A child too short for its version and flags, or a mean box with another domain, rejects the
    // whole item.
    if (!in.ok() || (child->type == fourCC("mean") && in.cString() != "com.apple.iTunes")) return std::nullopt;
    if (child->type == fourCC("name")) named = named || in.cString() == "iTunSMPB";
    if (const auto data = parseDataBox(child)) item = data;
  }
  return named && children.ok() ? item : std::nullopt;
}

}  // namespace

PARSER_ERRORTYPE UdtaMetaAtom::parse(ClipReader& clip, const Atom& atom) {
  auto payload = clip.load(atom.payloadOffset, atom.payloadSize);
  if (payload.error() == PARSER_ErrorDataUnderRun) return payload.error();
  if (payload.error() == PARSER_ErrorMemAllocFail) SARN_LOG(kLogFatal, "Memory allocation for META DATA failed.");
  m_payload = std::move(*payload);

  // ISO files have a version and flags before the children, QuickTime files do not.
  ByteReader in(m_payload);
  parseChildren(in.be32() == 0 ? in.rest() : m_payload.span());
  SARN_LOG(kLogMedium, "Meta Atom Size = %llu", atom.payloadSize);
  return PARSER_ErrorNone;
}

void UdtaMetaAtom::parseChildren(ByteSpan bytes) {
  constexpr uint32_t kKnownHandlers[] = {fourCC("mdir"), fourCC("ID32"), fourCC("keys"), fourCC("mdta")};
  constexpr size_t kHandlerTypeOffset = 8;

  UdtaKeysAtom keys;
  for (auto children = BoxCursor::exact(bytes); !children.rest().empty();) {
    ByteReader header(children.rest());
    const auto child = children.next();
    if (!child || child->type == 0) {
      // Read in a statement of its own: the order in which call arguments are evaluated is
      // unspecified, and the size comes before the type.
      const uint32_t size = header.be32();
      SARN_LOG(kLogError, "Meta Atom parsing break, atom type %x, atom size %u", header.be32(), size);
      return;
    }
    switch (child->type) {
      case fourCC("hdlr"):
        if (std::ranges::count(kKnownHandlers, ByteReader(child->payload, kHandlerTypeOffset).be32()) != 0) {
          SARN_LOG(kLogMedium, "UdtaMetaAtom::Parse() Supported HDLR");
        }
        break;
      case fourCC("keys"): keys = UdtaKeysAtom::parse(child->payload); break;
      // The exchange empties keys, so a later ilst without a keys box of its own does not use
      // these.
      case fourCC("ilst"): parseIlst(child->payload, std::exchange(keys, {})); break;
      case fourCC("ID32"): parseID32(child->payload); break;
      default: break;
    }
  }
}

// Records positions, counted from 1, that parseKeyedItem compares with an item's box type: if the
// second mdta key is com.android.capture.fps, captureFrameRate is 2.
UdtaMetaAtom::UdtaKeysAtom UdtaMetaAtom::UdtaKeysAtom::parse(ByteSpan payload) {
  constexpr size_t kFirstKeyOffset = 8;
  UdtaKeysAtom keys;
  uint32_t count = 0;
  // A key is laid out like a box whose type is its namespace.
  auto entries = BoxCursor::exact(slice(payload, kFirstKeyOffset));
  for (auto key = entries.next(); key && key->type != 0; key = entries.next()) {
    if (key->type != fourCC("mdta")) continue;
    ++count;
    const std::string_view name = ByteReader(key->payload).cString();
    if (name == "com.android.capture.fps") keys.captureFrameRate = count;
    if (name == "com.android.manufacturer") keys.manufacturer = count;
  }
  return keys;
}

void UdtaMetaAtom::parseIlst(ByteSpan payload, const UdtaKeysAtom& keys) {
  if (payload.empty()) SARN_LOG(kLogError, "Atom: _success is false due to size < DEFAULT_ATOM_SIZE");
  // Marks the kinds that this list has filled. A second item of a kind, such as gnre after
  // \251gen, is then ignored, while a later list replaces what an earlier one left in m_items.
  std::bitset<std::tuple_size_v<decltype(m_items)>> inThisList;
  auto items = BoxCursor::exact(payload);
  for (auto box = items.next(); box && box->type != 0; box = items.next()) {
    const ItemKind* known = std::ranges::find(kItemKinds, box->type, &ItemKind::boxType);
    if (known == std::end(kItemKinds)) {
      parseKeyedItem(box->type, box->payload, keys);
      continue;
    }
    const FileSourceMetaDataType kind = known->kind;
    if (inThisList[kind]) continue;
    const auto item =
        kind == FILE_SOURCE_MD_ENC_DELAY ? parseGaplessItem(box->payload) : parseNamedItem(kind, box->payload);
    // The kind stays unmarked, so a later item of it can still fill the place.
    if (!item) continue;
    m_items[kind] = item;
    inThisList[kind] = true;
  }
}

void UdtaMetaAtom::parseKeyedItem(uint32_t keyIndex, ByteSpan payload, const UdtaKeysAtom& keys) {
  const auto item = parseDataBox(BoxCursor::exact(payload).next());
  if (!item) return;
  if (keyIndex == keys.captureFrameRate && item->dataType == kFloat) {
    const uint32_t bits = ByteReader(item->stored).be32();
    // The bytes 41 F0 00 00 give 30.0; all zero bits leave the earlier rate.
    if (bits != 0) m_captureFrameRate = std::bit_cast<float>(bits);
  } else if (keyIndex == keys.manufacturer && m_manufacturer.empty()) {
    m_manufacturer = item->stored.first(static_cast<uint8_t>(item->stored.size()));
  }
}

void UdtaMetaAtom::parseID32(ByteSpan payload) {
  constexpr size_t kTagOffset = FullBox::kSize + kLanguageSize;
  if (payload.size() < kTagOffset) return;
  const ByteSpan bytes = slice(payload, kTagOffset);
  metadata_id3v2_type tag;
  if (const auto header = ID3v2::fromBytes(bytes)) tag = std::move(*header->parse_ID3v2_tag(bytes));
  // Without memory the clip plays on, less this tag.
  static_cast<void>(m_id3.add(std::move(tag)));
}

const _Itunes_meta_data_* UdtaMetaAtom::IsMetaDataPresentiniLst(FileSourceMetaDataType type) const {
  // kItemKinds files nothing under these two kinds, so each shares the place of another.
  if (type == FILE_SOURCE_MD_COMPOSER) type = FILE_SOURCE_MD_WRITER;
  if (type == FILE_SOURCE_MD_PADDING_DELAY) type = FILE_SOURCE_MD_ENC_DELAY;
  if (type >= m_items.size()) return nullptr;
  const std::optional<Item>& item = m_items[type];
  return item ? &*item : nullptr;
}

}  // namespace sarn
