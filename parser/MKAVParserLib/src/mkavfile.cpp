// The open, samples and seeks.
#include "mkavfile.h"

#include <algorithm>

#include "log.h"

namespace sarn {
namespace {

// A later time would overflow in a client that multiplies it by a timescale.
constexpr uint64_t kMaxSampleTime = INT64_MAX / kMicrosecondsPerSecond;

// The offsets cut the data into parts that are clear and encrypted by turns.
bool readPartitions(ByteReader& in, FileSourceEncryptionInfo& info) {
  // A count byte comes first, then that many big-endian 32-bit offsets, which leaves the reader at
  // the data itself. The offsets make one part more than their count: 10 and 50 before 80 bytes of
  // data give 10 clear, 40 encrypted and 30 clear bytes, held in two subsamples.
  const uint32_t count = in.u8();
  ByteReader offsets(in.bytes(count * sizeof(uint32_t)));
  uint32_t start = 0;
  for (uint32_t part = 0; part <= count; ++part) {
    const uint32_t end = part < count ? offsets.be32() : static_cast<uint32_t>(in.remaining());
    // Equal offsets are allowed and give an empty part, but offsets may not go back. The last part
    // ends where the data ends, so this also catches an offset past the end.
    if (end < start) return false;
    FileSourceSubsample& subsample = info.subsamples[part / 2];
    if (part % 2 == 0) {
      // This resets the whole pair, so the range over the full frame that parseEncryptedFrame put
      // in the first one does not survive here.
      subsample = {.clearBytes = end - start, .clearOffset = start};
    } else {
      subsample.encryptedBytes = end - start;
      subsample.encryptedOffset = start;
    }
    start = end;
  }
  info.numSubsamples = static_cast<uint16_t>(count / 2 + 1);
  return true;
}

// Reads what WebM encryption puts in front of each frame, and gives the data behind it.
std::optional<ByteSpan> parseEncryptedFrame(ByteSpan frame, ByteSpan keyId, FileSourceEncryptionInfo& info) {
  constexpr uint8_t kEncrypted = 0x01;
  constexpr uint8_t kPartitioned = 0x02;
  constexpr size_t kStoredIvSize = 8;

  SARN_LOG(kLogMedium, "GetContentEncryptionInfo");
  clearInUse(info);
  info.keyIdSize = static_cast<uint8_t>(copyBytes(keyId, info.keyId));
  copyBytes(keyId, info.sampleKeyId);
  ByteReader in(frame);
  const uint8_t signal = in.u8();
  if ((signal & ~(kEncrypted | kPartitioned)) != 0) return std::nullopt;
  info.numSubsamples = 1;
  // A clear frame in an encrypted track still carries the signal byte, so the data handed back
  // starts behind it.
  if ((signal & kEncrypted) == 0) {
    info.subsamples[0] = {.clearBytes = static_cast<uint32_t>(in.remaining())};
    return in.rest();
  }
  info.isEncrypted = 1;
  info.ivSize = sizeof info.iv;
  copyBytes(in.bytes(kStoredIvSize), info.iv);
  info.subsamples[0] = {.encryptedBytes = static_cast<uint32_t>(in.remaining())};
  if ((signal & kPartitioned) != 0 && !readPartitions(in, info)) return std::nullopt;
  // Short input shows up only here, after all the reads.
  return in.ok() ? std::optional(in.rest()) : std::nullopt;
}

}  // namespace

MKAVFile::MKAVFile(const OpenRequest& request) : ClipFile(request) { ParseMetaData(); }

// The constructor calls this first, and parseHTTPStream calls it again. An under-run leaves
// m_openEnded false so that a later call can go on; any other outcome is final.
void MKAVFile::ParseMetaData() {
  const PARSER_ERRORTYPE error = m_parser.StartParsing();
  if (error == PARSER_ErrorDataUnderRun) return;
  m_openEnded = true;
  if (error != PARSER_ErrorNone) {
    if (m_clip.port() != nullptr) _fileErrorCode = PARSER_ErrorFileCorrupt;
    return;
  }
  SARN_LOG(kLogHigh, "%s MKAVPARSER_READY..", m_clip.port() != nullptr ? "ParseByteStream" : "StartParsing");
  m_protected = std::ranges::any_of(m_parser.tracks(), [this](const mkav::Track& entry) { return isEncrypted(entry); });
  _success = true;
  _fileErrorCode = PARSER_ErrorNone;
}

bool MKAVFile::parseHTTPStream() {
  if (m_openEnded) return true;
  ParseMetaData();
  return _success;
}

PARSER_ERRORTYPE MKAVFile::getNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size, uint32_t& /*extra*/) {
  if (buf == nullptr || size == nullptr) return PARSER_ErrorInvalidParam;
  const auto index = MapTrackIdToIndex(trackId);
  if (!index) return PARSER_ErrorInvalidTrackID;
  mkav::Track& entry = m_parser.tracks()[*index];
  // The capacity has to be taken before GetCurrentSample overwrites *size with the length of the
  // sample.
  const MutableByteSpan out(buf, *size);
  SARN_TRY(m_parser.GetCurrentSample(entry, out, *size));
  if (*size == 0) return PARSER_ErrorNone;

  if (isEncrypted(entry)) {
    // m_encryption holds one frame's details at a time, so peekCurSample needs to know which track
    // they belong to.
    m_encryptionTrack = index;
    const auto data = parseEncryptedFrame(out.first(*size), entry.keyId, m_encryption);
    *size = data ? static_cast<uint32_t>(copyBytes(*data, out)) : 0;
    if (!data) return PARSER_ErrorStreamCorrupt;
  }

  const mkav::_mkav_stream_sample_info_& row = entry.sample;
  const uint64_t time = row.ullTimestamp <= kMaxSampleTime ? row.ullTimestamp : 0;
  SampleFields& sample = m_samples[*index];
  // The right side still reads the former sample. Times of 40000 and then 80000 give a delta of
  // 40000; if the next time is 60000, as with reordered frames, that delta is kept.
  sample = {
      .sampleNumber = row.nSampleCount,
      .size = row.nSize,
      .offset = row.ullOffset,
      .sampleTime = time,
      .delta = time > sample.sampleTime ? time - sample.sampleTime : sample.delta,
      .sync = row.bSync,
      .framesInSample = 1,
      .timeValid = 1,
      .formatSpecificValues = {0, row.ullSamplesToEnd},
  };
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MKAVFile::peekCurSample(uint32_t trackId, file_sample_info_type* info) {
  const auto index = MapTrackIdToIndex(trackId);
  if (info == nullptr || !index) return PARSER_ErrorDefault;
  info->assign(m_samples[*index]);
  if (m_encryptionTrack == index) copyInUse(m_encryption, info->encryptionInfo);
  return PARSER_ErrorNone;
}

uint64_t MKAVFile::getMediaTimestampForCurrentSample(uint32_t trackId) {
  const auto index = MapTrackIdToIndex(trackId);
  return index ? m_samples[*index].sampleTime : 0;
}

uint64_t MKAVFile::resetPlayback(uint64_t timeMs, uint32_t trackId, bool /*toSync*/, bool* failed,
                                 uint64_t currentTimeMs, FS_SEEK_MODE mode) {
  SARN_LOG(kLogHigh, "resetPlayback id %u repos_time %llu currentPosTimeStamp %llu", trackId, timeMs, currentTimeMs);
  // Cleared before anything can fail, so GetStreamParameter cannot report the position of an
  // earlier seek.
  m_lastSeekPosition.reset();
  if (failed == nullptr) return 0;
  const auto index = MapTrackIdToIndex(trackId);
  if (!index) return finishSeek(PARSER_ErrorInvalidTrackID, failed);
  mkav::Track& entry = m_parser.tracks()[*index];
  if (const auto error = m_parser.Seek(entry, timeMs, mode, m_lastSeekPosition); error != PARSER_ErrorNone) {
    SARN_LOG(kLogHigh, "Seek Failed");
    return finishSeek(error, failed);
  }
  SARN_LOG(kLogHigh, "Seek Succeed, new TS %llu", entry.sample.ullTimestamp);
  // With the new time stored here, getMediaTimestampForCurrentSample is right before a sample is
  // read, and the next delta counts from it. Size, offset and delta stay those of the last sample
  // read.
  SampleFields& sample = m_samples[*index];
  sample.sampleNumber = entry.sample.nSampleCount;
  sample.sampleTime = entry.sample.ullTimestamp;
  sample.sync = 1;
  sample.timeValid = 1;
  return finishSeek(sample.sampleTime, failed);
}

}  // namespace sarn
