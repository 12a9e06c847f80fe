// Builders of what FLAC and Ogg clips share.
#pragma once

#include <string>

#include "support/bytes.h"

namespace sarn::test {

/// Bit by bit, unlike the library.
inline uint32_t crcOf(const Bytes& bytes, unsigned width, uint64_t polynomial) {
  uint64_t crc = 0;
  for (const uint8_t byte : bytes) {
    crc ^= uint64_t{byte} << (width - 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = crc >> (width - 1) != 0 ? (crc << 1) ^ polynomial ^ (1ULL << width) : crc << 1;
  }
  return static_cast<uint32_t>(crc);
}

inline Bytes flacBlock(uint8_t type, const Bytes& body, bool last = false) {
  return ByteBuilder().u8(last ? 0x80 | type : type).sizedBe(3, body);
}

/// Mono at 8000 Hz, in blocks of up to 800 samples.
inline Bytes flacStreamInfo(uint64_t totalSamples, uint32_t bits = 16, uint32_t minBlockSize = 800,
                            uint32_t minFrameSize = 0) {
  const Bytes format = BitBuilder().bits(20, 8000).bits(3, 0).bits(5, bits - 1).bits(36, totalSamples);
  return ByteBuilder().be16(minBlockSize).be16(800).be(3, minFrameSize).fill(3).bytes(format).fill(16);
}

inline Bytes commentList(const std::vector<std::string>& comments) {
  ByteBuilder list;
  list.le32(2).text("me").le32(comments.size());
  for (const std::string& comment : comments) list.le32(comment.size()).text(comment);
  return list;
}

/// Of the ID3 picture type `type`: 3 is the front cover.
inline Bytes pictureBlock(std::string_view mimeType, std::string_view description, const Bytes& image,
                          uint32_t type = 3) {
  ByteBuilder block;
  block.be32(type).be32(mimeType.size()).text(mimeType).be32(description.size()).text(description);
  return block.fill(16).sizedBe(4, image);
}

}  // namespace sarn::test
