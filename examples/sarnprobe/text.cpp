#include "text.h"

#include <array>
#include <bit>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kRawByteBase = 0xDC00;
constexpr char32_t kLatin1Base = 0;

bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }
bool isCharacter(char32_t unit) { return unit <= 0x10FFFF && !isHighSurrogate(unit) && !isLowSurrogate(unit); }

/// Removes one character from the front. A byte that begins none is taken alone, as `strayBase` plus its value.
char32_t takeUtf8(std::string_view& bytes, char32_t strayBase) {
  constexpr std::array<char32_t, 5> kLeastOfLength{0, 0, 0x80, 0x800, 0x10000};
  const auto lead = static_cast<uint8_t>(bytes[0]);
  const auto length = static_cast<size_t>(std::countl_one(lead));
  bool valid = length >= 2 && length <= 4 && length <= bytes.size();
  char32_t character = lead & (0x7FU >> length);
  for (size_t at = 1; valid && at < length; ++at) {
    valid = (bytes[at] & 0xC0) == 0x80;
    character = character << 6 | (bytes[at] & 0x3F);
  }
  valid = valid && character >= kLeastOfLength[length] && isCharacter(character);
  bytes.remove_prefix(valid ? length : 1);
  if (valid) return character;
  return lead < 0x80 ? lead : strayBase + lead;
}

std::u32string fromUtf8(std::string_view bytes, char32_t strayBase) {
  std::u32string units;
  while (!bytes.empty()) units += takeUtf8(bytes, strayBase);
  return units;
}

std::u32string fromLatin1(std::string_view bytes) {
  std::u32string units;
  for (const char byte : bytes) units += static_cast<uint8_t>(byte);
  return units;
}

std::u32string fromUtf16(std::string_view bytes, bool bigEndian) {
  if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE")) {
    bigEndian = bytes[0] == '\xFE';
    bytes.remove_prefix(2);
  }
  std::u32string units;
  for (; bytes.size() >= 2; bytes.remove_prefix(2)) {
    const char32_t first = static_cast<uint8_t>(bytes[0]);
    const char32_t second = static_cast<uint8_t>(bytes[1]);
    units.push_back(bigEndian ? first << 8 | second : second << 8 | first);
  }
  return units;
}

/// Stops at the terminator. UTF-16 pairs are joined, and what is no character is replaced.
std::string toUtf8(std::u32string_view units) {
  constexpr std::array<char32_t, 4> kLeadBits{0x00, 0xC0, 0xE0, 0xF0};
  std::string text;
  for (size_t at = 0; at < units.size(); ++at) {
    char32_t character = units[at];
    const char32_t next = at + 1 < units.size() ? units[at + 1] : 0;
    if (character == 0 && next == '~') continue;  // Ogg terminates each of the values that it joins with "~"
    if (character == 0) break;
    if (isHighSurrogate(character) && isLowSurrogate(next)) {
      character = 0x10000 + ((character & 0x3FF) << 10 | (next & 0x3FF));
      ++at;
    }
    if (!isCharacter(character)) character = kReplacement;
    int following = (character >= 0x80) + (character >= 0x800) + (character >= 0x10000);
    text += static_cast<char>(kLeadBits[following] | character >> (6 * following));
    while (following-- > 0) text += static_cast<char>(0x80 | (character >> (6 * following) & 0x3F));
  }
  return text;
}

/// These answers are the stored bytes, although the encoding reported for them is FS_ENCODING_TYPE_WCHAR.
bool isAlwaysNarrow(FileSourceFileFormat format, FileSourceMetaDataType type) {
  return format == FILE_SOURCE_AVI || type == FILE_SOURCE_MD_MUXING_APP || type == FILE_SOURCE_MD_WRITING_APP ||
         type == FILE_SOURCE_MD_MKV_VIDEO_TRACK_STRING;
}

std::u32string fromWide(std::span<const wchar_t> buffer, FileSourceFileFormat format) {
  if (format != FILE_SOURCE_MKV && format != FILE_SOURCE_WEBM) return {buffer.begin(), buffer.end()};
  // Each wide character of a Matroska tag holds one byte of its UTF-8.
  std::string bytes;
  for (const wchar_t unit : buffer) bytes += static_cast<char>(unit);
  return fromUtf8(bytes, kLatin1Base);
}

}  // namespace

std::wstring widenPath(std::string_view path) {
  const std::u32string units = fromUtf8(path, kRawByteBase);
  return {units.begin(), units.end()};
}

std::string decodeTag(std::span<const wchar_t> buffer, FS_TEXT_ENCODING_TYPE encoding, FileSourceFileFormat format,
                      FileSourceMetaDataType type) {
  const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), buffer.size_bytes());
  if (encoding == FS_ENCODING_TYPE_ISO8859_1) return toUtf8(fromLatin1(bytes));
  if (encoding == FS_ENCODING_TYPE_UTF16) return toUtf8(fromUtf16(bytes, /*bigEndian=*/false));
  if (encoding == FS_ENCODING_TYPE_UTF16_BE) return toUtf8(fromUtf16(bytes, /*bigEndian=*/true));
  if (encoding == FS_ENCODING_TYPE_WCHAR && !isAlwaysNarrow(format, type)) return toUtf8(fromWide(buffer, format));
  // What is reported as UTF-8 is often Latin-1, as in ID3v1 and AIFF.
  return toUtf8(fromUtf8(bytes, kLatin1Base));
}
