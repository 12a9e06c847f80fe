/*
 * Presents the displayable images of a HEIF clip as tracks that a client can describe, rewind and
 * read. ProcessMetaAtom builds the image set and lists one track per image, and assignTrackIds
 * must run before getImageIndex can find a track. Each readImage call delivers one item: nextItem
 * picks the image or its next tile, fetchItem reads the stored bytes and convertItem replaces NAL
 * lengths with start codes. The track's samplesDelivered holds the position between calls, and
 * resetPlayback sets it back. Tracks and m_primary point into m_set's images, so the set must not
 * change while they are in use.
 */
#include "heifparser.h"

#include <algorithm>

#include "answers.h"
#include "log.h"
#include "nalunits.h"

namespace sarn {
namespace {

/// The size of the decoded picture in 4:2:0, which a coded one hardly passes. The picture's size is the 'ispe' box's
/// claim, and no item is larger than the clip.
uint32_t maxSampleSizeOf(const HEIFImage& image, const ClipReader& clip) {
  // For example, 4000 x 3000 pixels give 18,000,000 bytes, unless the clip's limit is lower. The
  // 64-bit product keeps large dimensions from overflowing.
  return saturate<uint32_t>(std::min(rescale(uint64_t{image.width} * image.height, 3, 2), clip.largestReadable()));
}

/// Turns an item into a sample. `size` becomes the bytes written or needed.
PARSER_ERRORTYPE convertItem(ByteSpan stored, uint32_t nalLengthSize, MutableByteSpan out, uint32_t& size) {
  // Without a length size there are no NAL units to convert. `stored` may be the front of `out`
  // itself, because fetchItem reads straight into the client's buffer where it can, so the copy
  // and the conversion both meet overlapping memory.
  if (nalLengthSize == 0) {
    size = saturate<uint32_t>(copyBytes(stored, out));
    return PARSER_ErrorNone;
  }
  const NalLayout layout = measureNalUnits(stored, nalLengthSize);
  // Leftover bytes no longer than a length field are dropped. More than that means a unit claims
  // more than is left: the size of 0 then makes readImage step past the item and report the end of
  // the file.
  if (ByteReader tail(stored, layout.storedSize); tail.remaining() > nalLengthSize) {
    const auto length = static_cast<uint32_t>(tail.be(nalLengthSize));
    SARN_LOG(kLogError, "NALUnitLength %u > bytesRemaining %u", length, saturate<uint32_t>(tail.remaining()));
    size = 0;
    return PARSER_ErrorNone;
  }
  // Set before the comparison, so that a client whose buffer is too small learns the size it
  // needs.
  size = saturate<uint32_t>(layout.convertedSize);
  if (layout.convertedSize > out.size()) return PARSER_ErrorInsufficientBufSize;
  writeWithStartCodes(stored, layout, out);
  return PARSER_ErrorNone;
}

}  // namespace

PARSER_ERRORTYPE HEIFParser::ProcessMetaAtom(ClipReader& clip, const Atom& atom) {
  // The first 'meta' box that yields images wins, and later ones are ignored.
  if (!m_tracks.empty()) return PARSER_ErrorNone;
  PARSER_ERRORTYPE outcome = m_set.build(clip, atom);
  if (outcome == PARSER_ErrorNone) outcome = listDisplayableImages();
  // Drops a half-built set together with the pointers into it, and leaves the tracks empty so that
  // a later 'meta' box can be tried.
  if (outcome != PARSER_ErrorNone) *this = HEIFParser();
  SARN_LOG(kLogHigh, "m_bIsHEIFValid %d", outcome == PARSER_ErrorNone);
  // Other failures only mean that there are no HEIF images here, so they are not passed on.
  return isTransient(outcome) ? outcome : PARSER_ErrorNone;
}

PARSER_ERRORTYPE HEIFParser::listDisplayableImages() {
  for (const HEIFImage& image : m_set.images()) {
    const bool isPrimary = image.id == m_set.items().primaryItemId;
    // A hidden primary image is still listed.
    if (image.hidden && !isPrimary) continue;
    SARN_LOG(kLogHigh, "Adding displayable image %u id %u", imageCount(), image.id);
    if (!m_tracks.append({.image = &image})) return PARSER_ErrorMemAllocFail;
    if (isPrimary) m_primary = &image;
  }
  if (m_tracks.empty()) return PARSER_ErrorZeroTracks;
  // The primary id may name no listed image; the first track then stands in.
  if (m_primary == nullptr) {
    SARN_LOG(kLogHigh, "Primary image not found");
    m_primary = m_tracks[0].image;
  }
  SARN_LOG(kLogHigh, "Primary Image is %u", m_primary->id);
  return PARSER_ErrorNone;
}

// Ids rise with the index and pass over those taken: with 1 and 2 taken, three images get 0, 3 and
// 4. getImageIndex's binary search needs this rising order. `ids` must have room for imageCount()
// values.
void HEIFParser::assignTrackIds(std::span<const uint32_t> taken, uint32_t* ids) {
  uint32_t id = 0;
  for (uint32_t index = 0; index < imageCount(); ++index, ++id) {
    while (std::ranges::find(taken, id) != taken.end()) ++id;
    m_tracks[index].id = ids[index] = id;
    SARN_LOG(kLogHigh, "[Mpeg4file]Adding Image Track %u ID %u", index, id);
  }
}

std::optional<uint32_t> HEIFParser::getImageIndex(uint32_t trackId) const {
  const ImageTrack* track = std::ranges::lower_bound(m_tracks, std::optional(trackId), {}, &ImageTrack::id);
  if (track == m_tracks.end() || track->id != trackId) return std::nullopt;
  return static_cast<uint32_t>(track - m_tracks.begin());
}

bool HEIFParser::UpdateImageTrackInfo(ClipReader& clip, uint32_t index, FileSourceImageInfo& info) const {
  const HEIFImage& image = *m_tracks[index].image;
  info.width = image.width;
  info.height = image.height;
  info.maxSampleSize = maxSampleSizeOf(image, clip);
  info.isPrimary = &image == m_primary;
  if (info.isPrimary) locateExif(clip, image, info);
  // Gives the same turn in the opposite direction, so 90 becomes 270. Zero is left out because it
  // would come out as 360.
  if (image.rotation != 0) info.rotation = static_cast<uint16_t>(360 - image.rotation);
  if (image.thumbnail != nullptr) {
    info.thumbnailWidth = image.thumbnail->width;
    info.thumbnailHeight = image.thumbnail->height;
  }
  if (!image.isGrid()) return true;

  // The first tile speaks for all of them. A grid is delivered tile by tile, so the largest sample
  // is a tile's and not the whole picture's.
  const HEIFImage* tile = m_set.tileOf(image, 0);
  if (tile == nullptr) return false;
  info.isGrid = true;
  info.gridRows = image.rows;
  info.gridColumns = image.columns;
  info.tileWidth = tile->width;
  info.tileHeight = tile->height;
  info.maxSampleSize = maxSampleSizeOf(*tile, clip);
  return true;
}

/// An Exif item begins with the distance from that field's end to the TIFF header. Clients are pointed at the
/// identifier that stands before the header.
void HEIFParser::locateExif(ClipReader& clip, const HEIFImage& image, FileSourceImageInfo& info) const {
  constexpr uint32_t kFieldSize = 4;
  constexpr uint32_t kIdentifierSize = 6;
  // A size above the field's also proves that there is an extent, which front() below depends on.
  if (image.exif == nullptr || image.exif->size <= kFieldSize) return;
  const HEIFItems& items = m_set.items();
  if (items.checkExtents(clip, *image.exif) != PARSER_ErrorNone) return;

  const uint64_t offset = items.clipOffsetOf(*image.exif, items.extentsOf(*image.exif).front());
  const uint32_t distance = ByteReader(clip.view(offset, kFieldSize).bytes).be32();
  // The identifier has to fit before the header, and the header has to lie within the item.
  if (distance < kIdentifierSize || distance > image.exif->size - kFieldSize) return;
  // With a distance of 6 in an item of 100 bytes, 4 bytes are skipped and 96 remain, starting at
  // the identifier.
  const uint32_t skipped = kFieldSize + distance - kIdentifierSize;
  info.exifData = saturatingAdd(offset, skipped);
  info.exifSize = saturate<uint32_t>(image.exif->size - skipped);
}

void HEIFParser::getTrackCSD(uint32_t index, uint8_t* buf, uint32_t& size, FS_FORMAT_DATA_TYPE kind) const {
  const HEIFImage& image = *m_tracks[index].image;
  // A grid has no coded data of its own, so its first tile supplies the decoder configuration and
  // colour profile. A block that is missing, or a kind not handled below, is answered with empty
  // bytes.
  const HEIFImage* coded = image.tileIds.empty() ? &image : m_set.tileOf(image, 0);
  ByteSpan block;
  if (kind == FS_FORMAT_DATA_IMAGE_HVCC && coded != nullptr) block = coded->hvcC;
  if (kind == FS_FORMAT_DATA_IMAGE_ICC && coded != nullptr) block = coded->iccProfile;
  if (kind == FS_FORMAT_DATA_THUMBNAIL_HVCC && image.thumbnail != nullptr) block = image.thumbnail->hvcC;
  answerWithBytes(block, buf, &size);
}

const HEIFImage* HEIFParser::nextItem(const ImageTrack& track) const {
  // resetPlayback turns thumbnail mode on only where a thumbnail exists, so the pointer can be
  // followed. A single image is one sample, a grid one per tile, and null means that all are
  // delivered.
  const HEIFImage& image = track.thumbnailMode ? *track.image->thumbnail : *track.image;
  if (!image.isGrid()) return track.samplesDelivered == 0 ? &image : nullptr;
  const HEIFImage* tile = m_set.tileOf(image, track.samplesDelivered);
  if (tile == nullptr) return nullptr;
  SARN_LOG(kLogHigh, "[HEIFParser]read index %u id %u tile index %u tile id %u size %u",
           static_cast<uint32_t>(&track - m_tracks.begin()), image.id, saturate<uint32_t>(track.samplesDelivered),
           tile->id, saturate<uint32_t>(tile->location->size));
  return tile;
}

/// The item as it is stored, in `out` where it fits. Otherwise `size` becomes the size needed, unless only the item's
/// bytes can tell that.
Result<ByteSpan> HEIFParser::fetchItem(ClipReader& clip, const HEIFImage& item, MutableByteSpan out, uint32_t& size) {
  const ItemLocation& location = *item.location;
  // Comes first, so that a false size neither causes an allocation nor reaches the client as the
  // size needed.
  SARN_TRY(m_set.items().checkExtents(clip, location));
  if (location.size > out.size()) {
    // With no length fields, or fields as wide as a start code, conversion keeps the size, so the
    // stored size is the answer. With other widths the growth depends on the number of units, and
    // the item goes through m_itemBuffer to be measured.
    if (item.nalLengthSize == 0 || item.nalLengthSize == kStartCode.size()) {
      size = saturate<uint32_t>(location.size);
      return PARSER_ErrorInsufficientBufSize;
    }
    if (!m_itemBuffer.reserveSpare(location.size)) {
      SARN_LOG(kLogFatal, "Failed to allocate memory for m_pBuffer, size %u", saturate<uint32_t>(location.size));
      return PARSER_ErrorMemAllocFail;
    }
    out = m_itemBuffer.spare();
  }
  const MutableByteSpan stored = out.first(location.size);
  SARN_TRY(m_set.items().readItemData(clip, location, stored));
  return ByteSpan(stored);
}

PARSER_ERRORTYPE HEIFParser::readImage(ClipReader& clip, uint32_t index, uint8_t* buf, uint32_t& size) {
  ImageTrack& track = m_tracks[index];
  // Clearing the size first means that a failure leaves 0, except where a needed size is reported.
  const MutableByteSpan out = clientBytes(buf, std::exchange(size, 0));
  const HEIFImage* item = nextItem(track);
  if (item == nullptr) return PARSER_ErrorEndOfFile;

  const Result<ByteSpan> stored = fetchItem(clip, *item, out, size);
  if (!stored && size == 0) SARN_LOG(kLogError, "[HEIFParser]Read fail");
  SARN_TRY(stored);
  SARN_TRY(convertItem(*stored, item->nalLengthSize, out, size));
  // Counted only after success, so a client can come back with a larger buffer and get the same
  // item.
  ++track.samplesDelivered;
  return size != 0 ? PARSER_ErrorNone : PARSER_ErrorEndOfFile;
}

Result<uint64_t> HEIFParser::resetPlayback(uint32_t index, uint64_t timeMs) {
  SARN_LOG(kLogHigh, "[HEIFParser]seek trackIndex %u", index);
  ImageTrack& track = m_tracks[index];
  // The largest time value asks for the thumbnail; any other time goes back to the first sample of
  // the full image. A refused request leaves the track as it was.
  const bool wantsThumbnail = timeMs == UINT64_MAX;
  if (wantsThumbnail && track.image->thumbnail == nullptr) return PARSER_ErrorSeekFail;
  if (wantsThumbnail) SARN_LOG(kLogHigh, "[HEIFParser]thumbnail mode");
  track.thumbnailMode = wantsThumbnail;
  track.samplesDelivered = 0;
  return 0;
}

}  // namespace sarn
