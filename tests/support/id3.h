// Builders of ID3 tags.
#pragma once

#include <string>

#include "support/bytes.h"

namespace sarn::test {

inline uint32_t syncsafe(size_t size) {
  return static_cast<uint32_t>((size & 0x7F) | (size << 1 & 0x7F00) | (size << 2 & 0x7F0000) |
                               (size << 3 & 0x7F000000));
}

inline Bytes id3Frame(int version, std::string_view id, const Bytes& payload, uint16_t flags = 0) {
  if (version == 2) return ByteBuilder().text(id).sizedBe(3, payload);
  return ByteBuilder()
      .text(id)
      .be32(version == 4 ? syncsafe(payload.size()) : payload.size())
      .be16(flags)
      .bytes(payload);
}

/// A text frame in ISO 8859-1.
inline Bytes id3Text(int version, std::string_view id, std::string_view text) {
  return id3Frame(version, id, ByteBuilder().u8(0).text(text));
}

/// The payload of a front cover without a description, for versions 3 and 4.
inline Bytes id3Picture(std::string_view mimeType, const Bytes& image) {
  return ByteBuilder().u8(0).text(mimeType).u8(0).u8(3).u8(0).bytes(image);
}

/// With flag 0x10 it has a footer.
inline Bytes id3v2Tag(int version, const Bytes& frames, uint8_t flags = 0) {
  const Bytes fields = ByteBuilder().u8(version).u8(0).u8(flags).be32(syncsafe(frames.size()));
  const Bytes tag = ByteBuilder().text("ID3").bytes(fields).bytes(frames);
  return (flags & 0x10) != 0 ? tag + ByteBuilder().text("3DI").bytes(fields) : tag;
}

/// As a hostile sender puts them ahead of the audio: `count` tags of one short title each, the first "first".
inline Bytes manyTags(size_t count) {
  ByteBuilder all;
  for (size_t n = 0; n < count; ++n) all.bytes(id3v2Tag(3, id3Text(3, "TIT2", n == 0 ? "first" : "t")));
  return all;
}

/// An ID3v1.1 tag of genre 255. A comment of 29 characters makes it ID3v1.0.
inline Bytes id3v1Tag(std::string title, std::string artist = "", uint8_t track = 0, std::string comment = "") {
  title.resize(30);
  artist.resize(30);
  comment.resize(29);
  return ByteBuilder().text("TAG").text(title).text(artist).fill(30).text("1999").text(comment).u8(track).u8(255);
}

}  // namespace sarn::test
