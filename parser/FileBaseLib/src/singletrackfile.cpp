#include "singletrackfile.h"

#include <algorithm>

namespace sarn {

void SingleTrackFile::open() {
  m_headerError = m_clip.isOpen() ? parseHeader() : PARSER_ErrorReadFail;
  _success = m_headerError == PARSER_ErrorNone;
  _fileErrorCode = _success ? PARSER_ErrorNone : PARSER_ErrorDefault;
  if (!_success) m_track = {};
}

// A refused header counts as finished too: the open then finds no track, and fails.
bool SingleTrackFile::parseHTTPStream() {
  if (isShortOfData()) open();
  return !isShortOfData();
}

PARSER_ERRORTYPE SingleTrackFile::getNextMediaSample(uint32_t /*trackId*/, uint8_t* buf, uint32_t* size,
                                                     uint32_t& /*extra*/) {
  if (buf == nullptr || size == nullptr || !_success) return PARSER_ErrorInvalidParam;
  const PARSER_ERRORTYPE error = readSample({buf, *size}, *size);
  if (error != PARSER_ErrorNone && error != PARSER_ErrorInsufficientBufSize) *size = 0;
  return error;
}

PARSER_ERRORTYPE SingleTrackFile::peekCurSample(uint32_t /*trackId*/, file_sample_info_type* info) {
  if (info == nullptr) return PARSER_ErrorInvalidParam;
  info->assign(m_sample);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE SingleTrackFile::describeCurrentSample(uint32_t trackId, file_sample_info_type& info,
                                                        uint32_t& timescale, uint64_t& time) {
  info.assign(m_sample);
  timescale = m_timescale;
  time = getMediaTimestampForCurrentSample(trackId);
  return PARSER_ErrorNone;
}

uint64_t SingleTrackFile::resetPlayback(uint64_t timeMs, uint32_t /*trackId*/, bool /*toSync*/, bool* failed,
                                        uint64_t currentTimeMs, FS_SEEK_MODE /*mode*/) {
  return finishSeek(_success ? seekTo(timeMs, currentTimeMs) : PARSER_ErrorSeekFail, failed);
}

PARSER_ERRORTYPE SingleTrackFile::GetFileFormat(FileSourceFileFormat& format) {
  format = m_format;
  return PARSER_ErrorNone;
}

int32_t SingleTrackFile::getTrackMaxBufferSizeDB(uint32_t /*trackId*/) {
  const uint64_t claimed = std::min(m_track.claimedBufferSize, m_clip.largestReadable());
  return saturate<int32_t>(std::max<uint64_t>(m_track.maxBufferSize, claimed));
}

uint32_t SingleTrackFile::getTrackWholeIDList(uint32_t* ids) {
  if (ids == nullptr || !_success) return 0;
  *ids = kTrackId;
  return 1;
}

}  // namespace sarn
