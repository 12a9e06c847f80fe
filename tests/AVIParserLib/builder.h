// AVI clips built by hand.
#pragma once

#include "support/playback.h"

namespace sarn::test::avi {

inline Bytes text(std::string_view characters) { return ByteBuilder().text(characters); }

// The size word counts the data without its pad byte, so a reader has to round up by itself: 31
// bytes of data give 8 + 31 + 1 = 40 bytes in all.
inline Bytes chunk(std::string_view id, const Bytes& data) {
  return ByteBuilder().text(id).sizedLe(4, data).fill(data.size() % 2);
}

inline Bytes list(std::string_view type, const Bytes& chunks) { return chunk("LIST", text(type) + chunks); }

/// Four chunks, or blocks, in a second.
inline Bytes strh(std::string_view type, std::string_view handler, uint32_t length, uint32_t sampleSize = 0) {
  // A scale of 1 and a rate of 4 make each unit of `length` a quarter of a second, so a length of
  // 40 is ten seconds. The fill behind the length starts at byte 36, the suggested buffer size
  // that the hostile clip overwrites.
  return chunk("strh", ByteBuilder()
                           .text(type)
                           .text(handler)
                           .fill(12)
                           .le32(1)
                           .le32(4)
                           .le32(0)
                           .le32(length)
                           .fill(8)
                           .le32(sampleSize)
                           .fill(8));
}

inline Bytes video(std::string_view codec, const Bytes& extra = {}, const Bytes& more = {}, uint32_t length = 40) {
  // The leading 40 is the size of the plain bitmap header and stays 40 when `extra` follows.
  const Bytes format = ByteBuilder().le32(40).le32(64).le32(48).le16(1).le16(24).text(codec).fill(20).bytes(extra);
  return list("strl", strh("vids", codec, length) + chunk("strf", format) + more);
}

/// 8-bit mono at 400 bytes a second; with a `sampleSize` of 0 it counts chunks instead.
inline Bytes audio(uint16_t tag, const Bytes& extra = {}, const Bytes& more = {}, uint32_t sampleSize = 100,
                   uint32_t length = 40) {
  // Four blocks of 100 bytes make the 400 bytes a second.
  const Bytes format = ByteBuilder().le16(tag).le16(1).le32(400).le32(400).le16(100).le16(8).sizedLe(2, extra);
  return list("strl", strh("auds", "    ", length, sampleSize) + chunk("strf", format) + more);
}

inline Bytes headers(const Bytes& streams) {
  return list("hdrl", chunk("avih", ByteBuilder().fill(32).le32(64).le32(48).fill(16)) + streams);
}

// With an empty `movi` the clip ends right behind the list's type, so its size is the file offset
// at which the first chunk will lie. The seek tests take their index bases from that.
inline Bytes clip(const Bytes& streams, const Bytes& movi, const Bytes& behind = {}) {
  return chunk("RIFF", text("AVI ") + headers(streams) + list("movi", movi) + behind);
}

// `offset` is written as it comes, so the caller picks the base: the list's type word, which puts
// the first chunk at 4, or the start of the file. `size` leaves out the chunk's header and
// padding.
inline Bytes idx1Entry(std::string_view id, bool key, uint64_t offset, uint64_t size) {
  return ByteBuilder().text(id).le32(key ? 0x10 : 0).le32(offset).le32(size);
}

}  // namespace sarn::test::avi
