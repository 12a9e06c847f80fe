/*
 * Answers a client's questions about the text, dates, position and cover picture that describe a
 * clip. Parsing comes first: parseAtom sorts boxes into three stores, the 'meta' box, one geotag
 * and a table of user-data texts. GetClipMetaData then asks these in a fixed order, and the first
 * that holds the item fills the client's buffer, or tells a size when the buffer is null. The
 * encoding of the answer is left in m_metaDataEncoding, which is reset before each search.
 */
#include "clipmetadata.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "answers.h"
#include "log.h"

namespace sarn {
namespace {

// Eight hexadecimal digits, so one group holds a 32-bit number.
constexpr uint32_t kGaplessFieldSize = 8;

/// Zeroes all of the client's buffer, not only what an answer takes of it.
void clearBuffer(wchar_t* buf, uint32_t size) { zeroBytes(clientBytes(buf, size)); }

bool isGaplessField(FileSourceMetaDataType type) {
  return type == FILE_SOURCE_MD_ENC_DELAY || type == FILE_SOURCE_MD_PADDING_DELAY;
}

/// "iTunSMPB" is groups of hexadecimal digits, each behind a blank: the delay is the second, the padding the third.
ByteSpan gaplessField(FileSourceMetaDataType type, const _Itunes_meta_data_& item) {
  // The first group takes bytes 0 to 8 with its blank, so the digits of the second begin at 10 and
  // those of the third at 19. GetClipMetaData passes over an item for which this comes back empty.
  return ByteReader(item.value(), type == FILE_SOURCE_MD_ENC_DELAY ? 10 : 19).bytes(kGaplessFieldSize);
}

/// The room that a size query asks for: a wide character for each byte of the text, and two more.
uint64_t userDataRoom(DataT item, ByteSpan data) {
  // DATA_ATOM_YRRC has no language code in front, so all of its bytes count: 5 bytes ask for 7
  // wide characters. Data that ends within the language code is counted the same way.
  if (item == DATA_ATOM_YRRC || data.size() <= kLanguageSize) return sizeof(wchar_t) * (data.size() + 2);
  const ByteSpan text = data.subspan(kLanguageSize);
  const bool utf16 = matchesAt(text, 0, "\xFE") || matchesAt(text, 1, "\xFF");
  // The subtraction stops at zero instead of wrapping. Without the UTF-16 mark, a text of 6 bytes
  // counts as 5 characters and asks for 7, while a text of 1 byte has none and asks for no room.
  const uint64_t characters = saturatingSub(text.size(), utf16 ? 4 : 1);
  return characters == 0 ? 0 : sizeof(wchar_t) * (characters + 2);
}

// The codes are the type numbers of an iTunes 'data' atom. A type other than these four is
// reported as unknown and is no error here.
FileSourceImageFormat imageFormatOf(uint8_t dataType) {
  switch (dataType) {
    case 12: return FILE_SOURCE_IMAGE_GIF;
    case 13: return FILE_SOURCE_IMAGE_JPEG;
    case 14: return FILE_SOURCE_IMAGE_PNG;
    case 27: return FILE_SOURCE_IMAGE_BMP;
    default: return FILE_SOURCE_IMAGE_UNKNOWN;
  }
}

// On entry size is the buffer's capacity. It is replaced once the answer has succeeded, so a
// failure leaves the client's value as it was.
PARSER_ERRORTYPE answerWithCover(const _Itunes_meta_data_& cover, wchar_t* buf, uint32_t& size) {
  constexpr uint32_t kFrontCover = 3;
  const AlbumArt art{
      .textEncoding = cover.dataType,
      .imageFormat = imageFormatOf(cover.dataType),
      .pictureType = kFrontCover,
      .description = bytesOfRecord(cover.locale),
      .image = cover.value(),
  };
  // Like every item, the picture is followed by a zero byte, which its size counts.
  uint32_t written = size;
  SARN_TRY(answerWithAlbumArt(art, buf, &written, 1));
  const uint32_t imageSize = saturate<uint32_t>(art.image.size() + 1);
  // The record was built from the picture alone, so its size field is written again with the zero
  // byte counted: a picture of 1000 bytes is told as 1001.
  copyBytes(bytesOfRecord(imageSize), slice(clientBytes(buf, written), offsetof(FileSourceAlbumArtInfo, imageSize)));
  size = written;
  return PARSER_ErrorNone;
}

/// ISO 6709, as the '\251xyz' box of cameras has it: "+59.9100+010.7500/".
std::array<char, 32> positionText(const UdtaStringAtom::Position& place) {
  // Coordinates are fixed-point numbers with 16 fraction bits: 3899392 / 65536 is 59.5, printed as
  // "+59.5000".
  constexpr double kFixedOne = 65536;
  std::array<char, 32> text{};
  // The widths count the sign and pad with zeros, giving two digits before the point for latitude
  // and three for longitude, as ISO 6709 wants: a latitude of -5.25 becomes "-05.2500".
  std::snprintf(text.data(), text.size(), "%+08.4f%+09.4f/", place.latitude / kFixedOne, place.longitude / kFixedOne);
  return text;
}

void logText(ByteSpan text, uint32_t size) {
  // The text need not end in a zero byte, so its length is passed as the precision, which has to
  // be an int.
  SARN_LOG(kLogMedium, "MetaData str is %.*s and MetaData Len %u", saturate<int>(text.size()), textOf(text).data(),
           size);
}

}  // namespace

// A later 'meta' box replaces an earlier one, even if its parsing then fails, whereas the first
// geotag is kept. Box types that nothing here knows are passed over without an error.
PARSER_ERRORTYPE ClipMetaData::parseAtom(ClipReader& clip, const Atom& atom) {
  switch (atom.type) {
    case fourCC("meta"): return m_meta.emplace().parse(clip, atom);
    case fourCC("\251xyz"): return m_geoTag ? PARSER_ErrorNone : parseGeoTag(clip, atom);
    default: break;
  }
  const auto kind = userDataOfBox(atom.type);
  if (!kind) return PARSER_ErrorNone;
  auto box = UdtaStringAtom::parse(clip, atom, *kind);
  // A later box of the same kind replaces the earlier text, and a failed parse leaves that text in
  // place.
  if (box) m_userData[*kind] = std::move(*box);
  return box.error();
}

// The payload is a 16-bit length, a language code and the text. A missing stretch of data is
// reported, but a text that is too short, or no memory for it, costs the clip nothing but its
// geotag.
PARSER_ERRORTYPE ClipMetaData::parseGeoTag(ClipReader& clip, const Atom& atom) {
  constexpr size_t kLeastTextSize = 4;
  // The length and the language code, then the longest text that 16 bits can announce. Bytes of a
  // larger box beyond that are not read.
  constexpr uint64_t kLargestPayload = 4 + UINT16_MAX;
  const ClipBytes payload = clip.view(atom.payloadOffset, std::min(atom.payloadSize, kLargestPayload));
  if (payload.status == PARSER_ErrorDataUnderRun) return payload.status;

  ByteReader in(payload.bytes);
  const uint16_t length = in.be16();
  in.skip(kLanguageSize);
  const ByteSpan text = in.bytes(length);
  // This has to come before text.back(), which is undefined for an empty span.
  if (text.size() < kLeastTextSize) return PARSER_ErrorNone;

  // ISO 6709 ends a position with a solidus, which some cameras leave out.
  const size_t closedSize = text.back() == '/' ? text.size() : text.size() + 1;
  // One byte more than the closed text, for its terminating zero. "+59.9100+010.7500" has 17
  // bytes, so closedSize is 18 and 19 are allocated; with its solidus already there closedSize is
  // 18 as well.
  m_geoTag = TrackedBytes::allocate(closedSize + 1);
  if (!m_geoTag) return PARSER_ErrorNone;
  copyBytes(text, m_geoTag);
  m_geoTag[closedSize - 1] = '/';
  SARN_LOG(kLogMedium, "GEO Tag info is present, Str is %s", textOf(m_geoTag).data());
  return PARSER_ErrorNone;
}

float ClipMetaData::captureFrameRate() const { return m_meta ? m_meta->captureFrameRate() : 0; }

// On entry *size is the capacity of buf in bytes, on return the size of the answer. A position
// from the '\251xyz' box goes before one from DATA_ATOM_LOCI; for other items the iTunes list goes
// before ID3 tags, and these before the user-data boxes.
PARSER_ERRORTYPE ClipMetaData::GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type,
                                               uint64_t creationTime) {
  if (size == nullptr || type == 0) return PARSER_ErrorInvalidParam;
  // Without this, an answer that is not text, or a failure, would leave the encoding of the
  // previous answer standing.
  m_metaDataEncoding = FS_ENCODING_TYPE_UNKNOWN;

  if (type == FILE_SOURCE_MD_CREATION_DATE) return readCreationDate(creationTime, buf, size);
  if (type == FILE_SOURCE_MD_GEOTAG && m_geoTag) return readGeoTag(m_geoTag, buf, size);
  if (const auto& place = m_userData[DATA_ATOM_LOCI].position; type == FILE_SOURCE_MD_GEOTAG && place) {
    const auto text = positionText(*place);
    const ByteSpan position = bytesOf(text.data());
    // The span is widened by one to take in the terminating zero, since readGeoTag expects it
    // counted, as it is in m_geoTag.
    return readGeoTag({position.data(), position.size() + 1}, buf, size);
  }
  if (m_meta) {
    // Once there is a 'meta' box the search for a manufacturer ends here, even when the name is
    // empty.
    if (type == FILE_SOURCE_MD_MANUFACTURER) return readManufacturer(m_meta->manufacturer(), buf, size);
    const _Itunes_meta_data_* item = m_meta->IsMetaDataPresentiniLst(type);
    if (item != nullptr && !(isGaplessField(type) && gaplessField(type, *item).empty())) {
      return ReadMetaDataFromiLst(type, *item, buf, size);
    }
    const PARSER_ERRORTYPE answer = IsMetaDataPresentinID3(m_meta->id3(), type, buf, size);
    // PARSER_ErrorInvalidParam means that the tags lack the item, and the search goes on. Other
    // results, failures included, are final.
    if (answer != PARSER_ErrorInvalidParam) return answer;
  }

  if (const auto item = MapFileSourceEnumtoDataEnum(type)) return ReadMetaDataFromUDTA(*item, buf, size);
  if (const UdtaStringAtom& album = m_userData[DATA_ATOM_ALBM]; type == FILE_SOURCE_MD_TRACK_NUM && album.present) {
    m_metaDataEncoding = FS_ENCODING_TYPE_UTF8;
    // The four bytes of "255" with its zero are the room asked for, whatever the number is.
    return answerWithBytes(album.trackNumber.bytes(), sizeof "255", buf, size);
  }
  return m_meta ? PARSER_ErrorInvalidParam : PARSER_ErrorDefault;
}

