/*
 * Reads the fixed 128-byte ID3v1 tag at the end of a clip into a record, and answers the client
 * from that record as text. Fields are taken strictly in stored order, since each read starts
 * where the last one ended.
 */
#include <cstdio>

#include "id3.h"

namespace sarn {
namespace {

template <size_t kSize>
void readField(ByteReader& in, std::array<char, kSize>& field) {
  // Leaves the array's last byte at 0: a stored field may fill its whole width without a
  // terminator.
  copyBytes(in.bytes(kSize - 1), clientBytes(field.data(), kSize - 1));
}

}  // namespace

Result<std::optional<metadata_id3v1_type>> ID3v1::parse_ID3v1_tag(ClipReader& clip) {
  constexpr uint32_t kTagSize = metadata_id3v1_type::kTagSize;
  if (!clip.hasKnownSize() || clip.size() < kTagSize) return {std::nullopt};
  metadata_id3v1_type tag{.tagOffset = clip.size() - kTagSize};
  const ClipBytes stored = clip.view(tag.tagOffset, kTagSize);
  // A transient failure is reported, as the tag may still turn up; other failures count as no tag.
  if (isTransient(stored.status)) return stored.status;
  ByteReader in(stored.bytes);
  if (!stored || !in.accept("TAG")) return {std::nullopt};

  readField(in, tag.title);
  readField(in, tag.artist);
  readField(in, tag.album);
  readField(in, tag.year);
  readField(in, tag.comment);
  // ID3v1.1 ends the comment early to make room for the track; in ID3v1.0 this byte is the comment's last.
  const uint8_t track = in.u8();
  // Index 28, the last comment byte read, is 0 when the byte behind it holds a track.
  if (tag.comment[tag.comment.size() - 2] == 0) tag.trackNumber = track;
  tag.genre = in.u8();
  return {tag};
}

PARSER_ERRORTYPE ParseID3V1MetaData(const metadata_id3v1_type& tag, FileSourceMetaDataType type, wchar_t* buffer,
                                    uint32_t& size) {
  // Room for three digits and a terminator, as a byte goes up to 255.
  std::array<char, 4> digits{};
  const auto decimal = [&digits](uint8_t number) {
    std::snprintf(digits.data(), digits.size(), "%d", number);
    return digits.data();
  };
  std::string_view text;
  if (type == FILE_SOURCE_MD_TITLE) text = tag.title.data();
  if (type == FILE_SOURCE_MD_ARTIST) text = tag.artist.data();
  if (type == FILE_SOURCE_MD_ALBUM) text = tag.album.data();
  if (type == FILE_SOURCE_MD_YEAR) text = tag.year.data();
  if (type == FILE_SOURCE_MD_GENRE) text = decimal(tag.genre);
  if (type == FILE_SOURCE_MD_TRACK_NUM) text = decimal(tag.trackNumber);

  if (buffer != nullptr && size < text.size() * sizeof(wchar_t)) return PARSER_ErrorInsufficientBufSize;
  const MutableByteSpan out = clientBytes(buffer, size);
  zeroBytes(out);
  // The buffer has been cleared by now, even if the item is missing.
  if (text.empty()) return PARSER_ErrorDefault;
  copyBytes(bytesOf(text), out);
  size = static_cast<uint32_t>((text.size() + 1) * sizeof(wchar_t));
  return PARSER_ErrorNone;
}

}  // namespace sarn
