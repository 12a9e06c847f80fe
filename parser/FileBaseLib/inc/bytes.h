// Views of bytes, and the bounded reader through which every field of a clip is read.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>

namespace sarn {

using ByteSpan = std::span<const uint8_t>;
using MutableByteSpan = std::span<uint8_t>;

constexpr size_t kNotFound = SIZE_MAX;

/// A four-character code, as be32() reads it.
consteval uint32_t fourCC(const char (&code)[5]) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(code[i]);
  return value;
}

/// Whether a code, such as a four-character one, is among those listed.
constexpr bool isOneOf(uint32_t code, std::initializer_list<uint32_t> codes) {
  for (const uint32_t listed : codes) {
    if (listed == code) return true;
  }
  return false;
}

inline ByteSpan bytesOf(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }
inline std::string_view textOf(ByteSpan bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

/// The bytes of a record that is handed to the client as it is.
template <class Record>
ByteSpan bytesOfRecord(const Record& record) {
  return {reinterpret_cast<const uint8_t*>(&record), sizeof record};
}

/// As much of the range as the span has.
template <class T>
constexpr std::span<T> slice(std::span<T> all, uint64_t offset, uint64_t size = UINT64_MAX) {
  if (offset >= all.size()) return {};
  return all.subspan(offset, size < all.size() - offset ? size : all.size() - offset);
}

inline bool matchesAt(ByteSpan bytes, size_t offset, std::string_view expected) {
  return textOf(slice(bytes, offset, expected.size())) == expected;
}

/// The first `value` at or after `from`, or kNotFound.
inline size_t findByte(ByteSpan bytes, uint8_t value, size_t from = 0) {
  return textOf(bytes).find(static_cast<char>(value), from);
}

/// The first `pattern` at or after `from`, or kNotFound.
inline size_t GetNextPattern(ByteSpan bytes, ByteSpan pattern, size_t from = 0) {
  return textOf(bytes).find(textOf(pattern), from);
}

/// Copies as much as fits and says how much that was. The two may overlap.
inline size_t copyBytes(ByteSpan from, MutableByteSpan to) {
  const size_t count = from.size() < to.size() ? from.size() : to.size();
  if (count != 0) std::memmove(to.data(), from.data(), count);
  return count;
}

/// Copies all of `from`, whose count is fixed when compiling, to `to`, which it does not overlap: the compiler then
/// moves the bytes inline instead of calling the library.
template <size_t kCount>
inline void copyFixed(std::span<const uint8_t, kCount> from, std::span<uint8_t, kCount> to) {
  static_assert(kCount != std::dynamic_extent);
  std::memcpy(to.data(), from.data(), kCount);
}

inline void zeroBytes(MutableByteSpan bytes) {
  if (!bytes.empty()) std::memset(bytes.data(), 0, bytes.size());
}

/// Reads fields one after another. A read past the end gives 0 or nothing and the reader stays failed, so a whole
/// structure is read first and ok() is tested once.
class ByteReader {
 public:
  constexpr ByteReader() = default;
  constexpr explicit ByteReader(ByteSpan bytes) : m_bytes(bytes) {}
  constexpr ByteReader(ByteSpan bytes, uint64_t position) : m_bytes(bytes) { skip(position); }

  [[nodiscard]] constexpr bool ok() const { return m_ok; }
  constexpr size_t position() const { return m_position; }
  constexpr size_t remaining() const { return m_bytes.size() - m_position; }
  constexpr bool atEnd() const { return remaining() == 0; }

  [[nodiscard]] constexpr uint8_t u8() { return holdsInteger(1) ? m_bytes[m_position++] : 0; }
  [[nodiscard]] constexpr uint16_t be16() { return ordered<uint16_t, std::endian::big>(); }
  [[nodiscard]] constexpr uint32_t be24() { return static_cast<uint32_t>(be(3)); }
  [[nodiscard]] constexpr uint32_t be32() { return ordered<uint32_t, std::endian::big>(); }
  [[nodiscard]] constexpr uint64_t be64() { return ordered<uint64_t, std::endian::big>(); }
  [[nodiscard]] constexpr uint16_t le16() { return ordered<uint16_t, std::endian::little>(); }
  [[nodiscard]] constexpr uint32_t le24() { return static_cast<uint32_t>(le(3)); }
  [[nodiscard]] constexpr uint32_t le32() { return ordered<uint32_t, std::endian::little>(); }
  [[nodiscard]] constexpr uint64_t le64() { return ordered<uint64_t, std::endian::little>(); }

  /// An unsigned integer of 0 to 8 bytes.
  [[nodiscard, gnu::always_inline]] constexpr uint64_t be(size_t width) {
    if (!holdsInteger(width) || width == 0) return 0;
    if (std::is_constant_evaluated()) return assembleBe(take(width), width);
    const uint64_t word = load(width);
    m_position += width;
    return (std::endian::native == std::endian::little ? reversed(word) : word) >> (64 - 8 * width);
  }

  [[nodiscard, gnu::always_inline]] constexpr uint64_t le(size_t width) {
    if (!holdsInteger(width) || width == 0) return 0;
    if (std::is_constant_evaluated()) return assembleLe(take(width), width);
    const uint64_t word = load(width);
    m_position += width;
    const uint64_t ours = ~uint64_t{0} >> (64 - 8 * width);
    return (std::endian::native == std::endian::little ? word : reversed(word)) & ours;
  }

  [[nodiscard]] constexpr ByteSpan bytes(uint64_t count) {
    const size_t start = m_position;
    skip(count);
    return m_ok ? m_bytes.subspan(start, count) : ByteSpan();
  }

  /// The bytes not yet read, which stay so.
  [[nodiscard]] constexpr ByteSpan rest() const { return m_bytes.subspan(m_position); }

  /// The text up to a zero byte, which is consumed, or up to the end.
  [[nodiscard]] std::string_view cString() {
    const std::string_view text = textOf(slice(rest(), 0, findByte(rest(), 0)));
    m_position += text.size() < remaining() ? text.size() + 1 : text.size();
    return text;
  }

  /// Consumes `expected` if it comes next. Its absence is no failure.
  [[nodiscard]] bool accept(std::string_view expected) {
    if (!matchesAt(m_bytes, m_position, expected)) return false;
    m_position += expected.size();
    return true;
  }

  constexpr void skip(uint64_t count) {
    if (count > remaining()) return fail();
    m_position += count;
  }

  constexpr void fail() {
    m_ok = false;
    m_position = m_bytes.size();
  }

 private:
  constexpr bool holdsInteger(size_t width) {
    if (width <= sizeof(uint64_t) && width <= remaining()) return true;
    fail();
    return false;
  }

  // Every read is one unaligned load and, where the clip's order is not the processor's, one byte reverse.
  template <class Integer, std::endian kOrder>
  [[gnu::always_inline]] constexpr Integer ordered() {
    constexpr size_t kWidth = sizeof(Integer);
    if (!holdsInteger(kWidth)) return 0;
    if (std::is_constant_evaluated()) {
      const uint8_t* first = take(kWidth);
      return static_cast<Integer>(kOrder == std::endian::big ? assembleBe(first, kWidth) : assembleLe(first, kWidth));
    }
    Integer value = 0;
    std::memcpy(&value, m_bytes.data() + m_position, kWidth);
    m_position += kWidth;
    return kOrder == std::endian::native ? value : reversed(value);
  }

  template <class Integer>
  static Integer reversed(Integer value) {
    if constexpr (sizeof value == 2) return __builtin_bswap16(value);
    if constexpr (sizeof value == 4) return __builtin_bswap32(value);
    if constexpr (sizeof value == 8) return __builtin_bswap64(value);
  }

  // The next bytes, at least `width` of them, in the first bytes of a word: eight loaded at once, which be() and
  // le() cut down, so that a width known only as the clip is read costs no more than a fixed one. Near the end the
  // last eight of the span are loaded and shifted; a span shorter than that is read byte by byte.
  [[gnu::always_inline]] uint64_t load(size_t width) const {
    uint64_t word = 0;
    if (remaining() >= sizeof word) {
      std::memcpy(&word, m_bytes.data() + m_position, sizeof word);
      return word;
    }
    if (m_bytes.size() >= sizeof word) {
      std::memcpy(&word, m_bytes.data() + m_bytes.size() - sizeof word, sizeof word);
      const size_t before = 8 * (sizeof word - remaining());
      return std::endian::native == std::endian::little ? word >> before : word << before;
    }
    // In a register: bytes stored and loaded back as one word would wait for their stores.
    for (size_t i = 0; i < width; ++i) {
      const size_t shift = std::endian::native == std::endian::little ? 8 * i : 8 * (sizeof word - 1 - i);
      word |= uint64_t{m_bytes[m_position + i]} << shift;
    }
    return word;
  }

  constexpr const uint8_t* take(size_t width) {
    const uint8_t* first = m_bytes.data() + m_position;
    m_position += width;
    return first;
  }

  static constexpr uint64_t assembleBe(const uint8_t* first, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = value << 8 | first[i];
    return value;
  }

  static constexpr uint64_t assembleLe(const uint8_t* first, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t{first[i]} << (8 * i);
    return value;
  }

  ByteSpan m_bytes;
  size_t m_position = 0;
  bool m_ok = true;
};

/// The counterpart of ByteReader. What does not fit is not written, but size() still counts it: a writer over
/// nothing measures.
class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(MutableByteSpan out) : m_out(out) {}

  [[nodiscard]] bool ok() const { return m_size <= m_out.size(); }
  size_t size() const { return m_size; }

  void bytes(ByteSpan data) {
    if (m_size + data.size() <= m_out.size()) copyBytes(data, m_out.subspan(m_size));
    m_size += data.size();
  }

  void u8(uint8_t value) { bytes({&value, 1}); }

  void be(uint64_t value, size_t width) {
    for (size_t i = width; i > 0; --i) u8(static_cast<uint8_t>(value >> (8 * (i - 1))));
  }

  void le(uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) u8(static_cast<uint8_t>(value >> (8 * i)));
  }

 private:
  MutableByteSpan m_out;
  size_t m_size = 0;
};

}  // namespace sarn