PARSER_ERRORTYPE ClipMetaData::answerWithText(ByteSpan text, uint64_t needed, wchar_t* buf, uint32_t* size) {
  // Clearing must come first: it needs the capacity that answerWithBytes may overwrite in *size,
  // and later it would wipe the answer.
  clearBuffer(buf, *size);
  SARN_TRY(answerWithBytes(text, needed, buf, size));
  // A size query leaves the encoding unknown.
  if (buf != nullptr) m_metaDataEncoding = FS_ENCODING_TYPE_UTF8;
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE ClipMetaData::readManufacturer(ByteSpan name, wchar_t* buf, uint32_t* size) {
  if (name.empty()) {
    *size = 0;
    return PARSER_ErrorNone;
  }
  SARN_TRY(answerWithText(name, name.size() + 1, buf, size));
  if (buf != nullptr) SARN_LOG(kLogMedium, "Manufacture info is present, Str is %s", reinterpret_cast<char*>(buf));
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE ClipMetaData::readGeoTag(ByteSpan position, wchar_t* buf, uint32_t* size) {
  // The zero is already part of position, so nothing is added here. A text of 18 characters comes
  // in as 19 bytes and is told as 20.
  SARN_TRY(answerWithText(position, position.size(), buf, size));
  if (buf != nullptr) SARN_LOG(kLogMedium, "GEO Tag info is present, Str is %s", textOf(position).data());
  // Clients are told one byte more than the terminated text takes.
  ++*size;
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE ClipMetaData::readCreationDate(uint64_t creationTime, wchar_t* buf, uint32_t* size) {
  constexpr int64_t kSecondsFrom1904To1970 = 2082844800;
  // Movie times count from 1904 and the text from 1970: 2082931200 becomes 86400, one day into
  // 1970. The conversion to a signed type lets earlier times go negative, and saturation keeps
  // huge ones from wrapping.
  const auto text = creationDateText(saturate<int64_t>(creationTime) - kSecondsFrom1904To1970);
  return answerWithText(bytesOfRecord(text), text.size(), buf, size);
}

PARSER_ERRORTYPE ClipMetaData::ReadMetaDataFromiLst(FileSourceMetaDataType type, const _Itunes_meta_data_& item,
                                                    wchar_t* buf, uint32_t* size) {
  // A size query for a gapless field is answered for the whole value and a terminator, but a
  // filled buffer gets just the digits. For a value of 100 bytes the query tells 101, and the
  // answer writes 8.
  const bool wholeValue = buf == nullptr || !isGaplessField(type);
  const ByteSpan text = wholeValue ? item.value() : gaplessField(type, item);
  uint32_t answered = *size;
  const PARSER_ERRORTYPE result = answerWithText(text, wholeValue ? text.size() + 1 : text.size(), buf, &answered);
  // A buffer that was filled keeps the size that the client gave.
  if (buf == nullptr || result != PARSER_ErrorNone) {
    *size = answered;
  } else {
    logText(text, *size);
  }
  return result;
}

PARSER_ERRORTYPE ClipMetaData::IsMetaDataPresentinID3(const ID3Tags& tags, FileSourceMetaDataType type, wchar_t* buf,
                                                      uint32_t* size) {
  if (tags.id3v2().empty()) return PARSER_ErrorInvalidParam;
  // Tags that lack the item zero the size, which the 3GPP boxes still need as the buffer's capacity.
  uint32_t answered = *size;
  const PARSER_ERRORTYPE result = tags.findMetaData(type, buf, answered, m_metaDataEncoding);
  if (result != PARSER_ErrorInvalidParam) *size = answered;
  return result;
}

PARSER_ERRORTYPE ClipMetaData::ReadMetaDataFromUDTA(DataT item, wchar_t* buf, uint32_t* size) {
  const ByteSpan data = m_userData[item].data;
  // A missing text is a success of size zero, not an error. For a null buffer the answer is the
  // room to provide.
  if (data.empty() || buf == nullptr) {
    *size = data.empty() ? 0 : saturate<uint32_t>(userDataRoom(item, data));
    return PARSER_ErrorNone;
  }
  const ByteSpan text = item == DATA_ATOM_YRRC ? data : slice(data, kLanguageSize);
  // The room demanded counts the language code, which is not copied, and a wide terminator.
  SARN_TRY(answerWithBytes(text, data.size() + sizeof(wchar_t), buf, size));
  // A byte order mark of either order, right behind the language code, tells UTF-16. Without one
  // the text is reported as UTF-8.
  const bool utf16 = matchesAt(text, 0, "\xFF\xFE") || matchesAt(text, 0, "\xFE\xFF");
  m_metaDataEncoding = utf16 ? FS_ENCODING_TYPE_UTF16 : FS_ENCODING_TYPE_UTF8;
  logText(text, *size);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE ClipMetaData::getAlbumArt(wchar_t* buf, uint32_t* size) const {
  if (size == nullptr || !m_meta) return PARSER_ErrorInvalidParam;
  // A null buffer has no capacity, whatever the client passed in.
  if (buf == nullptr) *size = 0;
  const _Itunes_meta_data_* cover = m_meta->IsMetaDataPresentiniLst(FILE_SOURCE_MD_ALBUM_ART);
  // A cover in the iTunes list goes before a picture in the ID3 tags.
  return cover != nullptr ? answerWithCover(*cover, buf, *size) : m_meta->id3().findAlbumArt(buf, *size);
}

}  // namespace sarn
