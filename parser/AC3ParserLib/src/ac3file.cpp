#include "ac3file.h"

#include <algorithm>
#include <array>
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

// Channel locations as the bits of a dependent substream's channel map (ATSC A/52, E.1.3.1.8), the first on top.
constexpr uint16_t kLeft = 0x8000;
constexpr uint16_t kCentre = 0x4000;
constexpr uint16_t kRight = 0x2000;
constexpr uint16_t kLeftSurround = 0x1000;
constexpr uint16_t kRightSurround = 0x0800;
constexpr uint16_t kCentreSurround = 0x0100;
constexpr uint16_t kLfe = 0x0001;
// Lc/Rc, Lrs/Rrs, Lsd/Rsd, Lw/Rw, Lvh/Rvh and Lts/Rts each stand for two channels.
constexpr uint16_t kPairLocations = 0x0674;

// Where the channels of an independent frame lie, by its acmod; dual mono counts as left and right.
uint16_t locationsOf(const Ac3Header& header) {
  constexpr uint16_t kFront = kLeft | kRight;
  constexpr std::array<uint16_t, 8> kByMode = {kFront,
                                               kCentre,
                                               kFront,
                                               kFront | kCentre,
                                               kFront | kCentreSurround,
                                               kFront | kCentre | kCentreSurround,
                                               kFront | kLeftSurround | kRightSurround,
                                               kFront | kCentre | kLeftSurround | kRightSurround};
  return kByMode[header.acmod & 7U] | (header.lfe ? kLfe : 0);
}

uint32_t channelsAt(uint16_t locations) {
  return std::popcount(locations) + std::popcount<uint16_t>(locations & kPairLocations);
}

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
}

bool isDependent(const AC3File::Frame& frame) { return frame.header.streamType == Ac3Header::kDependent; }

}  // namespace

AC3File::AC3File(const OpenRequest& request)
    : ConstantRateFile(request, FILE_SOURCE_AC3, "AC3File"), m_probing(request.info.fileFormat == FILE_SOURCE_UNKNOWN) {
  SARN_LOG(kLogMedium, "AC3File:: AC3File");
  open();
}

AC3File::~AC3File() { SARN_LOG(kLogMedium, "AC3File::~AC3File"); }

// A read looks at the header behind its unit and the next read starts there, so the frame last found is kept. Only one
// read from all of its header's bytes is: one cut short by the clip's end may read otherwise once more has come.
Result<AC3File::Frame> AC3File::frameAt(uint64_t offset) {
  if (m_lastFrame && m_lastFrame->offset == offset) return *m_lastFrame;
  const ClipBytes bytes = m_clip.viewUpTo(offset, Ac3Header::kFullSize);
  SARN_TRY(bytes);
  const auto header = parseAc3FrameHeader(bytes.bytes);
  if (!header || header->frameSize < kLeastFrameSize) return PARSER_ErrorInvalidFrame;
  const Frame frame{offset, *header};
  if (bytes.bytes.size() == Ac3Header::kFullSize) m_lastFrame = frame;
  return frame;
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

Result<AC3File::Frame> AC3File::findFrame(uint64_t from, uint64_t end, FrameKind kind) {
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
    if (frame.error() != PARSER_ErrorInvalidFrame && !(frame && kind == kIndependentOnly && isDependent(*frame))) {
      return frame;
    }
    from += at + 1;
  }
  return PARSER_ErrorEndOfFile;
}

// The first independent frame describes the stream, together with the dependent ones up to the next. Their channels
// add the locations that the independent frame lacks.
PARSER_ERRORTYPE AC3File::describeStream(const Frame& first) {
  m_track = {};
  uint16_t locations = 0;
  Result<Frame> frame = first;
  for (uint32_t count = 0; frame && count <= kMostSubstreams; ++count, frame = frameAt(frame->end())) {
    const Ac3Header& header = frame->header;
    const bool described = m_track.codec != kCodecNone;
    if (header.streamType == Ac3Header::kDependent && described) {
      addDependentSubstream(header, m_track);
      locations |= header.channelMap;
      m_unitSize += header.frameSize;
    }
    if (header.streamType != Ac3Header::kIndependent) continue;
    if (described) break;
    m_independent = header;
    m_unitSize = header.frameSize;
    locations = locationsOf(header);
    m_track = {.codec = header.enhanced ? kCodecEAC3 : kCodecAC3,
               .sampleRate = header.sampleRate,
               .averageBitRate = header.bitRate,
               .maxBufferSize = kMaxBufferSize};
    if (!header.enhanced) break;
  }
  m_track.channels = channelsAt(locations);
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
    const Result<Frame> first = findFrame(from, reach, kAnyFrame);
    SARN_TRY(first);
    m_firstFrameOffset = first->offset;
    const PARSER_ERRORTYPE described = describeStream(*first);
    if (isTransient(described)) return described;
    if (described == PARSER_ErrorNone) break;
  }
  m_currentOffset = m_firstFrameOffset;
  m_pace = Pace::ofBitRate(m_track.averageBitRate);
  m_audioStart = *tagsEnd;
  m_track.duration = m_clip.hasKnownSize() ? timeAt(m_clip.size()) : 0;
  return PARSER_ErrorNone;
}

