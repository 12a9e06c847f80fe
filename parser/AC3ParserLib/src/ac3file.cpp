#include "ac3file.h"

#include <algorithm>
#include <bit>

#include "id3tags.h"
#include "log.h"
#include "pcm.h"
#include "samplebytes.h"

namespace sarn {
namespace {

constexpr uint64_t kFirstFrameReach = 8184;
constexpr uint32_t kLeastFrameSize = 20;
constexpr uint32_t kFramesPerRead = 10;
constexpr uint32_t kMaxBufferSize = 19200;
// Eight independent substreams, each with eight dependent ones.
constexpr uint32_t kMostSubstreams = 72;
// Left, centre, right, the two surrounds and LFE.
constexpr uint16_t kCountedChannelLocations = 0xF801;

// The first 0B 77 or 77 0B, or kNotFound.
size_t findSyncWord(ByteSpan bytes) {
  for (size_t at = findByte(bytes, 0x77); at != kNotFound; at = findByte(bytes, 0x77, at + 1)) {
    if (at > 0 && matchesAt(bytes, at - 1, "\x0B")) return at - 1;
    if (matchesAt(bytes, at + 1, "\x0B")) return at;
  }
  return kNotFound;
}

void addDependentSubstream(const Ac3Header& header, AudioTrack& track) {
  track.averageBitRate += header.frameSize * 8 * track.sampleRate / (header.blocks * Ac3Header::kSamplesPerBlock);
  track.channels += std::popcount<uint16_t>(header.channelMap & kCountedChannelLocations);
}

}  // namespace

AC3File::AC3File(const OpenRequest& request)
    : ConstantRateFile(request, FILE_SOURCE_AC3, "AC3File"), m_probing(request.info.fileFormat == FILE_SOURCE_UNKNOWN) {
  SARN_LOG(kLogMedium, "AC3File:: AC3File");
  open();
}

AC3File::~AC3File() { SARN_LOG(kLogMedium, "AC3File::~AC3File"); }

Result<AC3File::Frame> AC3File::frameAt(uint64_t offset) {
  const ClipBytes bytes = m_clip.viewUpTo(offset, Ac3Header::kFullSize);
  SARN_TRY(bytes);
  const auto header = parseAc3FrameHeader(bytes.bytes);
  if (!header || header->frameSize < kLeastFrameSize) return PARSER_ErrorInvalidFrame;
  return Frame{offset, *header};
}

Result<AC3File::Frame> AC3File::confirmedFrameAt(uint64_t offset) {
  const Result<Frame> frame = frameAt(offset);
  SARN_TRY(frame);
  // Reading the frame keeps the search in the window, and tells a clip that ends with it from one that ends inside.
  const PARSER_ERRORTYPE whole = m_clip.view(offset, frame->header.frameSize + Ac3Header::kFullSize).status;
  if (isTransient(whole)) return whole;
  if (!m_clip.view(offset, frame->header.frameSize)) return PARSER_ErrorInvalidFrame;
  const Result<Frame> next = frameAt(frame->end());
  if (next.error() == PARSER_ErrorEndOfFile) return frame;
  SARN_TRY(next);
  if (next->header.byteSwapped != frame->header.byteSwapped) return PARSER_ErrorInvalidFrame;
  return frame;
}

Result<AC3File::Frame> AC3File::findFrame(uint64_t from, uint64_t end) {
  while (from < end) {
    const ClipBytes held = m_clip.viewAtLeast(from, 2);
    SARN_TRY(held);
    const ByteSpan searched = slice(held.bytes, 0, saturatingAdd(end - from, 1));
    const size_t at = findSyncWord(searched);
    if (at == kNotFound) {
      from += searched.size() - 1;
      continue;
    }
    const Result<Frame> frame = confirmedFrameAt(from + at);
    if (frame.error() != PARSER_ErrorInvalidFrame) return frame;
    from += at + 1;
  }
  return PARSER_ErrorEndOfFile;
}

// The first independent frame describes the stream, together with the dependent ones up to the next.
PARSER_ERRORTYPE AC3File::describeStream(const Frame& first) {
  m_track = {};
  Result<Frame> frame = first;
  for (uint32_t count = 0; frame && count <= kMostSubstreams; ++count, frame = frameAt(frame->end())) {
    const Ac3Header& header = frame->header;
    const bool described = m_track.codec != kCodecNone;
    if (header.streamType == Ac3Header::kDependent && described) addDependentSubstream(header, m_track);
    if (header.streamType != Ac3Header::kIndependent) continue;
    if (described) break;
    m_independent = header;
    m_track = {.codec = header.enhanced ? kCodecEAC3 : kCodecAC3,
               .sampleRate = header.sampleRate,
               .channels = header.channels(),
               .averageBitRate = header.bitRate,
               .maxBufferSize = kMaxBufferSize};
    if (!header.enhanced) break;
  }
  if (isTransient(frame.error())) return frame.error();
  return m_track.codec != kCodecNone ? PARSER_ErrorNone : PARSER_ErrorInvalidFrame;
}

PARSER_ERRORTYPE AC3File::parseHeader() {
  SARN_LOG(kLogMedium, "AC3File::ParseAC3Header");
  // The bytes of a tag are no audio, however they look.
  const Result<uint64_t> tagsEnd = ID3Tags::skipLeadingTags(m_clip);
  SARN_TRY(tagsEnd);
  // A probe judges by what has arrived, so that it does not hold up the download of an MP3 or AAC clip.
  const uint64_t arrived = m_probing ? saturatingSub(m_clip.availability().offset, 1) : kUnknownSize;
  const uint64_t reach = std::min(arrived, saturatingAdd(*tagsEnd, kFirstFrameReach));
  for (uint64_t from = *tagsEnd;; from = m_firstFrameOffset + 1) {
    const Result<Frame> first = findFrame(from, reach);
    SARN_TRY(first);
    m_firstFrameOffset = first->offset;
    const PARSER_ERRORTYPE described = describeStream(*first);
    if (isTransient(described)) return described;
    if (described == PARSER_ErrorNone) break;
  }
  m_currentOffset = m_firstFrameOffset;
  m_frameSize = m_independent.frameSize;
  m_pace = Pace::ofBitRate(m_track.averageBitRate);
  m_track.duration = m_clip.hasKnownSize() ? m_pace.timeAt(m_clip.size()) : 0;
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE AC3File::copyFrame(const Frame& frame, MutableByteSpan out) {
  const uint32_t frameSize = frame.header.frameSize;
  SARN_TRY(readWholeFrame(m_clip, frame.offset, frameSize, out));
  if (!frame.header.byteSwapped) swapSampleBytes(out.first(frameSize), 2);
  m_frameSize = frameSize;
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE AC3File::readSample(MutableByteSpan out, uint32_t& size) {
  SARN_LOG(kLogMedium, "AC3File::getNextMediaSample @ %llu", m_currentOffset);
  Result<Frame> first = frameAt(m_currentOffset);
  if (first.error() == PARSER_ErrorEndOfFile) SARN_LOG(kLogMedium, "AC3File::EOS!!");
  const bool afterJunk = first.error() == PARSER_ErrorInvalidFrame;
  if (afterJunk) {
    first = findFrame(m_currentOffset, kUnknownSize);
    if (first.error() == PARSER_ErrorEndOfFile) SARN_LOG(kLogHigh, "getNextMediaSample End Of the File is reached!!");
  }
  SARN_TRY(first);
  size = first->header.frameSize;
  SARN_TRY(copyFrame(*first, out));

  // Whatever ends the run is met again, and reported, by the next read.
  const uint32_t mostFrames = afterJunk || m_modes.singleFrame ? 1 : kFramesPerRead;
  for (uint32_t frames = 1; frames < mostFrames; ++frames) {
    const Result<Frame> frame = frameAt(first->offset + size);
    if (!frame || copyFrame(*frame, out.subspan(size)) != PARSER_ErrorNone) break;
    size += frame->header.frameSize;
  }
  finishSample(first->offset, first->offset + size, size);
  m_sample.framesInSample = m_sample.timeValid;
  return PARSER_ErrorNone;
}

// Where frames differ in size this lands inside one, and the next read finds the one behind it.
Result<uint64_t> AC3File::seekTo(uint64_t timeMs, uint64_t /*currentTimeMs*/) {
  SARN_LOG(kLogMedium, "AC3File::resetPlayback");
  if (timeMs > m_track.duration) return PARSER_ErrorSeekFail;
  m_currentOffset = m_firstFrameOffset + roundDown(rescale(timeMs, m_clip.size(), m_track.duration), m_frameSize);
  return timeMs;
}

uint64_t AC3File::getMediaTimestampForCurrentSample(uint32_t /*trackId*/) {
  SARN_LOG(kLogMedium, "AC3File::getMediaTimestampForCurrentSample: %llu", m_sample.sampleTime);
  return m_sample.sampleTime;
}

uint64_t AC3File::getMovieDuration() const {
  SARN_LOG(kLogMedium, "AC3File::getMovieDuration: %llu", m_track.duration);
  return m_track.duration;
}

uint32_t AC3File::getMovieTimescale() const {
  SARN_LOG(kLogMedium, "AC3File::getMovieTimescale: %d", kMillisecondsPerSecond);
  return kMillisecondsPerSecond;
}

uint32_t AC3File::getTrackAverageBitrate(uint32_t /*trackId*/) {
  SARN_LOG(kLogMedium, "AC3File::getTrackAverageBitrate: %u", m_track.averageBitRate);
  return m_track.averageBitRate;
}

PARSER_ERRORTYPE AC3File::GetStreamParameter(uint32_t /*trackId*/, uint32_t paramIndex, void* param) {
  if (param == nullptr) return PARSER_ErrorInvalidParam;
  if (paramIndex != FS_IndexParamAudioAC3) return PARSER_ErrorNone;
  auto& record = *static_cast<FileSourceAC3Params*>(param);
  record.samplingRate = m_track.sampleRate;
  record.bitRate = m_track.averageBitRate;
  record.numChannels = saturate<uint16_t>(m_track.channels);
  record.bsmod = m_independent.bsmod;
  record.acmod = m_independent.acmod;
  return PARSER_ErrorNone;
}

}  // namespace sarn
