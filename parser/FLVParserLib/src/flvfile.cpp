/*
 * Answers the client's calls on an FLV clip through the FLVParser it holds. The constructor tries
 * the open at once; if the data has not arrived yet, parseHTTPStream tries again until the open
 * has succeeded or failed. A track's id is its place in the parser's list, which is empty until an
 * open succeeds. Reads and seeks both write the track's record in m_samples, and peekCurSample
 * reports it.
 */
#include "flvfile.h"

#include <numeric>

#include "answers.h"
#include "log.h"
#include "nalunits.h"

namespace sarn {

FLVFile::FLVFile(const OpenRequest& request) : ClipFile(request), m_parser(m_clip, request.bPlayAudio) {
  ParseMetaData();
}

void FLVFile::ParseMetaData() {
  // An underrun leaves the open undecided: m_openEnded stays false, so parseHTTPStream can try
  // again. Any other error ends the open and is told as a corrupt file, lack of memory included.
  const PARSER_ERRORTYPE error = m_parser.StartParsing();
  if (error == PARSER_ErrorDataUnderRun) return;
  m_openEnded = true;
  _success = error == PARSER_ErrorNone;
  _fileErrorCode = _success ? PARSER_ErrorNone : PARSER_ErrorFileCorrupt;
}

bool FLVFile::parseHTTPStream() {
  if (!m_openEnded) ParseMetaData();
  return _success;
}

bool FLVFile::knows(uint32_t trackId) const {
  const bool known = trackId < m_parser.tracks().size();
  SARN_LOG(kLogLow, "FLVFile::MapTrackIdToIndex ret %d for trackid %u", !known, trackId);
  return known;
}

PARSER_ERRORTYPE FLVFile::GetFileFormat(FileSourceFileFormat& format) {
  format = FILE_SOURCE_FLV;
  return PARSER_ErrorNone;
}

uint32_t FLVFile::getTrackWholeIDList(uint32_t* ids) {
  SARN_LOG(kLogMedium, "FLVParser::GetTrackWholeIDList");
  if (ids == nullptr) return 0;
  // No capacity is passed in, so `ids` must have room for one id per track. A clip with audio and
  // video gives 0 and 1.
  const std::span list(ids, m_parser.tracks().size());
  std::iota(list.begin(), list.end(), 0);
  return static_cast<uint32_t>(list.size());
}

uint64_t FLVFile::getMovieDuration() const {
  const uint64_t duration = m_parser.metadata().duration;
  SARN_LOG(kLogMedium, "FLVParser::GetClipDurationInMsec %llu", duration);
  return duration;
}

PARSER_ERRORTYPE FLVFile::getNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size, uint32_t& /*extra*/) {
  if (buf == nullptr || size == nullptr || !knows(trackId)) return PARSER_ErrorInvalidParam;
  SARN_LOG(kLogMedium, "FLVFile::getNextMediaSample for track %u, size %u", trackId, *size);
  SARN_LOG(kLogLow, "GetTrackType for track %u is %d", trackId, track(trackId).tagType);
  // The capacity is taken from *size before the parser overwrites it with the bytes written or
  // needed.
  const auto read = m_parser.GetCurrentSample(trackId, {buf, *size}, *size);
  // An AVC tag whose lengths do not add up gives no error and no bytes. The record of the last
  // sample then stays as it was.
  if (!read || *size == 0) return read.error();
  // Written in place: a whole record put together on the stack and copied would wait there for its parts.
  SampleFields& sample = m_samples[trackId];
  // Worked out before the record is cleared. A time that does not go up keeps the former delta:
  // after samples at 40 and 80 it is 40, and one at 60 leaves it so.
  const uint64_t delta = read->time > sample.sampleTime ? read->time - sample.sampleTime : sample.delta;
  sample = {};
  sample.size = read->payloadSize;
  sample.sampleTime = read->time;
  sample.delta = delta;
  sample.sync = read->sync;
  sample.timeValid = 1;
  SARN_LOG(kLogMedium, "FLVFile::getNextMediaSample Sample# %u TIME %llu                     SampleSize %d TrackId %u",
           sample.sampleNumber, sample.sampleTime, sample.size, trackId);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE FLVFile::peekCurSample(uint32_t trackId, file_sample_info_type* info) {
  if (info == nullptr || !knows(trackId)) return PARSER_ErrorDefault;
  info->assign(m_samples[trackId]);
  return PARSER_ErrorNone;
}

uint64_t FLVFile::resetPlayback(uint64_t timeMs, uint32_t trackId, bool /*toSync*/, bool* failed,
                                uint64_t currentTimeMs, FS_SEEK_MODE /*mode*/) {
  SARN_LOG(kLogHigh, "resetPlayback id %u repos_time %llu currentPosTimeStamp %llu", trackId, timeMs, currentTimeMs);
  if (failed == nullptr) return 0;
  if (!knows(trackId)) return finishSeek(PARSER_ErrorInvalidTrackID, failed);
  SARN_LOG(kLogMedium, "FLVParser::Seek id %u nReposTime %llu nCurrPlayTime %llu", trackId, timeMs, currentTimeMs);
  SARN_LOG(kLogLow, "FLVParser::Seek bForward %d canSyncToNonKeyFrame %d nSyncFramesToSkip %d", currentTimeMs < timeMs,
           0, 0);
  // The current time, the sync flag and the mode have no say here: the parser chooses the
  // direction itself.
  const auto reached = m_parser.Seek(trackId, timeMs);
  if (reached) {
    SARN_LOG(kLogHigh, "Seek Succeed, new TS %llu", *reached);
    SampleFields& sample = m_samples[trackId];
    // The next delta is counted from the time reached. The old delta is carried over for a first
    // sample at that very time.
    sample = {.sampleTime = *reached, .delta = sample.delta, .sync = 1, .timeValid = 1};
  }
  return finishSeek(reached, failed);
}

uint8_t FLVFile::getTrackOTIType(uint32_t trackId) {
  constexpr uint8_t kCodecFlashAdpcm = 120;
  SARN_LOG(kLogLow, "GetTrackCodecType for track %u is %d", trackId, track(trackId).codec);
  switch (track(trackId).codec) {
    case flv::FLV_CODEC_ADPCM: return kCodecFlashAdpcm;
    case flv::FLV_CODEC_MP3: return kCodecMP3;
    case flv::FLV_CODEC_AAC: return kCodecAAC;
    case flv::FLV_CODEC_AVC: return kCodecH264;
    default: return kCodecNone;
  }
}

int32_t FLVFile::getTrackMaxBufferSizeDB(uint32_t trackId) {
  constexpr uint64_t kAudioSize = 128000;
  const flv::_flv_metadata_t& values = m_parser.metadata();
  // Three quarters of a byte per pixel is half of a raw 4:2:0 picture: 320 by 240 gives 57600
  // bytes. A width of 0 takes the default size.
  const uint64_t pixels = values.width != 0 ? values.width * values.height : flv::kDefaultWidth * flv::kDefaultHeight;
  // The picture's size is a claim of the metadata, and no tag is larger than the clip.
  const uint64_t estimate =
      track(trackId).tagType == flv::kVideoTag ? std::min(pixels * 3 / 4, m_clip.largestReadable()) : kAudioSize;
  const auto size = saturate<int32_t>(knows(trackId) ? estimate : 0);
  SARN_LOG(kLogMedium, "FLVParser::GetTrackBufferSize for track %u returns %u", trackId, size);
  return size;
}

uint32_t FLVFile::getTrackAudioSamplingFreq(uint32_t trackId) {
  SARN_LOG(kLogHigh, "GetAudioSamplingFrequency");
  return track(trackId).samplingRate;
}

PARSER_ERRORTYPE FLVFile::getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) {
  SARN_LOG(kLogLow, "GetCodecHeaderSize");
  if (size == nullptr) return PARSER_ErrorDefault;
  const flv::Track& entry = track(trackId);
  // Called with an empty span it just counts, so the length is known before the client's buffer is
  // filled. AVC parameter sets go out with start codes, other configurations as they are stored.
  const auto write = [&](MutableByteSpan to) {
    ByteWriter out(to);
    if (entry.codec == flv::FLV_CODEC_AVC) {
      ParameterSetReader::ofAvcC(entry.configuration.span()).writeWithStartCodes(out);
    } else {
      out.bytes(entry.configuration.span());
    }
    return out.size();
  };
  const size_t length = write({});
  SARN_LOG(kLogMedium, "GetCodecHeaderSize for track %u is %llu", trackId, length);
  if (buf != nullptr) SARN_LOG(kLogLow, "GetCodecHeader for trackId %u", trackId);
  return answerWith(length, buf, size, write);
}

}  // namespace sarn
