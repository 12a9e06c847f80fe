#pragma once

#include <array>

#include "bytes.h"

namespace sarn {

/// 16 bytes of a message, the first of them the most significant.
using CarrylessBlock = std::array<uint8_t, 16>;
constexpr size_t kCarrylessGroup = 64;

/// For d the bits of four blocks or of one: x^(d+64) mod P, by which a block's high half moves d bits on, then
/// x^d mod P, for its low half.
struct CarrylessKeys {
  std::array<uint64_t, 2> fourBlocks;
  std::array<uint64_t, 2> oneBlock;
};

/// Whether this processor can multiply polynomials without carries, with which `Crc::of` folds long messages.
bool canFoldCarryless();

/// Folds whole groups of kCarrylessGroup bytes, with `head` added to their first 64 bits, into one block that leaves
/// the same remainder. Returns false, and does nothing, where the processor cannot.
bool foldCarryless(ByteSpan groups, uint64_t head, const CarrylessKeys& keys, CarrylessBlock& folded);

/// A cyclic redundancy check of up to 32 bits, most significant bit first and without a final inversion.
template <class Word, Word kPolynomial>
class Crc {
 public:
  using Value = Word;

  /// `crc` is the initial value, or the result for the bytes before.
  static Word of(ByteSpan bytes, Word crc = 0) {
    if (bytes.size() >= kFoldFrom) {
      const ByteSpan groups = bytes.first(bytes.size() - bytes.size() % kCarrylessGroup);
      CarrylessBlock folded{};
      // The initial value is added to the first bits of the message, and the block that is left is checked from 0.
      if (foldCarryless(groups, uint64_t{crc} << (64 - kBits), kKeys, folded)) {
        crc = byTable(folded);
        bytes = bytes.subspan(groups.size());
      }
    }
    return byTable(bytes, crc);
  }

  /// What `of` gives, from the tables alone, as on a processor that cannot multiply without carries.
  static Word byTable(ByteSpan bytes, Word crc = 0) {
    for (; bytes.size() >= kStep; bytes = bytes.subspan(kStep)) crc = step(crc, bytes.first<kStep>());
    for (const uint8_t byte : bytes) crc = next(crc, byte);
    return crc;
  }

  static Word next(Word crc, uint8_t byte) { return shifted(crc, 8) ^ kTables[0][(crc >> (kBits - 8)) ^ byte]; }

 private:
  static constexpr size_t kBits = 8 * sizeof(Word);
  static constexpr size_t kStep = 16;
  static constexpr size_t kFoldFrom = 128;

  // x^exponent mod P, where P is the polynomial with its leading term, x^kBits.
  static constexpr uint64_t power(size_t exponent) {
    uint64_t remainder = 1;
    for (size_t i = 0; i < exponent; ++i) {
      remainder <<= 1;
      if (remainder >> kBits != 0) remainder ^= uint64_t{1} << kBits | kPolynomial;
    }
    return remainder;
  }

  // A block H x^64 + L that d more bits follow adds H x^(d+64) + L x^d to the message, and so H (x^(d+64) mod P) +
  // L (x^d mod P) to its remainder: two products of 64 bits by at most 32. The lanes of the fold step four blocks.
  static constexpr CarrylessKeys kKeys{.fourBlocks = {power(576), power(512)}, .oneBlock = {power(192), power(128)}};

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
