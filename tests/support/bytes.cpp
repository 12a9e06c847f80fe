/*
 * Implements the byte and bit builders with which the tests assemble fixtures. The ByteBuilder
 * methods append to one vector and return the builder, so calls chain, and the size-prefixed and
 * big-endian forms are built on the plain little-endian one. BitBuilder routes its codes through a
 * single bit writer that keeps a running bit count.
 */
#include "support/bytes.h"

#include <algorithm>
#include <bit>
#include <random>
#include <string>

namespace sarn::test {

Bytes fromHex(std::string_view digits) {
  std::string packed(digits);
  std::erase(packed, ' ');
  Bytes bytes;
  for (size_t at = 0; at < packed.size(); at += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(packed.substr(at, 2), nullptr, 16)));
  }
  return bytes;
}

Bytes noise(size_t size, uint32_t seed) {
  // The standard fixes the output of this generator, so a seed gives the same bytes on every
  // platform.
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

Bytes slice(const Bytes& bytes, size_t offset, size_t size) {
  // Clamping first keeps the subtraction below from wrapping; an offset past the end gives no
  // bytes.
  offset = std::min(offset, bytes.size());
  return {bytes.data() + offset, bytes.data() + offset + std::min(size, bytes.size() - offset)};
}

Bytes operator+(Bytes left, const Bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

std::vector<Damaged> damagedCopies(const Bytes& clip, size_t from, size_t to, const Bytes& posing, size_t lead) {
  // Needs from <= to <= clip.size(), and a range that holds `lead` plus `posing`, or the unsigned
  // sizes wrap.
  const size_t size = to - from;
  const auto overwritten = [&](const Bytes& damage) {
    Bytes bytes = clip;
    std::copy(damage.begin(), damage.end(), bytes.begin() + static_cast<ptrdiff_t>(from));
    return bytes;
  };
  return {
      {"zeros", overwritten(Bytes(size, 0))},
      {"0xFF", overwritten(Bytes(size, 0xFF))},
      {"a header that is none", overwritten(Bytes(lead, 0) + posing + Bytes(size - posing.size() - lead, 0x5A))},
      {"a range lost", slice(clip, 0, from) + slice(clip, to)},
  };
}

ByteBuilder& ByteBuilder::le(size_t width, uint64_t value) {
  for (; width > 0; --width, value >>= 8) m_bytes.push_back(static_cast<uint8_t>(value));
  return *this;
}

ByteBuilder& ByteBuilder::be(size_t width, uint64_t value) {
  le(width, value);
  // Reverses only the bytes just appended: 0x1234 went in as 34 12 and becomes 12 34.
  std::reverse(m_bytes.end() - static_cast<ptrdiff_t>(width), m_bytes.end());
  return *this;
}

ByteBuilder& ByteBuilder::text(std::string_view characters) { return bytes({characters.begin(), characters.end()}); }

ByteBuilder& ByteBuilder::bytes(const Bytes& more) {
  m_bytes.insert(m_bytes.end(), more.begin(), more.end());
  return *this;
}

ByteBuilder& ByteBuilder::fill(size_t count, uint8_t value) {
  m_bytes.resize(m_bytes.size() + count, value);
  return *this;
}

ByteBuilder& ByteBuilder::sizedLe(size_t width, const Bytes& body, int64_t extra) {
  // A negative `extra` wraps in unsigned arithmetic and still comes out right: 10 and -4 give 6.
  return le(width, body.size() + extra).bytes(body);
}

ByteBuilder& ByteBuilder::sizedBe(size_t width, const Bytes& body, int64_t extra) {
  return be(width, body.size() + extra).bytes(body);
}

BitBuilder& BitBuilder::bits(unsigned count, uint64_t value) {
  for (; count > 0; --count, ++m_bitCount) {
    if (m_bitCount % 8 == 0) m_bytes.push_back(0);
    // Positions above bit 63 are written as zeros, since shifting by 64 or more is undefined.
    if (count <= 64 && (value >> (count - 1) & 1) != 0) m_bytes.back() |= static_cast<uint8_t>(0x80 >> m_bitCount % 8);
  }
  return *this;
}

BitBuilder& BitBuilder::ue(uint32_t value) {
  // Widened so that the largest value does not wrap. The field width supplies the leading zeros: 3
  // has code 4, three bits wide, and is written in five bits as 00100.
  const uint64_t code = uint64_t{value} + 1;
  return bits(2 * static_cast<unsigned>(std::bit_width(code)) - 1, code);
}

BitBuilder& BitBuilder::se(int32_t value) {
  const int64_t twice = 2 * int64_t{value};
  // Maps 1, -1, 2, -2 to 1, 2, 3, 4.
  return ue(static_cast<uint32_t>(value > 0 ? twice - 1 : -twice));
}

BitBuilder& BitBuilder::bytes(const Bytes& more) {
  for (const uint8_t byte : more) bits(8, byte);
  return *this;
}

BitBuilder& BitBuilder::align() {
  // The skipped bits are zero already, because each byte is appended as 0.
  m_bitCount = m_bytes.size() * 8;
  return *this;
}

}  // namespace sarn::test
