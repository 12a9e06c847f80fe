// The still images of a HEIF file (ISO/IEC 23008-12), each displayable one offered as a track.
#pragma once

#include "atom.h"
#include "heifimages.h"
#include "sarnbuffer.h"
#include "sarnparser/filesourcetypes.h"

namespace sarn {

class HEIFParser {
 public:
  /// A 'meta' box at file level. Damage leaves the clip without images; a box that cannot be read now stops the parse.
  PARSER_ERRORTYPE ProcessMetaAtom(ClipReader& clip, const Atom& atom);

  /// The displayable images; 0 without a valid set of them.
  uint32_t imageCount() const { return static_cast<uint32_t>(m_tracks.size()); }
  /// Gives each the lowest track id that is free and writes these to `ids`, which has room for imageCount().
  void assignTrackIds(std::span<const uint32_t> taken, uint32_t* ids);
  /// The position among the displayable images of the one with this track id.
  std::optional<uint32_t> getImageIndex(uint32_t trackId) const;

  // These take what getImageIndex gave.

  bool UpdateImageTrackInfo(ClipReader& clip, uint32_t index, FileSourceImageInfo& info) const;
  /// `size` becomes the size of the block, copied or not.
  void getTrackCSD(uint32_t index, uint8_t* buf, uint32_t& size, FS_FORMAT_DATA_TYPE kind) const;
  /// The image, or the next tile of a grid, with start codes. Sizes and errors are those of any sample read.
  PARSER_ERRORTYPE readImage(ClipReader& clip, uint32_t index, uint8_t* buf, uint32_t& size);
  /// Makes the image readable again, or with a time of all ones its thumbnail. It returns what the seek returns; a
  /// thumbnail that the image lacks fails the seek.
  Result<uint64_t> resetPlayback(uint32_t index, uint64_t timeMs);

 private:
  struct ImageTrack {
    const HEIFImage* image = nullptr;
    std::optional<uint32_t> id;
    bool thumbnailMode = false;
    size_t samplesDelivered = 0;
  };

  PARSER_ERRORTYPE listDisplayableImages();
  void locateExif(ClipReader& clip, const HEIFImage& image, FileSourceImageInfo& info) const;
  const HEIFImage* nextItem(const ImageTrack& track) const;
  Result<ByteSpan> fetchItem(ClipReader& clip, const HEIFImage& item, MutableByteSpan out, uint32_t& size);

  HEIFImageSet m_set;
  ZArray<ImageTrack> m_tracks;
  const HEIFImage* m_primary = nullptr;
  SARNBuffer m_itemBuffer;  // for an item that grows by its start codes
};

}  // namespace sarn
