// The exported class. It has no helper when there was no memory for one, and every call then fails.
#include "sarnparser/filesource.h"

#include "filesourcehelper.h"
#include "log.h"
#include "signatures.h"

using namespace sarn;

FileSource::FileSource(FileSourceCallback callback, void* userData, bool bAsync)
    : m_pHelper(makeTracked<FileSourceHelper>(Here(), callback, userData, bAsync).release()) {
  SARN_LOG(kLogLow, "FileSource::FileSource 0x%p", static_cast<void*>(this));
  SARN_Debug_Initialize_Ex();
}

FileSource::~FileSource() {
  SARN_LOG(kLogLow, "FileSource::~FileSource ");
  if (m_pHelper != nullptr) TrackedDeleter()(m_pHelper);
  SARN_Debug_Deinitialize();
}

FileSourceStatus FileSource::CheckFileFormat(FileSourceFileFormat format, unsigned char* buf, unsigned int* size) {
  if (buf == nullptr || size == nullptr) return FILE_SOURCE_INVALID;
  if (*size >= kSniffSize) return checkFormat(format, {buf, *size});
  *size = kSniffSize;
  return FILE_SOURCE_DATA_NOTAVAILABLE;
}

int FileSource::OpenFile(const wchar_t* audioName, const wchar_t* videoName, const wchar_t* textName,
                         FileSourceFileFormat format, bool bRequireCodecInfo) {
  SARN_LOG(kLogHigh, "FileSource::OpenFile wchar_t");
  if (m_pHelper == nullptr) return FILE_SOURCE_NOTAVAILABLE;
  const int status = m_pHelper->OpenFile(audioName, videoName, textName, format, bRequireCodecInfo);
  SARN_LOG(kLogHigh, "FileSource::OpenFile wchar_t status %d", status);
  return status;
}

int FileSource::OpenFile(video::iStreamPort* port, FileSourceFileFormat format, bool bRequireCodecInfo) {
  SARN_LOG(kLogHigh, "FileSource::OpenFile iStreamPort");
  if (m_pHelper == nullptr) return FILE_SOURCE_NOTAVAILABLE;
  const int status = m_pHelper->OpenFile(port, format, bRequireCodecInfo);
  SARN_LOG(kLogHigh, "FileSource::OpenFile iStreamPort status %d", status);
  return status;
}

FileSourceStatus FileSource::CloseFile() {
  SARN_LOG(kLogHigh, "FileSource::CloseFile");
  return m_pHelper != nullptr ? m_pHelper->CloseFile() : FILE_SOURCE_FAIL;
}

FileSourceStatus FileSource::SeekAbsolutePosition(int64_t timeMs, bool bSeekToSync, int64_t currentPlaybackTimeMs,
                                                  FS_SEEK_MODE mode) {
  return SeekAbsolutePosition(-1, timeMs, bSeekToSync, currentPlaybackTimeMs, mode);
}

FileSourceStatus FileSource::SeekAbsolutePosition(int64_t trackId, int64_t timeMs, bool bSeekToSync,
                                                  int64_t currentPlaybackTimeMs, FS_SEEK_MODE mode) {
  SeekRequest request{.timeMs = static_cast<uint64_t>(timeMs), .toSync = bSeekToSync, .mode = mode};
  if (currentPlaybackTimeMs != -1) request.currentTimeMs = saturate<uint64_t>(currentPlaybackTimeMs);
  if (trackId != -1) request.onlyTrackId = trackId;
  return m_pHelper != nullptr ? m_pHelper->requestSeek(request) : FILE_SOURCE_FAIL;
}

FileSourceStatus FileSource::SeekRelativeSyncPoint(uint64_t currentPlaybackTimeMs, int numSync) {
  const SeekRequest request{.kind = SeekRequest::kRelative, .numSync = numSync, .currentTimeMs = currentPlaybackTimeMs};
  return m_pHelper != nullptr ? m_pHelper->requestSeek(request) : FILE_SOURCE_FAIL;
}

FileSourceStatus FileSource::GetFileFormat(FileSourceFileFormat& format) {
  format = FILE_SOURCE_UNKNOWN;
  return m_pHelper != nullptr ? m_pHelper->GetFileFormat(format) : FILE_SOURCE_FAIL;
}

