// Metadata, album art and protection.
#include <algorithm>
#include <cstdio>

#include "answers.h"
#include "asfattributes.h"
#include "asffile.h"
#include "log.h"

namespace sarn {
namespace {

using asf::Attribute;
using asf::AttributeReader;

// In the order of the Content Description Object.
constexpr std::array kDescriptionItems = {FILE_SOURCE_MD_TITLE, FILE_SOURCE_MD_AUTHOR, FILE_SOURCE_MD_COPYRIGHT,
                                          FILE_SOURCE_MD_DESCRIPTION, FILE_SOURCE_MD_RATING};

// Ties an item that clients ask for to the attribute that holds it. The names are compared with
// the low bytes of UTF-16 text, so they have to be plain ASCII. An empty olderName means that
// there is no second name.
struct NamedItem {
  FileSourceMetaDataType type;
  std::string_view name;
  std::string_view olderName;  // serves unless another value follows it
};

// The items of the Content Description Object are not listed here, since GetClipMetaData looks
// them up first. A type in neither table is answered as empty.
constexpr auto kNamedItems = std::to_array<NamedItem>({
    {FILE_SOURCE_MD_GENRE, "WM/Genre"},
    {FILE_SOURCE_MD_ARTIST, "WM/Artist"},
    {FILE_SOURCE_MD_ALBUM, "WM/AlbumTitle"},
    {FILE_SOURCE_MD_YEAR, "WM/Year"},
    {FILE_SOURCE_MD_COMPOSER, "WM/Composer"},
    {FILE_SOURCE_MD_TRACK_NUM, "WM/TrackNumber", "WM/Track"},
    {FILE_SOURCE_MD_ALBUM_ARTIST, "WM/AlbumArtist"},
    {FILE_SOURCE_MD_DISK_NUM, "WM/PartOfSet"},
    {FILE_SOURCE_MD_COMPILATION, "WM/IsCompilation"},
    {FILE_SOURCE_MD_WRITER, "WM/Writer"},
});

// Returns the first attribute called name. A first olderName is only remembered: WM/Track followed
// by WM/TrackNumber gives the latter, two WM/Track give the second, and a single one is returned
// after the loop. The reader is taken by value, so a search does not move the caller's. A list
// that is cut off ends the loop like a complete one.
std::optional<Attribute> findAttribute(AttributeReader attributes, std::string_view name,
                                       std::string_view olderName = {}) {
  std::optional<Attribute> older;
  while (const auto attribute = attributes.next()) {
    const bool isOlder = !olderName.empty() && attribute->holds(olderName);
    if (attribute->holds(name) || (isOlder && older)) return attribute;
    if (isOlder) older = attribute;
  }
  return older;
}

// The whole of the client's buffer is used, so that a text stored without a terminator gets one where there is room.
PARSER_ERRORTYPE answerWithText(ByteSpan text, bool isUtf16, uint64_t needed, wchar_t* buf, uint32_t* size) {
  // Made before answerWith gets the pointer to the size and can change what it points to.
  const MutableByteSpan whole = clientBytes(buf, *size);
  return answerWith(needed, buf, size, [&](MutableByteSpan /*out*/) {
    if (!text.empty()) CharToWideChar(text, whole, isUtf16);
  });
}

PARSER_ERRORTYPE answerWithUtf16(ByteSpan text, wchar_t* buf, uint32_t* size) {
  // Twice the stored bytes, enough for wide characters of four bytes: five UTF-16 units take 10
  // bytes in the clip and ask for 20.
  return answerWithText(text, true, 2 * text.size(), buf, size);
}

// Values that are not text are answered as a decimal number, read little-endian from at most their
// first four bytes. The bytes 05 00 give "5".
PARSER_ERRORTYPE answerWithAttribute(const Attribute& attribute, wchar_t* buf, uint32_t* size) {
  if (attribute.dataType == Attribute::kTextType) return answerWithUtf16(attribute.value, buf, size);
  const ByteSpan word = slice(attribute.value, 0, sizeof(int32_t));
  // The longest number, -2147483648, has eleven characters, and the terminator makes twelve.
  std::array<char, 12> digits{};
  std::snprintf(digits.data(), digits.size(), "%d", static_cast<int32_t>(ByteReader(word).le(word.size())));
  // The size asked for is that of the whole array and does not depend on how many digits the
  // number has.
  return answerWithText(bytesOf(digits.data()), false, digits.size() * sizeof(wchar_t), buf, size);
}

PARSER_ERRORTYPE answerWithCreationDate(uint64_t ticksSince1601, wchar_t* buf, uint32_t* size) {
  constexpr uint32_t kAnswerSize = 1024;
  constexpr uint64_t kTicksUntil1970 = 116'444'736'000'000'000;
  // Comes before the check of the date, so that a client can ask for the size whatever the header
  // holds.
  if (buf == nullptr || *size < kAnswerSize) return answerWithBytes({}, kAnswerSize, buf, size);
  // The subtraction below is unsigned and would wrap for a date before 1970.
  if (ticksSince1601 < kTicksUntil1970) return PARSER_ErrorInvalidParam;
  // From units of 100 ns to milliseconds, which are then split: 15,000,000 units after the start
  // of 1970 are 1500 ms, passed on as 1 second and 500 milliseconds.
  const uint64_t timeMs = (ticksSince1601 - kTicksUntil1970) / asf::kTicksPerMillisecond;
  const auto text = creationDateText(static_cast<int64_t>(timeMs / kMillisecondsPerSecond),
                                     static_cast<uint32_t>(timeMs % kMillisecondsPerSecond));
  SARN_LOG(kLogMedium, "Timestamp value is %s", text.data());
  return answerWithText(bytesOf(text.data()), false, kAnswerSize, buf, size);
}

// Maps the MIME type found in the clip to the one told to the client, which is image/jpg for both
// spellings of JPEG.
struct ImageKind {
  std::string_view storedMimeType;
  std::string_view mimeType;
  FileSourceImageFormat format;
};

constexpr auto kImageKinds = std::to_array<ImageKind>({
    {"image/jpeg", "image/jpg", FILE_SOURCE_IMAGE_JPEG},
    {"image/jpg", "image/jpg", FILE_SOURCE_IMAGE_JPEG},
    {"image/png", "image/png", FILE_SOURCE_IMAGE_PNG},
    {"image/gif", "image/gif", FILE_SOURCE_IMAGE_GIF},
});

// A WM/Picture value is a type, a length, two terminated UTF-16 texts (MIME type and description) and the image.
AlbumArt UpdateAlbumArtFromMetaData(ByteSpan value) {
  constexpr uint32_t kPictureType = 21;
  constexpr size_t kMimeTypeOffset = 5;
  // The shortest JPEG name, image/jpg, takes 20 bytes with its terminator and an empty description
  // takes 2. After the 5 bytes in front, no image can begin before 27.
  constexpr size_t kEarliestJpegOffset = 27;
  constexpr std::array<uint8_t, 2> kJpegStartOfImage = {0xFF, 0xD8};

  AlbumArt art{.pictureType = kPictureType};
  ByteReader in(value, kMimeTypeOffset);
  for (const ImageKind& kind : kImageKinds) {
    // Each comparison reads from a view of its own, so the reader stays at the MIME type for all
    // kinds. No stored name is the beginning of another, so at most one matches.
    if (!asf::wideStartsWith(in.rest(), kind.storedMimeType)) continue;
    art.mimeType = bytesOf(kind.mimeType);
    art.imageFormat = kind.format;
  }
  // A JPEG is found by its start marker and not by counting the texts in front of it.
  if (art.imageFormat == FILE_SOURCE_IMAGE_JPEG) {
    art.image = slice(value, GetNextPattern(value, kJpegStartOfImage, kEarliestJpegOffset));
    return art;
  }
  // Passes the two texts by their terminators, a 16-bit unit at a time because a single zero byte
  // is also half of an ASCII letter. What is left is the image, also when the MIME type is not one
  // of the kinds above.
  for (int terminators = 0; terminators < 2;) terminators += in.le16() == 0 ? 1 : 0;
  art.image = in.rest();
  return art;
}

}  // namespace

// Three sources are tried in turn: the creation date of the file properties, the fixed fields of
// the content description and the named attributes. An item that the clip lacks is a success with
// a size of 0, not an error.
PARSER_ERRORTYPE ASFFile::GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) {
  if (size == nullptr) return PARSER_ErrorInvalidParam;
  if (type == FILE_SOURCE_MD_CREATION_DATE) return answerWithCreationDate(header().u64CreationTime, buf, size);
  // The position in kDescriptionItems is also the index into contentDescription, so the two orders
  // must stay the same.
  if (const auto* item = std::ranges::find(kDescriptionItems, type); item != kDescriptionItems.end()) {
    return answerWithUtf16(m_context.contentDescription[item - kDescriptionItems.begin()], buf, size);
  }
  if (const auto* item = std::ranges::find(kNamedItems, type, &NamedItem::type); item != kNamedItems.end()) {
    const AttributeReader descriptors(m_context.extendedContentDescription, AttributeReader::kDescriptors);
    if (const auto attribute = findAttribute(descriptors, item->name, item->olderName)) {
      return answerWithAttribute(*attribute, buf, size);
    }
  }
  *size = 0;
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE ASFFile::getAlbumArt(wchar_t* buf, uint32_t* size) {
  constexpr std::string_view kName = "WM/Picture";
  constexpr size_t kSizeBeyondValue = 120;
  if (size == nullptr) return PARSER_ErrorInvalidParam;
  // The descriptors are searched first. Their value sizes have 16 bits, so a picture of more than
  // 65,535 bytes can only be in the metadata records, whose sizes have 32.
  auto picture = findAttribute({m_context.extendedContentDescription, AttributeReader::kDescriptors}, kName);
  if (!picture) picture = findAttribute({m_context.metadata, AttributeReader::kMetadataRecords}, kName);
  if (!picture) {
    *size = 0;
    return PARSER_ErrorNone;
  }
  const AlbumArt art = UpdateAlbumArtFromMetaData(picture->value);
  const size_t spare = picture->value.size() + kSizeBeyondValue - sizeof(FileSourceAlbumArtInfo) - art.image.size();
  return answerWithAlbumArt(art, buf, size, static_cast<uint32_t>(spare));
}

bool ASFFile::IsDRMProtection() {
  SARN_LOG(kLogLow, "ASFFile::IsDRMProtection");
  if (m_context.bProtected) SARN_LOG(kLogMedium, "ASFFile::IsDRMProtection is TRUE...");
  return m_context.bProtected;
}

PARSER_ERRORTYPE ASFFile::GetDRMType(FileSourceDrmType& type) {
  SARN_LOG(kLogLow, "ASFFile::GetDRMType");
  type = FILE_SOURCE_NO_DRM;
  if (!IsDRMProtection()) return PARSER_ErrorNone;
  // Protection that is not PlayReady is reported as Janus, and GetJanusDRMInfo makes the same
  // division.
  type = m_context.isPlayReady() ? FILE_SOURCE_PLAYREADY_DRM : FILE_SOURCE_JANUS_DRM;
  SARN_LOG(kLogLow, "ASFFile::GetDRMType FILE_SOURCE_%s_DRM", m_context.isPlayReady() ? "PLAYREADY" : "JANUS");
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE ASFFile::GetNumberOfDRMSupported(uint32_t* count) {
  if (count == nullptr) return PARSER_ErrorInvalidParam;
  *count = m_context.bProtected ? 1 : 0;
  return PARSER_ErrorNone;
}

// Meant to be called twice: without a buffer it tells the size, with one it copies the data.
// Unprotected and PlayReady clips are refused in both cases.
FileSourceStatus ASFFile::GetJanusDRMInfo(void* data, uint32_t* size) {
  SARN_LOG(kLogLow, "ASFFile::GetJanusDRMInfo");
  if (size == nullptr || !m_context.bProtected || m_context.isPlayReady()) return FILE_SOURCE_FAIL;
  const auto cbEnhData = static_cast<uint32_t>(m_context.enhData.size());
  if (data == nullptr) {
    *size = cbEnhData;
    SARN_LOG(kLogMedium, "ASFFile::GetJanusDRMInfo sizeNeeded %u", cbEnhData);
    return FILE_SOURCE_SUCCESS;
  }
  // The copy needs data that exists and fits. Without any, the request for the size still succeeds
  // and answers 0.
  if (cbEnhData == 0 || cbEnhData > *size) {
    SARN_LOG(kLogFatal, "ASFFile::GetJanusDRMInfo failed. nsize %u cbEnhData %u", *size, cbEnhData);
    return FILE_SOURCE_FAIL;
  }
  copyBytes(m_context.enhData, clientBytes(data, *size));
  SARN_LOG(kLogMedium, "ASFFile::GetJanusDRMInfo copied %u to pdata", *size);
  return FILE_SOURCE_SUCCESS;
}

}  // namespace sarn
