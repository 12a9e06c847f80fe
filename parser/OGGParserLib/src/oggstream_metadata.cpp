// The tags and the picture of an Ogg clip.
#include <algorithm>

#include "log.h"
#include "oggstream.h"

namespace sarn {
namespace {

// Pairs each tag type a client can ask for with its comment key. A type not listed here is
// answered with size 0 and no error.
constexpr auto kCommentKeys = std::to_array<CommentKey>({
    {FILE_SOURCE_MD_TITLE, "TITLE"},
    {FILE_SOURCE_MD_DESCRIPTION, "DESCRIPTION"},
    {FILE_SOURCE_MD_COPYRIGHT, "COPYRIGHT"},
    {FILE_SOURCE_MD_VERSION, "VERSION"},
    {FILE_SOURCE_MD_CREATION_DATE, "DATE"},
    {FILE_SOURCE_MD_PERFORMANCE, "PERFORMER"},
    {FILE_SOURCE_MD_GENRE, "GENRE"},
    {FILE_SOURCE_MD_ARTIST, "ARTIST"},
    {FILE_SOURCE_MD_ALBUM, "ALBUM"},
    {FILE_SOURCE_MD_COMPOSER, "COMPOSER"},
    {FILE_SOURCE_MD_TRACK_NUM, "TRACKNUMBER"},
    {FILE_SOURCE_MD_ALBUM_ARTIST, "ALBUMARTIST"},
    {FILE_SOURCE_MD_DISK_NUM, "DISCNUMBER"},
    {FILE_SOURCE_MD_ANDROID_LOOP, "ANDROID_LOOP"},
    {FILE_SOURCE_MD_ANDROID_HAPTIC, "ANDROID_HAPTIC"},
});

constexpr std::string_view kPictureKey = "METADATA_BLOCK_PICTURE";
constexpr size_t kLeastPictureText = 32;

constexpr uint8_t kNoDigit = 0xFF;
// Maps a byte to its 6-bit value, built at compile time. The padding sign has no value here, so it
// must be cut off before a lookup.
constexpr auto kBase64Digits = [] {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<uint8_t, 256> digits{};
  digits.fill(kNoDigit);
  for (size_t i = 0; i < kAlphabet.size(); ++i) digits[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return digits;
}();

// Whatever follows the first padding sign is dropped with it.
ByteSpan withoutPadding(ByteSpan base64) { return slice(base64, 0, findByte(base64, '=')); }

// The length is tested with the padding, the letters without it. decodeBase64 relies on this test,
// as it does not look for kNoDigit itself.
bool isPictureText(ByteSpan text) {
  return text.size() >= kLeastPictureText && text.size() % 4 == 0 &&
         std::ranges::none_of(withoutPadding(text), [](uint8_t letter) { return kBase64Digits[letter] == kNoDigit; });
}

// Slightly more than the decoder fills: 32 letters give 24 bytes, and the room is 28.
uint64_t decodingRoom(ByteSpan base64) { return base64.size() * 3 / 4 + 4; }

// Gives the part of `out` that it filled.
ByteSpan decodeBase64(ByteSpan text, MutableByteSpan out) {
  size_t size = 0;
  uint32_t bits = 0;
  uint32_t bitCount = 0;
  for (const uint8_t letter : withoutPadding(text)) {
    // At most 6 bits are still unwritten here, so keeping 8 loses none. "TWFu" has the values 19,
    // 22, 5 and 46: after the second, 1238 >> 4 gives 0x4D, and the next two letters give 0x61 and
    // 0x6E.
    bits = (bits & 0xFF) << 6 | kBase64Digits[letter];
    bitCount += 6;
    if (bitCount < 8) continue;
    bitCount -= 8;
    out[size++] = static_cast<uint8_t>(bits >> bitCount);
  }
  return out.first(size);
}

}  // namespace

// The text is UTF-8, but its size is reported as if each byte took a wide character.
PARSER_ERRORTYPE OGGStream::GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) {
  if (size == nullptr) return PARSER_ErrorInvalidParam;
  // Stays unknown when only the size is asked for or the call fails; it becomes UTF-8 once text is
  // written.
  m_encoding = FS_ENCODING_TYPE_UNKNOWN;
  const auto* known = std::ranges::find(kCommentKeys, type, &CommentKey::type);
  if (known == kCommentKeys.end()) {
    *size = 0;
    return PARSER_ErrorNone;
  }

  JoinedSize joined;
  // Each value counts one byte beyond its length, and two more are added for the whole. This must
  // be at least what writeJoined puts out.
  m_parser.comments().forEach(known->key, [&](ByteSpan value) { joined.add(value.size() + 1); });
  const uint64_t needed = joined.total() + 2;
  if (buf != nullptr) {
    // The room is compared with the plain count, not with the larger size reported at the end.
    if (*size < needed) return PARSER_ErrorInsufficientBufSize;
    const MutableByteSpan out = clientBytes(buf, *size);
    zeroBytes(out);
    ByteWriter writer(out);
    m_parser.comments().writeJoined(known->key, true, writer);
    m_encoding = FS_ENCODING_TYPE_UTF8;
  }
  *size = joined.total() != 0 ? saturate<uint32_t>(needed * sizeof(wchar_t)) : 0;
  return PARSER_ErrorNone;
}

// The client is asked for room for all pictures, and gets the first.
PARSER_ERRORTYPE OGGStream::getAlbumArt(wchar_t* buf, uint32_t* size) {
  if (size == nullptr) return PARSER_ErrorInvalidParam;
  ByteSpan first;
  JoinedSize joined;
  m_parser.comments().forEach(kPictureKey, [&](ByteSpan text) {
    // Texts that are not well-formed base64 are passed over, and neither count towards the size
    // nor become the first picture.
    if (!isPictureText(text)) return;
    if (first.empty()) first = text;
    joined.add(decodingRoom(text));
  });
  if (first.empty()) {
    *size = 0;
    return PARSER_ErrorInvalidParam;
  }
  SARN_LOG(kLogMedium, "OGGStreamParser::getAlbumArt AlbumArt Available, size %u", saturate<uint32_t>(joined.total()));
  const auto needed = saturate<uint32_t>(joined.total() + FlacPicture::kRecordRoom);
  // Both cases report the size needed, but only a call without a buffer counts as a success.
  if (buf == nullptr || *size < needed) {
    *size = needed;
    return buf == nullptr ? PARSER_ErrorNone : PARSER_ErrorInvalidParam;
  }

  auto block = TrackedBytes::allocateForOverwrite(decodingRoom(first));
  if (!block) return PARSER_ErrorMemAllocFail;
  const FlacPicture picture(decodeBase64(first, block));
  // In a FLAC picture block this type means that the data is a URL instead of an image.
  const bool isLink = matchesAt(picture.mimeType, 0, "-->");
  // No later picture is tried when the first one is refused.
  if (!picture.complete || isLink || picture.mimeType.size() > FlacPicture::kLongestMimeType) {
    return PARSER_ErrorInvalidParam;
  }
  picture.writeTo(clientBytes(buf, *size));
  return PARSER_ErrorNone;
}

}  // namespace sarn
