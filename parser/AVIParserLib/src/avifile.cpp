// The open, samples and seeks.
#include "avifile.h"

#include <algorithm>

#include "log.h"
#include "pcm.h"

namespace sarn {
namespace {

// Video wins when both are asked for; subtitles are what is left when neither is.
avi::cType playedType(const OpenRequest& request) {
  if (request.bPlayVideo) return avi::AVI_CHUNK_VIDEO;
  return request.bPlayAudio ? avi::AVI_CHUNK_AUDIO : avi::AVI_CHUNK_SUBTITLE;
}

// Whether the first picture of an MPEG-4 frame is an I-VOP (ISO/IEC 14496-2, 6.3.5).
bool beginsWithIntraVop(ByteSpan frame) {
  constexpr size_t kPrefixSize = 3;
  constexpr uint8_t kVopStart = 0xB6;
  SARN_LOG(kLogLow, "AVIFile::whichVop");
  // Other start codes may stand ahead of the picture, so the search goes on until the first VOP,
  // and that one alone decides.
  for (size_t at = findStartCode(frame); at != kNotFound; at = findStartCode(frame, at + kPrefixSize)) {
    ByteReader in(frame, at + kPrefixSize);
    // The top two bits behind the code are the coding type, 0 for an I-VOP: 0x10 >> 6 gives 0,
    // 0x50 >> 6 gives 1. ok() is asked after the read, so a frame that ends right at the code does
    // not count as intra.
    if (in.u8() == kVopStart) return in.u8() >> 6 == 0 && in.ok();
  }
  return false;
}

// A VC-1 stream repeats its sequence header or an entry point wherever decoding can start (SMPTE 421M, annex E).
bool beginsVc1Sequence(ByteSpan frame) {
  constexpr size_t kPrefixSize = 3;
  constexpr uint8_t kSequenceHeader = 0x0F;
  constexpr uint8_t kEntryPoint = 0x0E;
  for (size_t at = findStartCode(frame); at != kNotFound; at = findStartCode(frame, at + kPrefixSize)) {
    const uint8_t code = ByteReader(frame, at + kPrefixSize).u8();
    if (code == kSequenceHeader || code == kEntryPoint) return true;
  }
  return false;
}

// Where the frame itself tells whether decoding can start at it.
std::optional<bool> startsDecoding(CodecByte codec, ByteSpan frame) {
  switch (codec) {
    // No verdict on the picture counts as no. The default case below is different: it says that
    // the codec's frames are not examined at all.
    case kCodecH264: return firstPictureIsRandomAccess(frame, false).value_or(false);
    case kCodecVC1: return beginsVc1Sequence(frame);
    case kCodecMJPEG: return true;
    default: return std::nullopt;
  }
}

}  // namespace

AVIFile::AVIFile(const OpenRequest& request) : ClipFile(request), m_played(playedType(request)) { ParseMetaData(); }

AVIFile::~AVIFile() { SARN_LOG(kLogMedium, "AVIFile::~AVIFile"); }

// Runs in the constructor, and again from parseHTTPStream while data is short. An underrun leaves
// m_openEnded false, and since StartParsing begins afresh the walk can simply be repeated. Any
// other outcome sets the flag, which ends the attempts.
void AVIFile::ParseMetaData() {
  const bool byPort = m_clip.port() != nullptr;
  const PARSER_ERRORTYPE error = m_parser.StartParsing();
  if (error == PARSER_ErrorDataUnderRun) {
    SARN_LOG(kLogHigh, "AVIFile:ParseMetaData aviParsing failed.. due to underrun retError %d", error);
    SARN_LOG(kLogHigh, "Parser State = Common::PARSER_PAUSE, m_playVideo=%d", m_played == avi::AVI_CHUNK_VIDEO);
    return;
  }
  m_openEnded = true;
  // A clip that comes by a port must also have its "movi" list by now. A local file without one is
  // not turned away here.
  if (error != PARSER_ErrorNone || (byPort && !m_parser.hasMovi())) {
    if (error == PARSER_ErrorNone) SARN_LOG(kLogError, "Can't get meta data size for local");
    SARN_LOG(kLogError, "AVIFile:ParseMetaData aviParing failed..retError %d", error);
    // Only a port's failure is turned into a corrupt file here; for a local file _fileErrorCode
    // keeps the value it had.
    if (byPort) _fileErrorCode = PARSER_ErrorFileCorrupt;
    return;
  }
  if (byPort) {
    SARN_LOG(kLogHigh, "Common::PARSER_READY");
    SARN_LOG(kLogHigh, "Parser State = Common::PARSER_READY, m_playVideo=%d", m_played == avi::AVI_CHUNK_VIDEO);
  }
  _fileErrorCode = PARSER_ErrorNone;
  // A local file opened for video or audio needs a stream of that kind. By port, or for subtitles,
  // the open succeeds without one, so selectedStream() may still be null afterwards.
  _success = byPort || m_played == avi::AVI_CHUNK_SUBTITLE || selectedStream() != nullptr;
}

bool AVIFile::parseHTTPStream() {
  if (!m_openEnded) ParseMetaData();
  return _success;
}

const avi::Stream* AVIFile::selectedStream() const {
  const auto streams = m_parser.streams();
  // Streams stand in the order of their "strl" lists, so of several of the played kind the one
  // with the lowest track id is taken. The pointer leads into the parser's own list and must not
  // be kept across another parse.
  const auto found = std::ranges::find(streams, m_played, &avi::Stream::type);
  return found != streams.end() ? &*found : nullptr;
}

PARSER_ERRORTYPE AVIFile::getNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size, uint32_t& /*extra*/) {
  if (buf == nullptr || size == nullptr) return PARSER_ErrorInvalidParam;
  SARN_LOG(kLogMedium, "AVIFile::GetNextMediaSample");
  // Takes the capacity and leaves 0 in its place, so that the failures below report no bytes. The
  // one exception is a buffer that is too small, where getNextAVIMediaSample writes the size
  // needed.
  const MutableByteSpan out(buf, std::exchange(*size, 0));
  if (trackId >= avi::kMaxReadableTracks) return PARSER_ErrorInvalidTrackID;
  // A number below the limit whose track cannot be read is answered as a track at its end, not as
  // a bad id.
  if (!isReadable(trackId)) {
    SARN_LOG(kLogError, "GetNextSampleInfo AVI_INVALID_USER_DATA");
    return PARSER_ErrorEndOfFile;
  }
  const PARSER_ERRORTYPE error = getNextAVIMediaSample(trackId, out, *size);
  // Cleared only after the call, because noteRefusedChunk looks at it during the call. A failed
  // read clears it as well.
  m_justSought = false;
  if (error == PARSER_ErrorDataUnderRun) {
    SARN_LOG(kLogHigh, "AVIFile::getNextMediaSample underrun");
  } else if (error != PARSER_ErrorNone) {
    SARN_LOG(kLogHigh, "AVIFile::getNextAVIMediaSample encountered error %d..", error);
  }
  return error;
}

