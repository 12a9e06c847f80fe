/*
 * Reads the comment list and the picture out of FLAC metadata blocks and writes their contents for
 * a client. VorbisComments checks only the head of its list when constructed; single comments are
 * matched against a key at lookup. FlacPicture reads its fields in their stored order and can then
 * be written as a fixed record with the image behind it. Malformed input is logged rather than
 * reported as an error, so a caller has to look at what was filled in.
 */
#include "vorbiscomments.h"

#include <algorithm>
#include <cstddef>

#include "log.h"

namespace sarn {
namespace {

constexpr uint32_t kMostComments = 100000;

char toCapital(uint8_t letter) {
  // Only ASCII letters change; the bytes of UTF-8 sequences pass through, whatever the locale.
  return static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
}

struct ImageType {
  std::string_view mimeType;
  FileSourceImageFormat format;
};

constexpr auto kImageTypes = std::to_array<ImageType>({
    {"image/jpeg", FILE_SOURCE_IMAGE_JPEG},
    {"image/jpg", FILE_SOURCE_IMAGE_JPEG},
    {"image/png", FILE_SOURCE_IMAGE_PNG},
    {"image/gif", FILE_SOURCE_IMAGE_GIF},
    {"image/bmp", FILE_SOURCE_IMAGE_BMP},
});

// MIME types are named in any case.
FileSourceImageFormat imageFormatOf(ByteSpan mimeType) {
  const auto sameLetter = [](uint8_t stored, char listed) {
    return toCapital(stored) == toCapital(static_cast<uint8_t>(listed));
  };
  const auto* known = std::ranges::find_if(
      kImageTypes, [&](const ImageType& type) { return std::ranges::equal(mimeType, type.mimeType, sameLetter); });
  return known != kImageTypes.end() ? known->format : FILE_SOURCE_IMAGE_UNKNOWN;
}

}  // namespace

VorbisComments::VorbisComments(ByteSpan list) {
  ByteReader in(list);
  const uint32_t vendorLength = in.le32();
  SARN_LOG(kLogLow, "ParseCommentHeader block size %u ulVendorLength %u", saturate<uint32_t>(list.size()),
           vendorLength);
  in.skip(vendorLength);
  const uint32_t count = in.le32();
  // A vendor length that runs past the block fails the reader, and `count` then means nothing, so
  // this test must come first.
  if (!in.ok()) {
    SARN_LOG(kLogMedium, "ParseCommentHdr wrong vendorLen %u", vendorLength);
  } else if (count == 0 || count > kMostComments) {
    SARN_LOG(kLogError, "ParseCommentHeader invalid ulTotalEntries %u", count);
  } else {
    SARN_LOG(kLogLow, "COMMENT_HDR vendor_length %u user_comment_list_length %u", vendorLength, count);
    m_comments = in.rest();
    // This is the count that the list claims; it is not compared with the entries present.
    m_count = count;
  }
}

ByteSpan VorbisComments::valueOf(ByteSpan comment, std::string_view key) {
  // The '=' must stand right behind the key's length, which also ensures that the comment is long
  // enough for first(). With the key TITLE, "Title=Abc" has it at 5 and the value starts at 6.
  // Only the comment's letters are capitalised, so `key` must be given in capitals. An empty value
  // looks the same as no match.
  if (!matchesAt(comment, key.size(), "=")) return {};
  const bool matches = std::ranges::equal(comment.first(key.size()), key, {}, toCapital);
  return matches ? comment.subspan(key.size() + 1) : ByteSpan();
}

void VorbisComments::writeJoined(std::string_view key, bool terminated, ByteWriter& out) const {
  bool first = true;
  forEach(key, [&](ByteSpan value) {
    // The separator precedes every value but the first. With `terminated`, A and B come out as A,
    // 0, '~', B, 0.
    if (!std::exchange(first, false)) out.u8('~');
    out.bytes(value);
    if (terminated) out.u8(0);
  });
}

FlacPicture::FlacPicture(ByteSpan block) {
  constexpr size_t kDimensionsSize = 16;
  ByteReader in(block);
  pictureType = in.be32();
  const uint32_t size = saturate<uint32_t>(block.size());
  const uint32_t mimeLength = in.be32();
  mimeType = in.bytes(mimeLength);
  // Stops here because the description's length could not be found behind a MIME type that
  // overruns the block.
  if (!in.ok()) {
    SARN_LOG(kLogError, "ParsePictureMetaBlock MIME string len %u pic size %u", mimeLength, size);
    return;
  }
  const uint32_t descriptionLength = in.be32();
  description = in.bytes(descriptionLength);
  in.skip(kDimensionsSize);
  const uint32_t imageLength = in.be32();
  if (!in.ok()) {
    SARN_LOG(kLogError, "ParsePictureMetaBlock Descr string len  %u block size %u", descriptionLength, size);
    return;
  }
  SARN_LOG(kLogMedium, "ParsePictureMetaBlock offset %llu, pic len %u remaining data %u", in.position(), imageLength,
           saturate<uint32_t>(in.remaining()));
  image = in.bytes(imageLength);
  // An image length beyond the end of the block fails the reader, so a picture that was cut short
  // stays incomplete.
  complete = in.ok();
}

void FlacPicture::writeTo(MutableByteSpan out) const {
  constexpr uint8_t kUtf8 = 3;  // as ID3 numbers it
  FileSourceAlbumArtInfo head{
      .textEncoding = kUtf8, .imageFormat = imageFormatOf(mimeType), .pictureType = pictureType};
  copyBytes(mimeType, clientBytes(head.mimeType, kLongestMimeType));
  copyBytes(description, clientBytes(head.description, kLongestDescription));
  // The size has to be set before the record is written, since the image follows it directly.
  head.imageSize = saturate<uint32_t>(image.size());
  ByteWriter writer(out);
  writer.bytes(bytesOfRecord(head));
  writer.bytes(image);
}

}  // namespace sarn
