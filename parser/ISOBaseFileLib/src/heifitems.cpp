/*
 * Reads the child boxes of a HEIF 'meta' box into flat tables of items, and later brings an item's
 * bytes from the clip with their help. HEIFItems::parse walks the children and hands those it
 * knows to a parser from kItemBoxes, while RequiredBoxes works out from the rows read so far which
 * boxes the images need. Parsers append rows as they go, so a box that fails halfway leaves its
 * earlier rows behind. The tables are sorted at the end of a successful parse, and locationOf
 * relies on that order. Callers run checkExtents on a location before readItemData.
 */
#include "heifitems.h"

#include <algorithm>

#include "log.h"

namespace sarn {
namespace {

// Damage gets a code of its own, apart from append's allocation failure, because parse may forgive
// a damaged box.
PARSER_ERRORTYPE soundIf(bool condition) { return condition ? PARSER_ErrorNone : kDamagedBox; }

template <class T>
PARSER_ERRORTYPE append(ZArray<T>& table, const T& row) {
  return table.append(row) ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

/// Item ids and their counts take 4 bytes from some version of a box on, and 2 before.
uint32_t readId(ByteReader& in, bool wide) { return wide ? in.be32() : in.be16(); }

/// The strings that follow an entry's type tell nothing about an image.
PARSER_ERRORTYPE parseInfe(ByteSpan payload, HEIFItems& items) {
  ByteReader in(payload);
  const FullBox box = readFullBox(in);
  const uint32_t id = readId(in, box.version > 2);
  // The item's protection index, which is not used.
  in.skip(2);
  const uint32_t type = in.be32();
  // Entries before version 2 carry no item type here, so they count as damage. One check after all
  // the reads covers a payload that ends early.
  SARN_TRY(soundIf(in.ok() && box.version >= 2));
  return append(items.infos, {.id = id, .type = type, .hidden = (box.flags & 1) != 0});
}

PARSER_ERRORTYPE parseIinf(ByteSpan payload, HEIFItems& items) {
  ByteReader in(payload);
  const uint8_t version = readFullBox(in).version;
  const uint32_t count = readId(in, version != 0);
  auto entries = BoxCursor::exact(in.rest());
  // The count is only an upper limit: a count of 5 over 3 entries passes, while a count of 2 over
  // 3 entries leaves bytes behind and fails the last check.
  for (uint32_t i = 0; i < count && !entries.rest().empty(); ++i) {
    const auto entry = entries.next();
    if (!entry || entry->type != fourCC("infe")) return kDamagedBox;
    SARN_TRY(parseInfe(entry->payload, items));
  }
  return soundIf(in.ok() && entries.ok() && entries.rest().empty());
}

/// The widths in bytes of the fields of an 'iloc' box.
struct IlocLayout {
  bool isSound() const {
    return std::ranges::all_of(std::array{offset, length, baseOffset, index},
                               [](int width) { return width == 0 || width == 4 || width == 8; });
  }

  uint8_t version;
  int offset;
  int length;
  int baseOffset;
  int index;
};

PARSER_ERRORTYPE parseLocation(ByteReader& in, const IlocLayout& layout, HEIFItems& items) {
  constexpr int kIdatOffsetMethod = 1;
  // Braced initialisers run in order, so the id is read before the 16 bits with the construction
  // method, as they are stored. Version 0 lacks those bits, and the short circuit then reads
  // nothing.
  ItemLocation location{
      .id = readId(in, layout.version == 2),
      .order = saturate<uint32_t>(items.locations.size()),
      .inIdat = layout.version != 0 && (in.be16() & 0x0F) == kIdatOffsetMethod,
      .firstExtent = items.extents.size(),
  };
  const uint16_t dataReference = in.be16();
  const uint64_t base = in.be(layout.baseOffset);
  location.extentCount = in.be16();
  // Only data in this same file is accepted. With several extents both widths must be present, so
  // each extent takes at least 8 bytes of input and a tiny box can't fill the table with rows.
  SARN_TRY(soundIf(dataReference == 0 && (location.extentCount <= 1 || (layout.offset != 0 && layout.length != 0))));

  for (uint16_t i = 0; i < location.extentCount && in.ok(); ++i) {
    in.skip(layout.index);
    // Saturating keeps a huge base from wrapping round to a low offset that would look valid.
    const Extent extent{.offset = saturatingAdd(base, in.be(layout.offset)), .length = in.be(layout.length)};
    location.size = saturatingAdd(location.size, extent.length);
    SARN_TRY(append(items.extents, extent));
  }
  // The row is added last, so a location that breaks off leaves only extents that no row points
  // to.
  return in.ok() ? append(items.locations, location) : kDamagedBox;
}

PARSER_ERRORTYPE parseIloc(ByteSpan payload, HEIFItems& items) {
  ByteReader in(payload);
  const uint8_t version = readFullBox(in).version;
  const int widths = in.be16();
  // Four bits per width: 0x4480 gives offset 4, length 4, base offset 8 and index 0. Version 0 has
  // no index field, so its low bits are ignored.
  const IlocLayout layout{version, widths >> 12, widths >> 8 & 0x0F, widths >> 4 & 0x0F,
                          version != 0 ? widths & 0x0F : 0};
  const uint32_t count = readId(in, version == 2);
  SARN_TRY(soundIf(in.ok() && version <= 2 && layout.isSound()));
  // An inflated count does no harm to the loop's length, as the first entry that runs out of input
  // ends it with an error.
  for (uint32_t i = 0; i < count; ++i) SARN_TRY(parseLocation(in, layout, items));
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE parsePitm(ByteSpan payload, HEIFItems& items) {
  ByteReader in(payload);
  const uint8_t version = readFullBox(in).version;
  items.primaryItemId = readId(in, version != 0);
  return soundIf(in.ok());
}

PARSER_ERRORTYPE parseIref(ByteSpan payload, HEIFItems& items) {
  ByteReader head(payload);
  const bool wide = readFullBox(head).version != 0;
  const uint8_t idSize = wide ? 4 : 2;
  auto children = BoxCursor::exact(head.rest());
  while (const auto child = children.next()) {
    ByteReader in(child->payload);
    // The order of the initialisers matters here too: the id, then the count, then the ids. These
    // stay packed, and idSize tells their stride; 3 ids of 2 bytes make 6 bytes.
    const ImageReference reference{child->type, readId(in, wide), idSize, in.bytes(uint64_t{in.be16()} * idSize)};
    SARN_TRY(in.ok() ? append(items.references, reference) : kDamagedBox);
  }
  return soundIf(head.ok() && children.ok());
}

// Keeps every child, whatever its type, because 'ipma' names properties by their position and a
// gap would shift the later ones.
PARSER_ERRORTYPE parseIpco(ByteSpan payload, HEIFItems& items) {
  auto children = BoxCursor::exact(payload);
  while (const auto property = children.next()) SARN_TRY(append(items.properties, *property));
  return soundIf(children.ok());
}

PARSER_ERRORTYPE parseIpma(ByteSpan payload, HEIFItems& items) {
  ByteReader in(payload);
  const FullBox box = readFullBox(in);
  const uint32_t count = in.be32();
  for (uint32_t entry = 0; entry < count && in.ok(); ++entry) {
    const uint32_t itemId = readId(in, box.version != 0);
    // Flag bit 0 selects two-byte entries: 0x8003 there and 0x83 in the one-byte form both give
    // index 3.
    for (int left = in.u8(); left > 0; --left) {
      // The top bit says whether the property is essential, which is the decoder's concern.
      const auto index = static_cast<uint16_t>((box.flags & 1) != 0 ? in.be16() & 0x7FFF : in.u8() & 0x7F);
      SARN_TRY(soundIf(in.ok()));
      // The running number keeps an item's properties in file order through the later sort, which
      // matters for transformations.
      SARN_TRY(append(items.associations, {itemId, saturate<uint32_t>(items.associations.size()), index}));
    }
  }
  return soundIf(in.ok());
}

PARSER_ERRORTYPE parseIprp(ByteSpan payload, HEIFItems& items) {
  auto children = BoxCursor::exact(payload);
  while (const auto child = children.next()) {
    if (child->type == fourCC("ipco")) SARN_TRY(parseIpco(child->payload, items));
    if (child->type == fourCC("ipma")) SARN_TRY(parseIpma(child->payload, items));
  }
  return soundIf(children.ok());
}

enum ItemBoxFlag : uint32_t { kIinf = 0x01, kIloc = 0x02, kPitm = 0x04, kIprp = 0x08, kIdat = 0x10, kIref = 0x20 };

struct ItemBox {
  uint32_t type;
  ItemBoxFlag flag;
  PARSER_ERRORTYPE (*parse)(ByteSpan payload, HEIFItems& items);
};

// 'idat' has no row, since parse needs only its place and size.
constexpr ItemBox kItemBoxes[] = {
    {fourCC("iinf"), kIinf, parseIinf}, {fourCC("iloc"), kIloc, parseIloc}, {fourCC("pitm"), kPitm, parsePitm},
    {fourCC("iprp"), kIprp, parseIprp}, {fourCC("iref"), kIref, parseIref},
};

/// The boxes that the items read so far call for. Each item is looked at once.
class RequiredBoxes {
 public:
  // Call it again after more rows have been read: it goes on from where it stopped, and flags are
  // added but not taken back.
  uint32_t of(const HEIFItems& items) {
    for (; m_infos < items.infos.size(); ++m_infos) {
      // A grid finds its tiles through the references.
      if (items.infos[m_infos].type == fourCC("grid")) m_flags |= kIref;
    }
    for (; m_locations < items.locations.size(); ++m_locations) {
      if (items.locations[m_locations].inIdat) m_flags |= kIdat;
    }
    return m_flags;
  }

 private:
  uint32_t m_flags = kIinf | kIloc | kPitm | kIprp;
  size_t m_infos = 0;
  size_t m_locations = 0;
};

}  // namespace

PARSER_ERRORTYPE HEIFItems::parse(ByteSpan metaPayload, uint64_t payloadOffset) {
  RequiredBoxes required;
  uint32_t seen = 0;
  const auto complete = [&] { return (required.of(*this) & ~seen) == 0; };

  // Skips the version and flags. Passing the matching clip offset makes the children's offsets
  // count from the start of the clip.
  auto children = BoxCursor::exact(slice(metaPayload, FullBox::kSize), saturatingAdd(payloadOffset, FullBox::kSize));
  while (const auto child = children.next()) {
    if (child->type == fourCC("idat")) {
      idatSize = child->payload.size();
      idatOffset = child->offset;
      seen |= kIdat;
    }
    const ItemBox* box = std::ranges::find(kItemBoxes, child->type, &ItemBox::type);
    if (box == std::end(kItemBoxes)) continue;
    const PARSER_ERRORTYPE error = box->parse(child->payload, *this);
    // Set even after a failure, so that a damaged box can complete the set. With 'iinf', 'pitm'
    // and 'iprp' seen (0x0D), a faulty 'iloc' makes 0x0F and parsing goes on, unless its items
    // call for more; had it come before them, the error would be returned.
    seen |= box->flag;
    // Once all boxes are there, what a damaged one held before its fault may still make an image.
    if (isTransient(error) || (error != PARSER_ErrorNone && !complete())) return error;
  }
  if (!children.ok()) SARN_LOG(kLogFatal, "HEIF parsing failed");
  SARN_TRY(soundIf(children.ok() && complete()));

  // The order breaks ties between equal ids, so the first row in the file comes first.
  std::ranges::sort(locations, {}, [](const ItemLocation& row) { return std::pair(row.id, row.order); });
  std::ranges::sort(associations, {}, [](const ImageAssociation& row) { return std::pair(row.itemId, row.order); });
  return PARSER_ErrorNone;
}

const ItemLocation* HEIFItems::locationOf(uint32_t itemId) const {
  // Finds the first of several rows with the same id; an unknown id gives null.
  const ItemLocation* location = std::ranges::lower_bound(locations, itemId, {}, &ItemLocation::id);
  return location != locations.end() && location->id == itemId ? location : nullptr;
}

PARSER_ERRORTYPE HEIFItems::checkExtents(const ClipReader& clip, const ItemLocation& location) const {
  for (const Extent& extent : extentsOf(location)) {
    // The offsets of such an item count from the 'idat' data, so an extent could leave that box
    // and still lie within the clip.
    if (location.inIdat && !fitsWithin(extent.offset, extent.length, idatSize)) return PARSER_ErrorReadFail;
    if (!clip.contains(clipOffsetOf(location, extent), extent.length)) return PARSER_ErrorEndOfFile;
  }
  // Extents may overlap, so each can fit while the sum does not: three over the same 1 MB of a 2
  // MB clip add up to 3 MB and are refused. The sum also limits what fetchItem allocates.
  return location.size <= std::min(clip.size(), kMaxAllocation) ? PARSER_ErrorNone : PARSER_ErrorReadFail;
}

// Joins the extents in table order. The caller provides location.size bytes, and `out` shrinks
// from the front as each part is filled.
PARSER_ERRORTYPE HEIFItems::readItemData(ClipReader& clip, const ItemLocation& location, MutableByteSpan out) const {
  for (const Extent& extent : extentsOf(location)) {
    const MutableByteSpan part = slice(out, 0, extent.length);
    SARN_LOG(kLogHigh, "[HEIFParser]readItemData offset %llu ullExtentOffset %llu size %u", clipOffsetOf(location, {}),
             extent.offset, saturate<uint32_t>(extent.length));
    SARN_TRY(clip.read(clipOffsetOf(location, extent), part));
    out = slice(out, part.size());
  }
  return PARSER_ErrorNone;
}

}  // namespace sarn
