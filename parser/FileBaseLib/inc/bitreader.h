// Bounded readers of bit fields, most significant bit first.
#pragma once

#include "bytes.h"

namespace sarn {

/// Like ByteReader: bits past the end read as zero and the reader stays failed.
class BitReader {
 public:
  constexpr explicit BitReader(ByteSpan bytes) : m_bytes(bytes) {}

  [[nodiscard]] constexpr bool ok() const { return m_position <= sizeInBits(); }
  constexpr uint64_t position() const { return m_position; }
  constexpr uint64_t remaining() const { return ok() ? sizeInBits() - m_position : 0; }

  /// A field of 0 to 32 bits; a wider one gives 0.
  [[nodiscard]] constexpr uint32_t ReadBits(uint32_t count) {
    if (count > 32) return 0;
    const uint64_t end = m_position + count;
    uint64_t window = 0;
    for (uint64_t i = m_position / 8; i * 8 < end; ++i) window = window << 8 | (i < m_bytes.size() ? m_bytes[i] : 0U);
    m_position = end;
    return static_cast<uint32_t>(window >> ((8 - end % 8) % 8) & ((uint64_t{1} << count) - 1));
  }

  [[nodiscard]] constexpr bool flag() { return ReadBits(1) != 0; }

  constexpr void skip(uint64_t count) { m_position = count <= remaining() ? m_position + count : sizeInBits() + 1; }
  constexpr void alignToByte() { skip((8 - m_position % 8) % 8); }

 private:
  constexpr uint64_t sizeInBits() const { return uint64_t{m_bytes.size()} * 8; }

  ByteSpan m_bytes;
  uint64_t m_position = 0;
};

/// Reads the payload of an H.264 or HEVC NAL unit, passing over its emulation-prevention bytes.
class cRbspParser {
 public:
  explicit cRbspParser(ByteSpan payload) : m_in(payload) {}

  [[nodiscard]] bool ok() const { return m_in.ok(); }

  /// A field of 0 to 32 bits; a wider one gives 0.
  [[nodiscard]] uint32_t u(uint32_t count);
  /// Exp-Golomb codes. One with 32 leading zeros gives 0.
  [[nodiscard]] uint32_t ue();
  [[nodiscard]] int32_t se();
  void skip(uint32_t count);
  /// Passes over Exp-Golomb codes of either kind.
  void skipCodes(uint32_t count);

 private:
  void advance();
  uint32_t bit();

  ByteReader m_in;
  uint8_t m_byte = 0;
  uint32_t m_bitsLeft = 0;
  uint32_t m_zeroBytes = 0;
};

}  // namespace sarn
