/*
 * Opens a DTS stream, finds its first frame, and then gives out samples and seeks by searching for
 * sync words. Opening settles where the audio starts and ends, adopts the first frame header that
 * parses, and measures the real pace from the distance to the second frame. Reads go on from
 * m_currentOffset, either as plain runs of bytes or as whole core frames, and finishSample()
 * closes each one. Once a read meets the end, m_endOfStream holds further reads back until a seek
 * succeeds.
 */
#include "dtsfile.h"

#include <algorithm>

#include "chunkwalker.h"
#include "datastream.h"
#include "id3tags.h"
#include "log.h"
#include "samplebytes.h"

namespace sarn {
namespace {

// How far the open looks for the first frame, and from there for the second.
constexpr uint64_t kSearchReach = 65536;
constexpr uint64_t kRiffHeaderSize = 44;
constexpr uint32_t kFrameAlignment = 4;
constexpr uint32_t kByteStreamBufferSize = 65536;

}  // namespace

cDTSFile::cDTSFile(const OpenRequest& request) : ConstantRateFile(request, FILE_SOURCE_DTS, "cDTSFile") {
  SARN_LOG(kLogMedium, "cDTSFile:: DTSFile");
  open();
}

cDTSFile::~cDTSFile() { SARN_LOG(kLogMedium, "cDTSFile::~DTSFile"); }

PARSER_ERRORTYPE cDTSFile::parseHeader() {
  SARN_LOG(kLogMedium, "cDTSFile::ParseDTSHeader");
  // This is only the first guess at the end; readRiffHeader() may lower it, so it must be set
  // before that call.
  m_end = m_clip.size();
  m_track = {.codec = kCodecDTS, .maxBufferSize = kByteStreamBufferSize};
  SARN_TRY(readRiffHeader());
  // A stream may begin with tags, whose bytes are no audio however they look.
  const Result<uint64_t> dataStart = m_riff ? Result<uint64_t>(kRiffHeaderSize) : ID3Tags::skipLeadingTags(m_clip);
  SARN_TRY(dataStart);
  m_dataStart = *dataStart;
  m_audioStart = m_riff ? 0 : m_dataStart;
  SARN_TRY(findFirstFrame());
  // The whole first frame has to be there, because the auxiliary data is searched for from its
  // end.
  const ClipBytes frame = m_clip.view(m_firstFrameOffset, m_params.frameSize);
  SARN_TRY(frame);
  if (frame.bytes.size() > 8) ParseRev2AuxData(frame.bytes, m_sync.littleEndian, m_params);
  SARN_TRY(measurePace());
  // While the duration is 0, seekTo() refuses any time but 0.
  m_track.duration = m_clip.hasKnownSize() ? timeAt(m_end) : 0;
  m_currentOffset = m_firstFrameOffset;
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE cDTSFile::readRiffHeader() {
  constexpr uint64_t kFirstChunk = 12;
  const ClipBytes head = m_clip.viewUpTo(0, kRiffHeaderSize);
  SARN_TRY(head);
  m_riff = matchesAt(head.bytes, 0, "RIFF");
  if (!m_riff) return PARSER_ErrorNone;
  SARN_LOG(kLogMedium, "ParseDTSHeader RIFF chunk found, data chunk starts at %llu", kRiffHeaderSize);

  // In the usual header the data chunk's own header stands at 44 - 8 = 36. If "data" is not found
  // there, the walk starts at the first chunk, behind the 12 bytes of the RIFF header.
  const uint64_t usualPlace = kRiffHeaderSize - kRiffChunks.headerSize();
  ChunkWalker chunks(m_clip, kRiffChunks, matchesAt(head.bytes, usualPlace, "data") ? usualPlace : kFirstChunk,
                     kSearchReach);
  Result<Chunk> chunk = chunks.next();
  while (chunk && chunk->id != fourCC("data")) chunk = chunks.next();
  // Only the end is taken from the chunk, so that chunks behind the audio are not played. Without
  // a data chunk the end stays that of the clip, which is no error.
  if (chunk) m_end = std::min(m_end, chunk->end());
  return isTransient(chunk.error()) ? chunk.error() : PARSER_ErrorNone;
}

// Frames are aligned to words from the data's start.
PARSER_ERRORTYPE cDTSFile::findFirstFrame() {
  const uint64_t lastStart = m_dataStart + kSearchReach - 10;
  uint64_t step = kFrameAlignment;
  for (uint64_t offset = m_dataStart; offset <= lastStart; offset += step) {
    const ClipBytes bytes = m_clip.view(offset, kDtsSyncSize);
    SARN_TRY(bytes);
    const DtsSync* sync = matchDtsSync(bytes.bytes);
    if (sync == nullptr) continue;
    step = sync->bytes.size();
    FileSourceDTSParams params{};
    const PARSER_ERRORTYPE error = parseDtsFrameHeader(m_clip, offset, *sync, params);
    // A transient error must not count as a refusal, or the true first frame would be passed over.
    // Any other error means that the bytes only looked like a sync word, and the search goes on.
    if (isTransient(error)) return error;
    if (error != PARSER_ErrorNone) continue;
    m_sync = *sync;
    m_firstFrameOffset = offset;
    adopt(params);
    return PARSER_ErrorNone;
  }
  return PARSER_ErrorStreamCorrupt;
}

// A core header's bit rate is only nominal: the usual 1509 kbit/s stream states 1536, and extensions are not counted.
PARSER_ERRORTYPE cDTSFile::measurePace() {
  m_pace = Pace::ofBitRate(m_params.bitRate);
  m_frameSpacing = m_params.frameSize;
  if (m_params.dtsKind != kDtsCore || !m_pace.isKnown()) return PARSER_ErrorNone;
  // Starting behind the stated frame size keeps the search from finding the first sync word again,
  // or a chance match inside the frame.
  const uint64_t from = m_firstFrameOffset + std::max<uint64_t>(m_params.frameSize, 1);
  const Result<uint64_t> second = findPattern(m_clip, m_sync.word(), from, std::min(m_end, from + kSearchReach));
  // With no second frame in reach, the nominal pace and spacing set above stay in force.
  if (!second) return isTransient(second.error()) ? second.error() : PARSER_ErrorNone;
  m_frameSpacing = *second - m_firstFrameOffset;
  // Bytes per millisecond as a fraction: frames 2012 bytes apart with 512 samples at 48000 Hz give
  // 2012 * 48000 / (512 * 1000) = 188.625, which is 1509 kbit/s.
  m_pace = {m_frameSpacing * m_params.samplingRate, uint64_t{m_params.samplesPerFrame} * kMillisecondsPerSecond};
  return PARSER_ErrorNone;
}

void cDTSFile::adopt(const FileSourceDTSParams& params) {
  m_params = params;
  m_track.sampleRate = params.samplingRate;
  m_track.channels = params.numChannels;
  m_track.averageBitRate = params.bitRate;
}

PARSER_ERRORTYPE cDTSFile::readSample(MutableByteSpan out, uint32_t& size) {
  SARN_LOG(kLogMedium, "cDTSFile::getNextMediaSample @ %llu", m_currentOffset);
  _fileErrorCode = PARSER_ErrorEndOfFile;
  if (m_endOfStream) return PARSER_ErrorEndOfFile;
  // Only plain 16-bit core streams can be cut into frames here; the other kinds are read as bytes
  // even in single-frame mode.
  const bool byFrame = m_modes.singleFrame && m_params.dtsKind == kDtsCore;
  const PARSER_ERRORTYPE error = byFrame ? readCoreFrames(out, size) : readBytes(out, size);
  if (error == PARSER_ErrorEndOfFile) {
    SARN_LOG(kLogError, "cDTSFile::EOS!!");
    m_endOfStream = true;
    m_sample.sampleNumber = 0;
    return error;
  }
  _fileErrorCode = PARSER_ErrorNone;
  SARN_TRY(error);
  SARN_LOG(kLogMedium, "cDTSFile::read offset %llu, data read %u, sample %u!!", m_currentOffset, size,
           m_sample.sampleNumber);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE cDTSFile::readBytes(MutableByteSpan out, uint32_t& size) {
  // A decoder that takes a byte stream is also given the header that a DTS-HD file has before its frames.
  const bool fromTheTop = !m_modes.singleFrame && m_sample.sampleNumber == 0 && !m_riff;
  const uint64_t start = fromTheTop ? m_dataStart : m_currentOffset;
  const Result<uint32_t> count = readByteRun(m_clip, start, m_end, out);
  SARN_TRY(count);
  size = *count;
  finishSample(start, start + size, size);
  return PARSER_ErrorNone;
}

Result<uint64_t> cDTSFile::measureCoreFrame(uint64_t offset) {
  if (offset >= m_end) return PARSER_ErrorEndOfFile;
  // A copy, so that a header that is refused does not spoil m_params; its frame size is still used
  // below.
  FileSourceDTSParams params = m_params;
  const PARSER_ERRORTYPE error = parseDtsFrameHeader(m_clip, offset, m_sync, params);
  if (isTransient(error) || error == PARSER_ErrorEndOfFile) return error;
  if (error == PARSER_ErrorNone && params.dtsKind == kDtsCore) adopt(params);

  // At least 1, or the search below would find this frame's own sync word and the frame would have
  // no length.
  const uint64_t frameSize = std::max<uint64_t>(params.frameSize, 1);
  if (!fitsWithin(offset, frameSize, m_end)) return PARSER_ErrorEndOfFile;
  SARN_TRY(m_clip.view(offset, frameSize));
  const Result<uint64_t> next = findPattern(m_clip, m_sync.word(), offset + frameSize, m_end);
  if (next) return *next - offset;
  if (isTransient(next.error())) return next.error();
  // Extensions fill whole words, so odd bytes at the end are the stump of something that was cut off.
  const Availability arrived = m_clip.availability();
  // The last frame has no successor to measure by, so it runs to the end. With 2011 bytes left and
  // a frame size of 1005 it gets 2008.
  const uint64_t end = arrived.complete ? std::min(m_end, arrived.offset) : m_end;
  if (end == kUnknownSize) return frameSize;
  return std::max(frameSize, roundDown(saturatingSub(end, offset), kFrameAlignment));
}

PARSER_ERRORTYPE cDTSFile::readCoreFrames(MutableByteSpan out, uint32_t& size) {
  uint64_t offset = m_currentOffset;
  size_t filled = 0;
  const auto appendFrame = [&]() -> PARSER_ERRORTYPE {
    const Result<uint64_t> length = measureCoreFrame(offset);
    SARN_TRY(length);
    const uint64_t padded = roundUp(*length, kFrameAlignment);
    // Set before the check, so that a buffer too small for the first frame is answered with the
    // size needed. When a later frame does not fit, the total after the loop replaces this value.
    size = saturate<uint32_t>(padded);
    const MutableByteSpan room = out.subspan(filled);
    if (*length > room.size()) return PARSER_ErrorInsufficientBufSize;
    SARN_TRY(m_clip.read(offset, room.first(*length)));
    offset += *length;
    // A frame of 2013 bytes is padded with zeros to 2016. If the buffer has room for the frame but
    // not for the padding, the frame goes in bare, and the odd fill ends the loop below.
    const uint64_t used = padded <= room.size() ? padded : *length;
    zeroBytes(room.first(used).subspan(*length));
    filled += used;
    return PARSER_ErrorNone;
  };

  SARN_TRY(appendFrame());
  // Whatever ends the run is met again, and reported, by the next read.
  while (filled % kFrameAlignment == 0 && appendFrame() == PARSER_ErrorNone) {
  }
  size = static_cast<uint32_t>(filled);
  // The file offsets leave out the padding, while `size` includes it.
  finishSample(m_currentOffset, offset, size);
  return PARSER_ErrorNone;
}

Result<uint64_t> cDTSFile::seekTo(uint64_t timeMs, uint64_t /*currentTimeMs*/) {
  SARN_LOG(kLogMedium, "cDTSFile::resetPlayback, time %llu, id %u", timeMs, kTrackId);
  if (timeMs == 0) {
    m_currentOffset = m_firstFrameOffset;
    m_endOfStream = false;
    return uint64_t{0};
  }
  if (timeMs > m_track.duration) return PARSER_ErrorSeekFail;

  // Rounding down aims at the start of a frame: at 188.625 bytes per millisecond, 10000 ms give
  // 1886250, and with frames 2012 bytes apart that becomes 1885244. The search then takes the
  // first sync word from there on, as real frames may lie a little off.
  const uint64_t estimate = m_firstFrameOffset + roundDown(m_pace.offsetAt(timeMs), m_frameSpacing);
  const Result<uint64_t> frame = findPattern(m_clip, m_sync.word(), estimate, m_end);
  if (!frame) {
    SARN_LOG(kLogError, "cDTSFile::resetPlayback read failed at offset %llu", estimate);
    return frame.error();
  }
  m_currentOffset = *frame;
  m_endOfStream = false;
  // An estimate, not a count of samples given out. As long as it is not 0, readBytes() goes on
  // from m_currentOffset instead of the data's start.
  m_sample.sampleNumber = saturate<uint32_t>(*frame / std::max<uint64_t>(m_params.frameSize, 1));
  const uint64_t reached = timeAt(estimate);
  SARN_LOG(kLogHigh, "Seek time is %llu, and seeked to offset %llu, sample num %u", reached, m_currentOffset,
           m_sample.sampleNumber);
  return reached;
}

int32_t cDTSFile::getTrackMaxBufferSizeDB(uint32_t trackId) {
  constexpr int32_t kFramesPerRead = 10;
  const int32_t forByteStream = ConstantRateFile::getTrackMaxBufferSizeDB(trackId);
  // The extra 4 bytes per frame leave room for the padding of readCoreFrames(): frames of 2012
  // bytes ask for 10 * 2016 = 20160.
  return m_modes.singleFrame ? kFramesPerRead * static_cast<int32_t>(m_params.frameSize + kFrameAlignment)
                             : forByteStream;
}

uint32_t cDTSFile::getTrackAverageBitrate(uint32_t /*trackId*/) {
  SARN_LOG(kLogMedium, "cDTSFile::getTrackAverageBitrate");
  return m_track.averageBitRate;
}

PARSER_ERRORTYPE cDTSFile::GetStreamParameter(uint32_t /*trackId*/, uint32_t paramIndex, void* param) {
  if (param == nullptr) return PARSER_ErrorInvalidParam;
  // For this index `param` must point to a FileSourceDTSParams. Any other index leaves it
  // untouched and still succeeds.
  if (paramIndex == FS_IndexParamAudioDTS) *static_cast<FileSourceDTSParams*>(param) = m_params;
  return PARSER_ErrorNone;
}

}  // namespace sarn
