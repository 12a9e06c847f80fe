// The queries on the clip as a whole: format, duration, metadata, errors and protection.
#include <algorithm>

#include "filesourcehelper.h"
#include "trackinfo.h"

namespace sarn {
namespace {

struct TextGetter {
  FileSourceMetaDataType type;
  FILESOURCE_STRING (FileBase::*get)() const;
};

constexpr auto kTextGetters = std::to_array<TextGetter>({
    {FILE_SOURCE_MD_TITLE, &FileBase::getTitle},
    {FILE_SOURCE_MD_AUTHOR, &FileBase::getAuthor},
    {FILE_SOURCE_MD_DESCRIPTION, &FileBase::getDescription},
    {FILE_SOURCE_MD_RATING, &FileBase::getRating},
    {FILE_SOURCE_MD_COPYRIGHT, &FileBase::getCopyright},
    {FILE_SOURCE_MD_VERSION, &FileBase::getVersion},
    {FILE_SOURCE_MD_CREATION_DATE, &FileBase::getCreationDate},
    {FILE_SOURCE_MD_PERFORMANCE, &FileBase::getPerf},
    {FILE_SOURCE_MD_GENRE, &FileBase::getGenre},
    {FILE_SOURCE_MD_CLASSIFICATION, &FileBase::getClsf},
    {FILE_SOURCE_MD_KEYWORD, &FileBase::getKywd},
    {FILE_SOURCE_MD_LOCATION, &FileBase::getLoci},
    {FILE_SOURCE_MD_YEAR, &FileBase::getYear},
});

// Here `size` counts characters.
FileSourceStatus answerFromTextGetter(const FileBase& instance, FileSourceMetaDataType type, wchar_t* buf,
                                      uint32_t& size) {
  if (!instance._success) return FILE_SOURCE_DATA_NOTAVAILABLE;
  const auto* getter = std::ranges::find(kTextGetters, type, &TextGetter::type);
  const FILESOURCE_STRING text = getter != kTextGetters.end() ? (instance.*getter->get)() : FILESOURCE_STRING();
  const auto length = static_cast<uint32_t>(text.size());
  if (buf == nullptr || size < length) {
    size = length + 1;
  } else {
    std::copy_n(static_cast<const wchar_t*>(text), std::min(size, length + 1), buf);
  }
  return FILE_SOURCE_SUCCESS;
}

}  // namespace

FileSourceStatus FileSourceHelper::GetFileFormat(FileSourceFileFormat& format) {
  const HeldInstance first = holdFirst({kAudio, kVideo, kText, kImage, kMeta});
  return statusOf(isReady() && first && first->GetFileFormat(format) == PARSER_ErrorNone);
}

uint64_t FileSourceHelper::GetClipDuration() {
  if (!isReady()) return 0;
  uint64_t longest = 0;
  for (const FileSourceMjMediaType type : kMediaTypes) {
    const HeldInstance instance = hold(type);
    const uint64_t duration =
        instance ? toMicroseconds(instance->getMovieDuration(), instance->getMovieTimescale()) : 0;
    if (duration <= INT64_MAX) longest = std::max(longest, duration);
  }
  return longest;
}

FileSourceStatus FileSourceHelper::GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type,
                                                   FS_TEXT_ENCODING_TYPE* encoding) {
  const HeldInstance instance = holdFirst({kVideo, kAudio, kText});
  if (!isReady() || !instance || size == nullptr) return FILE_SOURCE_INVALID;
  const bool albumArt = type == FILE_SOURCE_MD_ALBUM_ART;
  const PARSER_ERRORTYPE error =
      albumArt ? instance->getAlbumArt(buf, size) : instance->GetClipMetaData(buf, size, type);
  if (!albumArt && buf != nullptr && encoding != nullptr) {
    *encoding = instance->GetMetaDataEncodingType();
    if (*encoding == FS_ENCODING_TYPE_UNKNOWN) *encoding = FS_ENCODING_TYPE_WCHAR;
  }
  return error == PARSER_ErrorNotSupported ? answerFromTextGetter(*instance, type, buf, *size) : statusOf(error);
}

FileSourceParserError FileSourceHelper::GetFileError() {
  const HeldInstance instance = holdFirst({kVideo, kAudio, kText});
  switch (instance ? instance->_fileErrorCode : PARSER_ErrorDefault) {
    case PARSER_ErrorNone: return FILE_SOURCE_PARSER_OK;
    case PARSER_ErrorDefault: return FILE_SOURCE_PARSER_UNKNOWN_ERROR;
    case PARSER_ErrorZeroTracks: return FILE_SOURCE_PARSER_NO_TRACKS;
    case PARSER_ErrorReserved13: return FILE_SOURCE_PARSER_RESERVED_4;
    case PARSER_ErrorReserved10: return FILE_SOURCE_PARSER_RESERVED_5;
    case PARSER_ErrorReserved11: return FILE_SOURCE_PARSER_RESERVED_6;
    case PARSER_ErrorReserved12: return FILE_SOURCE_PARSER_RESERVED_7;
    case PARSER_ErrorDecryptFail: return FILE_SOURCE_PARSER_DECRYPT_FAIL;
    default: return FILE_SOURCE_PARSER_ERROR;
  }
}

FileSourceMjMediaType FileSourceHelper::firstProtectedType() {
  for (const FileSourceMjMediaType type : {kAudio, kVideo, kText}) {
    const HeldInstance instance = hold(type);
    if (instance && instance->IsDRMProtection()) return type;
  }
  return kUnlisted;
}

bool FileSourceHelper::IsDRMProtection() {
  if (!isReady()) return false;
  const FileSourceMjMediaType type = firstProtectedType();
  return type == kAudio || type == kVideo;
}

FileSourceStatus FileSourceHelper::GetDRMType(FileSourceDrmType& type) {
  if (!isReady()) return FILE_SOURCE_FAIL;
  const HeldInstance instance = hold(firstProtectedType());
  if (!instance) return FILE_SOURCE_SUCCESS;
  type = FILE_SOURCE_DRM_UNKNOWN;
  return statusOf(instance->GetDRMType(type));
}

FileSourceStatus FileSourceHelper::GetJanusDRMInfo(void* data, uint32_t* size) {
  if (!isReady() || size == nullptr) return FILE_SOURCE_FAIL;
  const HeldInstance instance = hold(firstProtectedType());
  return instance ? instance->GetJanusDRMInfo(data, size) : FILE_SOURCE_FAIL;
}

FileSourceStatus FileSourceHelper::GetClipPSSHData(uint8_t* data, uint32_t* size) {
  const HeldInstance instance = holdFirst({kVideo, kAudio, kText});
  if (!instance || size == nullptr) return FILE_SOURCE_INVALID;
  return statusOf(instance->GetClipPSSHData(data, size));
}

bool FileSourceHelper::RegisterDRMDecryptMethod(FileSourceDecryptMethod decrypt, void* userData) {
  bool taken = false;
  for (const FileSourceMjMediaType type : {kVideo, kAudio}) {
    if (const HeldInstance instance = hold(type)) taken = instance->RegisterDRMDecryptMethod(decrypt, userData);
  }
  return taken;
}

}  // namespace sarn
