#pragma once

#include <array>

#include "bytes.h"

namespace sarn {

/// A cyclic redundancy check of up to 32 bits, most significant bit first and without a final inversion.
template <class Word, Word kPolynomial>
class Crc {
 public:
  /// `crc` is the initial value, or the result for the bytes before.
  static Word of(ByteSpan bytes, Word crc = 0) {
    ByteReader in(bytes);
    while (in.remaining() >= kStep) {
      const uint64_t mixed = in.be64() ^ uint64_t { crc } << (64 - kBits);
      crc = 0;
#pragma GCC unroll 8
      for (size_t i = 0; i < kStep; ++i) crc ^= kTables[i][mixed >> (8 * i) & 0xFF];
    }
    for (const uint8_t byte : in.rest()) crc = next(crc, byte);
    return crc;
  }

  static Word next(Word crc, uint8_t byte) { return shifted(crc, 8) ^ kTables[0][(crc >> (kBits - 8)) ^ byte]; }

 private:
  static constexpr size_t kBits = 8 * sizeof(Word);
  static constexpr size_t kStep = 8;

  static constexpr Word shifted(Word value, size_t bits) { return static_cast<Word>(uint64_t{value} << bits); }

  // Table n holds the check of each byte followed by n zero bytes.
  static constexpr auto kTables = [] {
    std::array<std::array<Word, 256>, kStep> tables{};
    for (size_t byte = 0; byte < 256; ++byte) {
      auto crc = static_cast<Word>(byte << (kBits - 8));
      for (auto& table : tables) {
        for (int bit = 0; bit < 8; ++bit) {
          crc = static_cast<Word>(uint64_t{crc} << 1 ^ (crc >> (kBits - 1) != 0 ? kPolynomial : 0));
        }
        table[byte] = crc;
      }
    }
    return tables;
  }();
};

}  // namespace sarn