FileSourceStatus FileSource::GetDRMType(FileSourceDrmType& type) {
  type = FILE_SOURCE_NO_DRM;
  return m_pHelper != nullptr ? m_pHelper->GetDRMType(type) : FILE_SOURCE_FAIL;
}

FileSourceStatus FileSource::GetProtectionSystemSpecificInfo(uint32_t trackId,
                                                             FS_PROTECTION_SYSTEM_SPECIFIC_INFOTYPE* infos) {
  return GetStreamParameter(trackId, FS_IndexParamOtherPSSHInfo, infos);
}

FileSourceStatus FileSource::GetProtectionSystemSpecificData(uint32_t trackId,
                                                             FS_PROTECTION_SYSTEM_SPECIFIC_DATATYPE* request) {
  return GetStreamParameter(trackId, FS_IndexParamOtherPSSHData, request);
}

FileSourceStatus FileSource::GetBufferedDuration(uint32_t trackId, uint64_t* durationMs) {
  return GetBufferedDuration(trackId, -1, durationMs);
}

uint64_t FileSource::GetLastRetrievedSampleOffset(uint32_t trackId, bool* pbError) {
  return m_pHelper != nullptr && pbError != nullptr ? m_pHelper->GetLastRetrievedSampleOffset(trackId, *pbError) : 0;
}

uint32_t FileSource::GetWholeTracksIDList(FileSourceTrackIdInfoType* list) {
  return m_pHelper != nullptr ? m_pHelper->GetWholeTracksIDList(list) : 0;
}

FileSourceStatus FileSource::GetMimeType(uint32_t trackId, FileSourceMjMediaType& majorType,
                                         FileSourceMnMediaType& minorType) {
  return m_pHelper != nullptr ? m_pHelper->GetMimeType(trackId, majorType, minorType) : FILE_SOURCE_FAIL;
}

FileSourceStatus FileSource::GetMediaTrackInfo(uint32_t trackId, MediaTrackInfo* info) {
  return m_pHelper != nullptr ? m_pHelper->GetMediaTrackInfo(trackId, info) : FILE_SOURCE_FAIL;
}

FileSourceStatus FileSource::SetMediaTrackInfo(MediaTrackInfo info) {
  return m_pHelper != nullptr ? m_pHelper->SetMediaTrackInfo(info) : FILE_SOURCE_FAIL;
}

FileSourceStatus FileSource::SetSelectedTrackID(uint32_t trackId) {
  return m_pHelper != nullptr ? m_pHelper->SetSelectedTrackID(trackId) : FILE_SOURCE_FAIL;
}

uint64_t FileSource::GetTrackMediaDuration(uint32_t trackId) {
  return m_pHelper != nullptr ? m_pHelper->GetTrackMediaDuration(trackId) : 0;
}

uint32_t FileSource::GetTrackMaxFrameBufferSize(uint32_t trackId) {
  return m_pHelper != nullptr ? m_pHelper->GetTrackMaxFrameBufferSize(trackId) : 0;
}

uint32_t FileSource::GetNumberOfViews(uint32_t trackId) {
  return m_pHelper != nullptr ? m_pHelper->GetNumberOfViews(trackId) : 0;
}

FileSourceStatus FileSource::GetFormatBlock(uint32_t trackId, uint8_t* buf, uint32_t* size, bool bRawCodecData,
                                            FS_FORMAT_DATA_TYPE type) {
  return m_pHelper != nullptr ? m_pHelper->GetFormatBlock(trackId, buf, size, bRawCodecData, type) : FILE_SOURCE_FAIL;
}

bool FileSource::GetWMACodecData(uint32_t trackId, wma_codec_data* data) {
  return m_pHelper != nullptr && m_pHelper->GetWMACodecData(trackId, data);
}

bool FileSource::GetWavCodecData(uint32_t trackId, wav_format_data* data) {
  return m_pHelper != nullptr && m_pHelper->GetWavCodecData(trackId, data);
}