// The shared position moves past the sample only once its payload is read and its sync flag is
// known. After an underrun or a refused buffer the same sample is therefore still the next one,
// and the client can ask again.
PARSER_ERRORTYPE AVIFile::getNextAVIMediaSample(uint32_t trackId, MutableByteSpan out, uint32_t& size) {
  const avi::Stream& track = stream(trackId);
  const auto info = m_parser.GetSampleInfo(m_parser.position(), trackId);
  SARN_TRY(info);
  const Chunk& chunk = info->chunk;
  const bool widen = m_widenPcm && track.isEightBitPcm();
  // Each 8-bit sample becomes 16 bits, so a chunk of 1000 bytes needs 2000 in the buffer.
  const uint64_t needed = widen ? 2 * chunk.size : chunk.size;
  if (needed > out.size()) {
    // An error from this check goes out first, so that no size is reported or noted for a chunk
    // that did not pass it.
    SARN_TRY(m_clip.checkHeld(chunk.dataOffset, chunk.size));
    SARN_LOG(kLogError, "Buffer size provided %llu  < the current chunk data size %llu", out.size(), needed);
    noteRefusedChunk(track, chunk.size);
    size = saturate<uint32_t>(needed);
    return PARSER_ErrorInsufficientBufSize;
  }
  // Cut to the exact size, because readPayload fills the whole span and isKeyFrame must not see
  // what lies behind the frame in the client's buffer.
  out = out.first(needed);
  SARN_TRY(readPayload(chunk, widen, out));

  // Must follow readPayload: the frame is examined in the client's buffer.
  const Result<bool> sync = track.type == avi::AVI_CHUNK_VIDEO ? isKeyFrame(trackId, chunk, out) : false;
  SARN_TRY(sync);

  m_parser.pass(m_parser.position(), chunk, trackId);
  // The cast loses nothing, as `needed` is at most out.size(), which came from a uint32_t.
  size = static_cast<uint32_t>(needed);
  // Written in place: a whole record put together on the stack and copied would wait there for its parts.
  SampleFields& sample = m_samples[trackId];
  // Worked out before the record is cleared, or the count would restart at each sample. It stops
  // at UINT32_MAX instead of wrapping to 0.
  const uint32_t number = saturate<uint32_t>(uint64_t{sample.sampleNumber} + 1);
  sample = {};
  sample.sampleNumber = number;
  // This is the size as stored, while `size` is what was delivered: 1000 against 2000 for a
  // widened chunk.
  sample.size = static_cast<uint32_t>(chunk.size);
  sample.sampleTime = info->nTimeStamp;
  sample.delta = info->nDuration;
  sample.sync = *sync;
  sample.timeValid = 1;
  SARN_LOG(kLogLow, "AVIFile::GetNextAVIMediaSample %s nTimeStamp %llu nDuration %llu nSize %u",
           track.type == avi::AVI_CHUNK_AUDIO ? "AUDIO" : "VIDEO", sample.sampleTime, sample.delta, sample.size);
  return PARSER_ErrorNone;
}

