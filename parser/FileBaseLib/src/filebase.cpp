/*
 * Supplies the behaviour that file formats share or fall back on: answers for features a format
 * lacks, positioned reads, and the reporting of seeks. A seek ends in finishSeek, which sets the
 * caller's flag and _fileErrorCode together.
 */
#include "filebase.h"

#include "log.h"

namespace sarn {

uint64_t FileBase::skipNSyncSamples(int /*count*/, uint32_t /*trackId*/, bool* failed, uint64_t /*currentTimeMs*/) {
  // Without support for skipping, this is reported like any other failed seek, through the flag
  // and the stored error.
  return finishSeek(PARSER_ErrorSeekFail, failed);
}

PARSER_ERRORTYPE FileBase::describeCurrentSample(uint32_t trackId, file_sample_info_type& info, uint32_t& timescale,
                                                 uint64_t& time) {
  // Peeking comes first, so that on an error the timescale and time are left as they were.
  if (const PARSER_ERRORTYPE error = peekCurSample(trackId, &info); error != PARSER_ErrorNone) return error;
  timescale = getTrackMediaTimescale(trackId);
  time = getMediaTimestampForCurrentSample(trackId);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE FileBase::getTrackCSD(uint32_t trackId, uint8_t* buf, uint32_t* size, FS_FORMAT_DATA_TYPE kind) {
  // Only the raw form is known here; a request for a single Vorbis packet, for example, is turned
  // down.
  return kind == FS_FORMAT_DATA_RAW ? getTrackDecoderSpecificInfoContent(trackId, buf, size) : PARSER_ErrorNotSupported;
}

PARSER_ERRORTYPE FileBase::GetDRMType(FileSourceDrmType& type) {
  type = FILE_SOURCE_NO_DRM;
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE FileBase::GetNumberOfDRMSupported(uint32_t* count) {
  if (count != nullptr) *count = 0;
  return PARSER_ErrorNone;
}

uint32_t FileBase::readFile(_OSCL_FILE* file, uint8_t* buf, uint64_t offset, uint32_t length, eDataReadStatus* status,
                            bool abort) {
  eDataReadStatus unwanted{};
  // The status is optional, so a local stands in when the caller passes none.
  eDataReadStatus& outcome = status != nullptr ? *status : unwanted;
  outcome = READ_FAILURE;
  if (file == nullptr || abort) {
    SARN_LOG(kLogMedium, "NULL File Pointer/User Aborted");
    return 0;
  }
  if (file->pFileReader == nullptr) return OSCL_FileSeekRead(buf, 1, length, file, offset, SARN_FILE_START);
  return static_cast<uint32_t>(readPortAt(*file->pFileReader, offset, {buf, length}, outcome));
}

uint64_t FileBase::finishSeek(const Result<uint64_t>& reached, bool* failed) {
  if (failed != nullptr) *failed = !reached;
  const PARSER_ERRORTYPE error = reached.error();
  // What went wrong at the moment is told as it is: the source fails the seek for it rather than take the track for
  // one that ends before the target.
  const bool kept = reached || isTransient(error) || error == PARSER_ErrorSeekUnderRunInFragment;
  _fileErrorCode = kept ? error : PARSER_ErrorSeekFail;
  // 0 is also a valid position, so callers must tell failure by the flag or the stored error.
  return reached ? *reached : 0;
}

}  // namespace sarn