bool FileSource::GetAACCodecData(uint32_t trackId, aac_codec_data* data) {
  return m_pHelper != nullptr && m_pHelper->GetAACCodecData(trackId, data);
}

bool FileSource::GetFlacCodecData(uint32_t trackId, flac_format_data* data) {
  return m_pHelper != nullptr && m_pHelper->GetFlacCodecData(trackId, data);
}

FileSourceStatus FileSource::GetConfiguration(uint32_t trackId, FileSourceConfigItem* item,
                                              FileSourceConfigItemEnum kind) {
  return m_pHelper != nullptr ? m_pHelper->GetConfiguration(trackId, item, kind) : FILE_SOURCE_FAIL;
}

FileSourceStatus FileSource::SetConfiguration(uint32_t trackId, FileSourceConfigItem* item,
                                              FileSourceConfigItemEnum kind) {
  return m_pHelper != nullptr ? m_pHelper->SetConfiguration(trackId, item, kind) : FILE_SOURCE_FAIL;
}

FileSourceStatus FileSource::GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) {
  return m_pHelper != nullptr ? m_pHelper->GetStreamParameter(trackId, paramIndex, param) : FILE_SOURCE_FAIL;
}

FileSourceStatus FileSource::SetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) {
  return m_pHelper != nullptr ? m_pHelper->SetStreamParameter(trackId, paramIndex, param) : FILE_SOURCE_FAIL;
}

FileSourceMediaStatus FileSource::GetNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size,
                                                     FileSourceSampleInfo& info) {
  return m_pHelper != nullptr ? m_pHelper->GetNextMediaSample(trackId, buf, size, info) : FILE_SOURCE_DATA_ERROR;
}

uint64_t FileSource::GetMediaCurrentPosition(uint32_t trackId) {
  return m_pHelper != nullptr ? m_pHelper->GetMediaCurrentPosition(trackId) : 0;
}

uint64_t FileSource::GetMediaCurrentPosition() {
  return m_pHelper != nullptr ? m_pHelper->GetMediaCurrentPosition() : 0;
}

FileSourceStatus FileSource::GetBufferedDuration(uint32_t trackId, int64_t bytesOffset, uint64_t* durationMs) {
  return m_pHelper != nullptr ? m_pHelper->GetBufferedDuration(trackId, bytesOffset, durationMs) : FILE_SOURCE_FAIL;
}

bool FileSource::GetOffsetForTime(uint64_t timeMs, uint64_t* offset) {
  return m_pHelper != nullptr && m_pHelper->GetOffsetForTime(timeMs, offset);
}

bool FileSource::IsSeekDenied() { return m_pHelper != nullptr && m_pHelper->IsSeekDenied(); }

uint64_t FileSource::GetClipDuration() { return m_pHelper != nullptr ? m_pHelper->GetClipDuration() : 0; }

FileSourceStatus FileSource::GetClipMetaData(wchar_t* buf, unsigned int* size, FileSourceMetaDataType type,
                                             FS_TEXT_ENCODING_TYPE* encoding) {
  return m_pHelper != nullptr ? m_pHelper->GetClipMetaData(buf, size, type, encoding) : FILE_SOURCE_FAIL;
}

FileSourceParserError FileSource::GetFileError() {
  return m_pHelper != nullptr ? m_pHelper->GetFileError() : FILE_SOURCE_PARSER_UNKNOWN_ERROR;
}

bool FileSource::IsDRMProtection() { return m_pHelper != nullptr && m_pHelper->IsDRMProtection(); }

FileSourceStatus FileSource::GetJanusDRMInfo(void* data, unsigned int* size) {
  return m_pHelper != nullptr ? m_pHelper->GetJanusDRMInfo(data, size) : FILE_SOURCE_FAIL;
}

FileSourceStatus FileSource::GetClipPSSHData(unsigned char* data, unsigned int* size) {
  return m_pHelper != nullptr ? m_pHelper->GetClipPSSHData(data, size) : FILE_SOURCE_FAIL;
}

bool FileSource::RegisterDRMDecryptMethod(FileSourceDecryptMethod decrypt, void* userData) {
  return m_pHelper != nullptr && m_pHelper->RegisterDRMDecryptMethod(decrypt, userData);
}