// The index marks the key frames once it has come, but for MPEG-4, whose frames are told by their first picture. Until
// then, and in a clip without one, the frame tells where its codec can, as writers mark them in the index, so that a
// download marks the same frames.
Result<bool> AVIFile::isKeyFrame(uint32_t trackId, const Chunk& chunk, ByteSpan frame) {
  const CodecByte codec = stream(trackId).codec;
  if (codec == kCodecMPEG4) return beginsWithIntraVop(frame);
  const auto indexed = m_parser.isIndexedKeyFrame(trackId, chunk);
  SARN_TRY(indexed);
  // The outer level is the error, already dealt with, and the inner one says whether the index has
  // an answer. An index that answers "no" is final; the frame is looked at only without an answer,
  // and a codec that cannot tell gives false.
  return indexed->has_value() ? **indexed : startsDecoding(codec, frame).value_or(false);
}

PARSER_ERRORTYPE AVIFile::readPayload(const Chunk& chunk, bool widen, MutableByteSpan out) {
  // Reads straight into the client's buffer, whose span already has the chunk's length.
  if (!widen) return m_clip.read(chunk.dataOffset, out).error();
  const ClipBytes narrow = m_clip.view(chunk.dataOffset, chunk.size);
  SARN_TRY(narrow);
  ConvertPCMSampleData(narrow.bytes, out, 8, true, false);
  return PARSER_ErrorNone;
}

