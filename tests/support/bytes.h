// Builders for fixtures that no tool writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sarn::test {

using Bytes = std::vector<uint8_t>;

/// "00 01 fF" gives three bytes; spaces are ignored.
Bytes fromHex(std::string_view digits);
/// Bytes that depend only on `seed` and do not repeat: a payload in which any misplaced run shows.
Bytes noise(size_t size, uint32_t seed = 1);
/// Up to `size` bytes from `offset`.
Bytes slice(const Bytes& bytes, size_t offset, size_t size = SIZE_MAX);
Bytes operator+(Bytes left, const Bytes& right);

/// One way in which a bad sector or a lost range of a download leaves a clip.
struct Damaged {
  std::string name;
  Bytes bytes;
};
/// The clip with the bytes from `from` to `to` overwritten with zeros, with 0xFF, with `posing` (a header that is none)
/// behind `lead` zeros among bytes of 0x5A, and lost.
std::vector<Damaged> damagedCopies(const Bytes& clip, size_t from, size_t to, const Bytes& posing, size_t lead);

/// Appends fields, and converts to Bytes:
///
///     Bytes chunk = ByteBuilder().text("fmt ").sizedLe(4, ByteBuilder().le16(1).le16(2).le32(44100));
class ByteBuilder {
 public:
  /// The low `width` bytes of `value`.
  ByteBuilder& le(size_t width, uint64_t value);
  ByteBuilder& be(size_t width, uint64_t value);
  ByteBuilder& u8(uint64_t value) { return le(1, value); }
  ByteBuilder& le16(uint64_t value) { return le(2, value); }
  ByteBuilder& le24(uint64_t value) { return le(3, value); }
  ByteBuilder& le32(uint64_t value) { return le(4, value); }
  ByteBuilder& le64(uint64_t value) { return le(8, value); }
  ByteBuilder& be16(uint64_t value) { return be(2, value); }
  ByteBuilder& be24(uint64_t value) { return be(3, value); }
  ByteBuilder& be32(uint64_t value) { return be(4, value); }
  ByteBuilder& be64(uint64_t value) { return be(8, value); }

  /// Without a terminator.
  ByteBuilder& text(std::string_view characters);
  ByteBuilder& hex(std::string_view digits) { return bytes(fromHex(digits)); }
  ByteBuilder& bytes(const Bytes& more);
  ByteBuilder& fill(size_t count, uint8_t value = 0);

  /// A size field of `width` bytes, then `body`. `extra` is added to the size, for one that counts its header.
  ByteBuilder& sizedLe(size_t width, const Bytes& body, int64_t extra = 0);
  ByteBuilder& sizedBe(size_t width, const Bytes& body, int64_t extra = 0);

  size_t size() const { return m_bytes.size(); }
  operator Bytes() const { return m_bytes; }

 private:
  Bytes m_bytes;
};

/// Appends fields most significant bit first, and converts to Bytes whose last is padded with zero bits.
class BitBuilder {
 public:
  BitBuilder& bits(unsigned count, uint64_t value);
  BitBuilder& flag(bool value) { return bits(1, value ? 1 : 0); }
  /// Exp-Golomb codes, unsigned and signed.
  BitBuilder& ue(uint32_t value);
  BitBuilder& se(int32_t value);
  BitBuilder& bytes(const Bytes& more);
  /// Zero bits up to the next byte.
  BitBuilder& align();

  size_t bitCount() const { return m_bitCount; }
  operator Bytes() const { return m_bytes; }

 private:
  Bytes m_bytes;
  size_t m_bitCount = 0;
};

}  // namespace sarn::test
