// The images that the items of a HEIF file make (ISO/IEC 23008-12).
#pragma once

#include <optional>

#include "heifitems.h"

namespace sarn {

struct HEIFImage {
  bool isGrid() const { return type == fourCC("grid"); }

  uint32_t type = 0;
  uint32_t id = 0;
  bool hidden = false;
  const ItemLocation* location = nullptr;
  uint8_t rows = 0;
  uint8_t columns = 0;

  // From its properties
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t rotation = 0;      // degrees, anticlockwise
  uint8_t nalLengthSize = 0;  // 0 without a configuration
  ByteSpan hvcC;
  ByteSpan iccProfile;

  // From references
  ZArray<uint32_t> tileIds;
  const HEIFImage* thumbnail = nullptr;  // the first of each
  const ItemLocation* exif = nullptr;
};

/// Once built it never changes, so its records point at one another.
class HEIFImageSet {
 public:
  /// Reads a 'meta' box. Any error but a transient one means that it holds no usable images.
  PARSER_ERRORTYPE build(ClipReader& clip, const Atom& meta);

  const HEIFItems& items() const { return m_items; }
  std::span<const HEIFImage> images() const { return m_images.span(); }
  /// Null when there is no such tile, or it is no image.
  const HEIFImage* tileOf(const HEIFImage& grid, size_t index) const;

 private:
  /// What the item of a location turned out to be.
  struct Role {
    HEIFImage* image = nullptr;
    bool isExif = false;
  };

  /// Null for an item without a location.
  const Role* roleOf(uint32_t itemId) const;
  HEIFImage* findImageFromId(uint32_t itemId) const;

  PARSER_ERRORTYPE addItem(ClipReader& clip, const ItemInfo& info);
  PARSER_ERRORTYPE readGrid(ClipReader& clip, HEIFImage& grid) const;
  PARSER_ERRORTYPE applyProperties(HEIFImage& image) const;
  void linkExif(const ImageReference& reference);
  PARSER_ERRORTYPE linkImages(const ImageReference& reference);

  TrackedBytes m_metaPayload;
  HEIFItems m_items;
  ZArray<HEIFImage> m_images;
  TrackedArray<Role> m_roles;  // one for each of m_items.locations
};

}  // namespace sarn
