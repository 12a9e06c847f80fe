/*
 * Turns the items of a HEIF 'meta' box into images with their size, rotation, decoder settings and
 * links to each other. build adds every item before it follows any reference, because a reference
 * can name an item listed later. Roles are kept in step with the item locations, so an item id
 * leads through its location to its image. Images hold pointers to one another and views into the
 * loaded payload, so none of these may move afterwards.
 */
#include "heifimages.h"

#include <algorithm>

#include "log.h"

namespace sarn {
namespace {

// Coded pictures and grids become images. Of the other items, build takes notice of "Exif".
bool isImage(const ItemInfo& info) { return info.type == fourCC("hvc1") || info.type == fourCC("grid"); }

/// A property that is too short changes nothing.
void fillData(const Box& property, HEIFImage& image) {
  constexpr size_t kNalLengthSizeOffset = 21;
  ByteReader in(property.payload);
  switch (property.type) {
    case fourCC("colr"):
      // Just the two kinds that carry an ICC profile are taken. Other colour descriptions, and an
      // empty profile, leave the image as it is.
      if ((!in.accept("prof") && !in.accept("rICC")) || in.atEnd()) return;
      image.iccProfile = in.rest();
      SARN_LOG(kLogHigh, "[ImageProperty]colr buffer %p size %u", in.rest().data(), saturate<uint32_t>(in.remaining()));
      return;
    case fourCC("hvcC"):
      in.skip(kNalLengthSizeOffset);
      if (in.atEnd()) return;
      // The low two bits hold the size less one: 0xFF gives a length field of 4 bytes.
      image.nalLengthSize = static_cast<uint8_t>((in.u8() & 3) + 1);
      image.hvcC = property.payload;
      SARN_LOG(kLogHigh, "[ImageProperty]hvcc buffer %p size %u", image.hvcC.data(),
               saturate<uint32_t>(image.hvcC.size()));
      return;
    case fourCC("irot"):
      if (in.atEnd()) return;
      // The low two bits count quarter turns: 3 gives 270 degrees.
      image.rotation = static_cast<uint16_t>((in.u8() & 3) * 90);
      SARN_LOG(kLogHigh, "[ImageProperty]rotation %u", image.rotation);
      return;
    case fourCC("ispe"):
      // The version and flags come before the two 32-bit sizes.
      in.skip(FullBox::kSize);
      if (in.remaining() < 2 * sizeof(uint32_t)) return;
      image.width = in.be32();
      image.height = in.be32();
      SARN_LOG(kLogHigh, "[ImageProperty]width %u height %u", image.width, image.height);
      return;
    default: return;
  }
}

}  // namespace

PARSER_ERRORTYPE HEIFImageSet::build(ClipReader& clip, const Atom& meta) {
  auto payload = clip.load(meta.payloadOffset, meta.payloadSize);
  SARN_TRY(payload);
  // The payload becomes a member before it is parsed, as properties and references are views into
  // it.
  m_metaPayload = std::move(*payload);
  SARN_TRY(m_items.parse(m_metaPayload, meta.payloadOffset));

  // With room for all from the start, no image moves while others come to point at it.
  m_roles = TrackedArray<Role>::allocate(m_items.locations.size());
  if (!m_roles || !m_images.MakeRoomFor(std::ranges::count_if(m_items.infos, isImage))) return PARSER_ErrorMemAllocFail;
  for (const ItemInfo& info : m_items.infos) {
    if (isImage(info) || info.type == fourCC("Exif")) SARN_TRY(addItem(clip, info));
  }
  for (const ImageReference& reference : m_items.references) {
    // A 'cdsc' reference starts at the metadata, while the others that matter here start at an
    // image.
    if (reference.type == fourCC("cdsc")) {
      linkExif(reference);
    } else {
      SARN_TRY(linkImages(reference));
    }
  }
  return PARSER_ErrorNone;
}

// An item without a location makes the whole build fail as damaged, but a repeated image is logged
// and skipped, so the first one stands.
PARSER_ERRORTYPE HEIFImageSet::addItem(ClipReader& clip, const ItemInfo& info) {
  const ItemLocation* location = m_items.locationOf(info.id);
  if (location == nullptr) return kDamagedBox;
  Role& role = m_roles[location - m_items.locations.begin()];
  if (role.image != nullptr) {
    SARN_LOG(kLogError, "Image item with id %u already present!!", info.id);
    return PARSER_ErrorNone;
  }
  if (!isImage(info)) {
    role.isExif = true;
    return PARSER_ErrorNone;
  }

  HEIFImage image{.type = info.type, .id = info.id, .hidden = info.hidden, .location = location};
  // The grid and the properties are read before the image joins the list, so a failure leaves no
  // half-filled image there.
  if (image.isGrid()) SARN_TRY(readGrid(clip, image));
  SARN_LOG(kLogHigh, "Adding HEIF Image index %u id %u type %u size %u rows %u columns %u",
           saturate<uint32_t>(m_images.size()), image.id, image.type, saturate<uint32_t>(location->size), image.rows,
           image.columns);
  SARN_TRY(applyProperties(image));
  if (!m_images.append(std::move(image))) return PARSER_ErrorMemAllocFail;
  // This pointer stays good because build made room for all images beforehand.
  role.image = &m_images.back();
  return PARSER_ErrorNone;
}

// The record has version, flags, rows less one and columns less one, then width and height, which
// this does not read: 4 bytes and at most 2 * 4. Values of 1 and 2 mean two rows of three tiles.
PARSER_ERRORTYPE HEIFImageSet::readGrid(ClipReader& clip, HEIFImage& grid) const {
  std::array<uint8_t, 12> record{};
  const ItemLocation& location = *grid.location;
  if (location.size == 0 || location.size > record.size()) return kDamagedBox;
  if (m_items.checkExtents(clip, location) != PARSER_ErrorNone) return kDamagedBox;
  SARN_TRY(m_items.readItemData(clip, location, record));
  grid.rows = static_cast<uint8_t>(record[2] + 1);
  grid.columns = static_cast<uint8_t>(record[3] + 1);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE HEIFImageSet::applyProperties(HEIFImage& image) const {
  for (const auto& association : rowsWith(m_items.associations, &ImageAssociation::itemId, image.id)) {
    // Index 0 stands for no property.
    if (association.propertyIndex == 0) continue;
    if (association.propertyIndex > m_items.properties.size()) return kDamagedBox;
    // Property indexes count from 1. When an image has two properties of one kind, the one applied
    // later wins.
    fillData(m_items.properties[association.propertyIndex - 1], image);
  }
  return PARSER_ErrorNone;
}

void HEIFImageSet::linkExif(const ImageReference& reference) {
  const Role* from = roleOf(reference.fromId);
  // A 'cdsc' reference may also come from other metadata, which is passed over here.
  if (from == nullptr || !from->isExif) return;
  for (ByteReader ids(reference.toIds); !ids.atEnd();) {
    HEIFImage* described = findImageFromId(static_cast<uint32_t>(ids.be(reference.idSize)));
    if (described == nullptr) continue;
    SARN_LOG(kLogHigh, "Adding cdsc reference from %u to %u", reference.fromId, described->id);
    // The first Exif item that describes an image is kept.
    if (described->exif == nullptr) described->exif = m_items.locationOf(reference.fromId);
  }
}

PARSER_ERRORTYPE HEIFImageSet::linkImages(const ImageReference& reference) {
  HEIFImage* from = findImageFromId(reference.fromId);
  if (from == nullptr) return PARSER_ErrorNone;
  // An auxiliary picture or a thumbnail is not one to show by itself, and it is the image that the
  // reference starts from.
  if (reference.type == fourCC("auxl") || reference.type == fourCC("thmb")) from->hidden = true;

  for (ByteReader ids(reference.toIds); !ids.atEnd();) {
    const auto toId = static_cast<uint32_t>(ids.be(reference.idSize));
    HEIFImage* to = findImageFromId(toId);
    if (reference.type == fourCC("thmb") && to != nullptr) {
      SARN_LOG(kLogHigh, "Adding thumbnail %u to image %u", from->id, toId);
      if (to->thumbnail == nullptr) to->thumbnail = from;
    } else if (reference.type == fourCC("dimg")) {
      SARN_LOG(kLogHigh, "Adding source image %u to %u", toId, from->id);
      // The id is kept even if no image has it, so that a tile's position in the list still
      // matches its cell in the grid. tileOf gives null for such a tile.
      if (!from->tileIds.append(toId)) return PARSER_ErrorMemAllocFail;
      // Tiles are hidden because they are shown as part of the image made from them.
      if (to != nullptr) to->hidden = true;
    }
  }
  return PARSER_ErrorNone;
}

const HEIFImageSet::Role* HEIFImageSet::roleOf(uint32_t itemId) const {
  const ItemLocation* location = m_items.locationOf(itemId);
  return location != nullptr ? &m_roles[location - m_items.locations.begin()] : nullptr;
}

HEIFImage* HEIFImageSet::findImageFromId(uint32_t itemId) const {
  const Role* role = roleOf(itemId);
  // Null has two causes: the id has no location, or its item is not an image.
  return role != nullptr ? role->image : nullptr;
}

const HEIFImage* HEIFImageSet::tileOf(const HEIFImage& grid, size_t index) const {
  return index < grid.tileIds.size() ? findImageFromId(grid.tileIds[index]) : nullptr;
}

}  // namespace sarn
