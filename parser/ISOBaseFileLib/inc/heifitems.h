// The item boxes of a HEIF file's 'meta' box (ISO/IEC 14496-12, 8.11), read into tables.
#pragma once

#include "atom.h"
#include "ztl.h"

namespace sarn {

struct ItemInfo {
  uint32_t id = 0;
  uint32_t type = 0;
  bool hidden = false;
};

struct Extent {
  uint64_t offset = 0;  // with the item's base offset
  uint64_t length = 0;
};

struct ItemLocation {
  uint32_t id = 0;
  uint32_t order = 0;   // in the box
  bool inIdat = false;  // its offsets count from the 'idat' payload, not from the start of the clip
  uint16_t extentCount = 0;
  size_t firstExtent = 0;
  uint64_t size = 0;
};

struct ImageReference {
  uint32_t type = 0;
  uint32_t fromId = 0;
  uint8_t idSize = 0;
  ByteSpan toIds;
};

struct ImageAssociation {
  uint32_t itemId = 0;
  uint32_t order = 0;          // in the box
  uint16_t propertyIndex = 0;  // from 1
};

/// Its views lie in the payload that parse() was given.
struct HEIFItems {
  /// kDamagedBox when a box that the images need is damaged or missing.
  PARSER_ERRORTYPE parse(ByteSpan metaPayload, uint64_t payloadOffset);

  /// The first location of the item, or null.
  const ItemLocation* locationOf(uint32_t itemId) const;
  std::span<const Extent> extentsOf(const ItemLocation& location) const {
    return slice(extents.span(), location.firstExtent, location.extentCount);
  }
  uint64_t clipOffsetOf(const ItemLocation& location, const Extent& extent) const {
    return saturatingAdd(location.inIdat ? idatOffset : 0, extent.offset);
  }

  /// PARSER_ErrorEndOfFile when the clip ends before the item does, PARSER_ErrorReadFail when it cannot hold it.
  PARSER_ERRORTYPE checkExtents(const ClipReader& clip, const ItemLocation& location) const;
  /// Reads the item's first bytes, as many as `out` holds.
  PARSER_ERRORTYPE readItemData(ClipReader& clip, const ItemLocation& location, MutableByteSpan out) const;

  ZArray<ItemInfo> infos;
  ZArray<ItemLocation> locations;  // by id
  ZArray<Extent> extents;
  ZArray<ImageReference> references;
  ZArray<Box> properties;
  ZArray<ImageAssociation> associations;  // by item id
  uint32_t primaryItemId = 0;
  uint64_t idatOffset = 0;
  uint64_t idatSize = 0;
};

}  // namespace sarn
