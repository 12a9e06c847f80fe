#pragma once

#include <array>

#include "bytes.h"

namespace sarn {

/// A cyclic redundancy check of up to 32 bits, most significant bit first and without a final inversion.
template <class Word, Word kPolynomial>
class Crc {
 public:
  using Value = Word;

  /// `crc` is the initial value, or the result for the bytes before.
  static Word of(ByteSpan bytes, Word crc = 0) {
    for (; bytes.size() >= kStep; bytes = bytes.subspan(kStep)) crc = step(crc, bytes.first<kStep>());
    for (const uint8_t byte : bytes) crc = next(crc, byte);
    return crc;
  }

  static Word next(Word crc, uint8_t byte) { return shifted(crc, 8) ^ kTables[0][(crc >> (kBits - 8)) ^ byte]; }

 private:
  static constexpr size_t kBits = 8 * sizeof(Word);
  static constexpr size_t kStep = 16;

  // Only the first bytes have to wait for the step before, so they come last.
  static Word step(Word crc, std::span<const uint8_t, kStep> bytes) {
    Word sum = 0;
#pragma GCC unroll 16
    for (size_t behind = 0; behind < kStep; ++behind) {
      const size_t at = kStep - 1 - behind;
      const auto carried = static_cast<uint8_t>(at < sizeof(Word) ? crc >> (kBits - 8 - 8 * at) : 0);
      sum ^= kTables[behind][bytes[at] ^ carried];
    }
    return sum;
  }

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

/// The polynomial of Ogg and of the MPEG standards.
using Crc32 = Crc<uint32_t, 0x04C11DB7>;

}  // namespace sarn