// An independent frame and the dependent substreams that follow it.
Result<uint32_t> AC3File::unitSizeAt(const Frame& first) {
  // The window is to hold the frame together with the header behind it. Were it to end between them, the copy of the
  // frame would step back out of the window that the header moved it to, and every later frame would do the same.
  if (const ClipBytes held = m_clip.viewUpTo(first.offset, first.header.frameSize + Ac3Header::kFullSize);
      isTransient(held.status)) {
    return held.status;
  }
  uint32_t size = first.header.frameSize;
  for (uint32_t count = 1; count < kMostSubstreams; ++count) {
    const Result<Frame> frame = frameAt(first.offset + size);
    if (isTransient(frame.error())) return frame.error();
    if (!frame || !isDependent(*frame)) break;
    size += frame->header.frameSize;
  }
  return size;
}

// Each frame of the unit comes out as little-endian words. A unit of one frame is described by its header already.
PARSER_ERRORTYPE AC3File::copyUnit(const Frame& first, uint32_t size, MutableByteSpan out) {
  SARN_TRY(readWholeFrame(m_clip, first.offset, size, out));
  if (size == first.header.frameSize) {
    if (!first.header.byteSwapped) swapSampleBytes(out.first(size), 2);
    return PARSER_ErrorNone;
  }
  for (uint32_t at = 0; at < size;) {
    const MutableByteSpan frame = out.subspan(at, size - at);
    const auto header = parseAc3FrameHeader(frame);
    if (!header || header->frameSize > frame.size()) break;
    if (!header->byteSwapped) swapSampleBytes(frame.first(header->frameSize), 2);
    at += header->frameSize;
  }
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE AC3File::readSample(MutableByteSpan out, uint32_t& size) {
  SARN_LOG(kLogMedium, "AC3File::getNextMediaSample @ %llu", m_currentOffset);
  Result<Frame> first = frameAt(m_currentOffset);
  if (first.error() == PARSER_ErrorEndOfFile) SARN_LOG(kLogMedium, "AC3File::EOS!!");
  // A dependent substream that no independent frame leads is of no use to a decoder.
  const bool afterJunk = first.error() == PARSER_ErrorInvalidFrame || (first && isDependent(*first));
  if (afterJunk) {
    first = findFrame(m_currentOffset, kUnknownSize, kIndependentOnly);
    if (first.error() == PARSER_ErrorEndOfFile) SARN_LOG(kLogHigh, "getNextMediaSample End Of the File is reached!!");
  }
  SARN_TRY(first);
  const Result<uint32_t> unit = unitSizeAt(*first);
  SARN_TRY(unit);
  size = *unit;
  SARN_TRY(copyUnit(*first, size, out));
  m_unitSize = size;

  // Whatever ends the run is met again, and reported, by the next read.
  const uint32_t mostUnits = afterJunk || m_modes.singleFrame ? 1 : kFramesPerRead;
  for (uint32_t units = 1; units < mostUnits; ++units) {
    const Result<Frame> frame = frameAt(first->offset + size);
    if (!frame || isDependent(*frame)) break;
    const Result<uint32_t> next = unitSizeAt(*frame);
    if (!next || copyUnit(*frame, *next, out.subspan(size)) != PARSER_ErrorNone) break;
    size += m_unitSize = *next;
  }
  finishSample(first->offset, first->offset + size, size);
  m_sample.framesInSample = m_sample.timeValid;
  return PARSER_ErrorNone;
}

// Where frames differ in size this lands inside one, and the next read finds the one behind it.
Result<uint64_t> AC3File::seekTo(uint64_t timeMs, uint64_t /*currentTimeMs*/) {
  SARN_LOG(kLogMedium, "AC3File::resetPlayback");
  if (timeMs > m_track.duration) return PARSER_ErrorSeekFail;
  const uint64_t audioSize = saturatingSub(m_clip.size(), m_audioStart);
  m_currentOffset = m_firstFrameOffset + roundDown(rescale(timeMs, audioSize, m_track.duration), m_unitSize);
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