void AVIFile::noteRefusedChunk(const avi::Stream& track, uint64_t size) {
  const bool audio = track.type == avi::AVI_CHUNK_AUDIO;
  // The first read after a seek does not change the noted size for audio. Otherwise the latest
  // refusal replaces the one before, and getTrackMaxBufferSizeDB answers from it; an odd audio
  // size goes up to the next even one, 1001 to 1002.
  if (audio && m_justSought) return;
  m_refusedChunkSize = saturate<uint32_t>(audio ? roundUp(size, 2) : size);
}

PARSER_ERRORTYPE AVIFile::peekCurSample(uint32_t trackId, file_sample_info_type* info) {
  if (info == nullptr || !isReadable(trackId)) return PARSER_ErrorDefault;
  info->assign(m_samples[trackId]);
  return PARSER_ErrorNone;
}

uint64_t AVIFile::getMediaTimestampForCurrentSample(uint32_t trackId) {
  if (!isReadable(trackId)) return 0;
  SARN_LOG(kLogLow, "AVIFile::getMediaTimestampForCurrentSample %s TS %llu",
           stream(trackId).type == avi::AVI_CHUNK_AUDIO ? "Audio" : "Video", m_samples[trackId].sampleTime);
  return m_samples[trackId].sampleTime;
}

uint64_t AVIFile::resetPlayback(uint64_t timeMs, uint32_t trackId, bool toSync, bool* failed,
                                uint64_t /*currentTimeMs*/, FS_SEEK_MODE /*mode*/) {
  const auto info = isReadable(trackId) ? m_parser.Seek(trackId, timeMs, toSync) : PARSER_ErrorInvalidTrackID;
  if (!info) {
    SARN_LOG(kLogError, "AVIFile::resetPlayback reposition failed for trackid %u repos_time %llu ", trackId, timeMs);
    return finishSeek(info.error(), failed);
  }
  SARN_LOG(kLogHigh, "AVIFile::resetPlayback trackid %u repos_time %llu TS returned %llu", trackId, timeMs,
           info->nTimeStamp);
  // Only these four fields change, so sampleNumber goes on counting across a seek. A failed seek
  // has returned above and leaves the whole record as it was.
  SampleFields& sample = m_samples[trackId];
  sample.sampleTime = info->nTimeStamp;
  sample.size = saturate<uint32_t>(info->chunk.size);
  sample.sync = info->bSync;
  sample.delta = info->nDuration;
  // Holds until the next getNextMediaSample on a readable track, whichever track that is.
  m_justSought = true;
  return finishSeek(info->nTimeStamp, failed);
}

FileSourceStatus AVIFile::SetAudioOutputMode(FileSourceConfigItemEnum item) {
  if (!m_outputModes.set(item)) return FILE_SOURCE_FAIL;
  // The comparison relies on the order of the enum's items, but only the wording of the log
  // depends on it.
  SARN_LOG(kLogHigh, "%sOutputMode %d", item <= FILE_SOURCE_MEDIA_OUTPUT_BYTES_STREAM ? "Audio" : "Header", item);
  return FILE_SOURCE_SUCCESS;
}

FileSourceStatus AVIFile::SetConfiguration(FileSourceConfigItemEnum item) {
  const bool enable = item == FILE_SOURCE_MEDIA_ENABLE_PCM_SAMPLE_UPGRADE;
  if (!enable && item != FILE_SOURCE_MEDIA_DISABLE_PCM_SAMPLE_UPGRADE) return FILE_SOURCE_FAIL;
  SARN_LOG(kLogHigh, "AVIFile::SetConfiguration mode %u", item);
  const avi::Stream* audio = selectedStream();
  // Switching off is refused on the same terms as switching on: the selected stream must be 8-bit
  // PCM by its wave tag and by its codec. A refusal leaves m_widenPcm unchanged.
  if (audio == nullptr || audio->wave.tag != kWavePcm || !audio->isEightBitPcm()) return FILE_SOURCE_FAIL;
  m_widenPcm = enable;
  return FILE_SOURCE_SUCCESS;
}

}  // namespace sarn
