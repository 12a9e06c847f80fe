#include "aacparser.h"

#include <algorithm>

#include "log.h"

namespace sarn {
namespace {

constexpr uint32_t kMaxFrameSize = 8192;
/// The most bytes of padding that may follow a leading tag.
constexpr uint64_t kLongestPadding = 4096;
/// A clip cut from a stream begins inside a frame: fewer bytes than a frame holds come before the first whole one.
constexpr uint64_t kLongestCutFrame = kMaxFrameSize;
/// A larger clip's duration is estimated from its first frames.
constexpr uint64_t kLargestScannedClip = 60'000'000;
constexpr uint64_t kLargestScannedStream = 10'000'000;
constexpr uint32_t kFramesForEstimate = 150;
/// They are counted in blocks of 1 KiB, each with the frames that have more than their header in it.
constexpr uint32_t kEstimateBlockSize = 1024 - AdtsHeader::kSize;

constexpr CodecByte kCodecByFormat[] = {kCodecNone, kCodecAACADTS, kCodecAACADIF, kCodecAAC, kCodecAACLOAS};

// The first framing behind the leading tags and their padding. The tags are read only if there is a store for them.
// `tagsEnd` is left where the last of them ends, or at kUnknownSize when one cannot be read.
Result<AacStream> findStreamBehindTags(ClipReader& clip, ID3Tags* store, uint64_t& tagsEnd) {
  tagsEnd = 0;
  for (uint64_t offset = 0, lastOffset = 0; offset <= lastOffset;) {
    const ClipBytes start = clip.view(offset, ID3v2::kHeaderSize);
    if (ID3v2::fromBytes(start.bytes)) {
      const auto end = store ? store->readLeadingTags(clip, offset) : ID3Tags::skipLeadingTags(clip, offset);
      tagsEnd = end ? *end : kUnknownSize;
      SARN_TRY(end);
      offset = tagsEnd;
      lastOffset = offset + kLongestPadding;
      continue;
    }
    if (isTransient(start.status)) return start.status;
    const Result<AacStream> stream = parse_frame_metadata(clip, offset++);
    if (stream.error() != PARSER_ErrorUnknownFormat) return stream;
  }
  return PARSER_ErrorUnknownFormat;
}

// Recorders of broadcasts start anywhere, so the audio's first bytes are the tail of a frame and may look like any
// header. Only ADTS is looked for behind them, at a frame that the next one confirms, and only in the bytes at hand:
// every clip of MP3 is tried here first, and its download is not to wait.
Result<AacStream> findAdtsBehindCut(ClipReader& clip, uint64_t from, uint64_t reach) {
  for (uint64_t offset = from; offset < from + reach; ++offset) {
    const ClipBytes header = clip.view(offset, AdtsHeader::kSize);
    if (!header) break;
    const auto first = parseAdtsHeader(header.bytes);
    if (!first) continue;
    const ClipBytes pair = clip.view(offset, first->frameLength + AdtsHeader::kSize);
    const ByteSpan next = slice(pair.bytes, first->frameLength);
    if (!pair || !parseAdtsHeader(next) || adtsFixedHeaderOf(next) != adtsFixedHeaderOf(pair.bytes)) continue;
    const Result<AacStream> stream = parse_frame_metadata(clip, offset);
    if (stream) return stream;
  }
  return PARSER_ErrorUnknownFormat;
}

// Behind tags the cut tail counts as padding, and may be no longer.
Result<AacStream> findStream(ClipReader& clip, ID3Tags* store) {
  uint64_t tagsEnd = 0;
  const Result<AacStream> stream = findStreamBehindTags(clip, store, tagsEnd);
  if (stream || isTransient(stream.error()) || tagsEnd == kUnknownSize) return stream;
  const Result<AacStream> behindCut =
      findAdtsBehindCut(clip, tagsEnd, tagsEnd != 0 ? kLongestPadding + 1 : kLongestCutFrame);
  return behindCut ? behindCut : stream;
}

// Where a LOAS header of a frame larger than its header could start in the bytes, or their size.
size_t loasCandidateIn(ByteSpan bytes) {
  for (size_t at = 0; at + kLoasHeaderSize <= bytes.size(); ++at) {
    if (loasFrameLength(slice(bytes, at)) > kLoasHeaderSize) return at;
  }
  return bytes.size();
}

}  // namespace

PARSER_ERRORTYPE aacParser::StartParsing(AudioTrack& track) {
  // Every MP3 clip comes by here, and is declined without reading its picture.
  SARN_TRY(findStream(m_clip, nullptr));
  m_tags = {};
  const Result<AacStream> found = findStream(m_clip, &m_tags);
  SARN_TRY(found);
  SARN_LOG(kLogHigh, "parse_file_header returned AAC_SUCCESS");

  m_stream = *found;
  m_hasHlsTimestamp = !m_tags.id3v2().empty() && m_tags.id3v2().front().hlsTimestampMs;
  m_frames = {.start = m_stream.start,
              .end = kUnknownSize,
              .headerSize = AdtsHeader::kSize,
              .confirmsAfterGap = m_stream.format == AAC_FORMAT_LOAS};
  findTrailingTags();
  const uint32_t sampleRate = aacSampleRate(m_stream.sampleRateIndex);
  m_frameTime = timeOfBlocks(m_stream.adtsRawDataBlocks);
  // Every frame has the first one's sample rate, so a frame's duration follows from its count of blocks alone.
  for (uint32_t blocks = 1; blocks <= m_timeByBlocks.size(); ++blocks)
    m_timeByBlocks[blocks - 1] = timeOfBlocks(blocks);
  m_duration = adifDuration();
  init_file_position();

  track = {.codec = kCodecByFormat[m_stream.format],
           .sampleRate = sampleRate,
           .channels = m_stream.channels,
           .averageBitRate = m_stream.bitRate,
           .maxBufferSize = kMaxFrameSize};
  return PARSER_ErrorNone;
}

// A LOAS frame of one sub-frame holds one block.
IAudioParser::FrameVerdict aacParser::parseLoasHeader(ByteSpan header, uint32_t& frameLength,
                                                      uint32_t& frameTime) const {
  const uint32_t length = loasFrameLength(header);
  const bool isFrame = length > kLoasHeaderSize;
  frameLength = isFrame ? length : 0;
  frameTime = isFrame ? m_frameTime : 0;
  return isFrame ? kFrame : kNoFrame;
}

// Every frame of a walk and of a read passes here.
[[gnu::always_inline]] inline bool aacParser::isAdtsFrame(ByteSpan header, uint32_t& frameLength,
                                                          uint32_t& frameTime) const {
  const AdtsFrameFields frame = adtsFrameFieldsOf(header);
  const bool isFrame = frame.fixedHeader == m_stream.adtsFixedHeader && frame.length >= m_stream.adtsHeaderSize;
  frameLength = isFrame ? frame.length : 0;
  frameTime = isFrame ? m_timeByBlocks[frame.rawDataBlocks - 1] : 0;
  return isFrame;
}

IAudioParser::FrameVerdict aacParser::parse_frame_header(ByteSpan header, uint32_t& frameLength, uint32_t& frameTime) {
  if (m_stream.format == AAC_FORMAT_LOAS) return parseLoasHeader(header, frameLength, frameTime);
  return isAdtsFrame(header, frameLength, frameTime) ? kFrame : kNoFrame;
}

size_t aacParser::parse_frame_headers(ByteSpan bytes, uint32_t headerSize, std::span<FrameStep> steps) {
  if (m_stream.format == AAC_FORMAT_LOAS) return TaggedAudioEngine::parse_frame_headers(bytes, headerSize, steps);
  return parseFollowingHeaders(bytes, headerSize, steps, [this](ByteSpan header, FrameStep& step) {
    return isAdtsFrame(header, step.length, step.duration);
  });
}

uint32_t aacParser::timeOfBlocks(uint32_t blocks) const {
  const uint64_t samples = uint64_t{AdtsHeader::kSamplesPerBlock} * blocks;
  return saturate<uint32_t>(rescale(samples, kMicrosecondsPerSecond, aacSampleRate(m_stream.sampleRateIndex)));
}

void aacParser::set_newfile_position(uint64_t offset) {
  SARN_LOG(kLogMedium, "set_newfile_position new position %llu", offset);
  m_readOffset = offset;
}

// ADIF has no frames to cut at, so its mode can leave the default but then stays.
bool aacParser::SetAudioOutputMode(FileSourceConfigItemEnum item) {
  const bool cutsSamples =
      item == FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME || item == FILE_SOURCE_MEDIA_OUTPUT_BYTES_STREAM;
  if (cutsSamples && m_modes.singleFrame && !isAdts() && m_stream.format != AAC_FORMAT_LOAS) return false;
  return m_modes.set(item);
}

PARSER_ERRORTYPE aacParser::GetCurrentSample(MutableByteSpan out, uint32_t& size) {
  if (isAdts()) return readAdtsFrames(out, size);
  SARN_LOG(kLogLow, "GetCurrentSample bFeedStreamOfBytes is TRUE");
  catchUpOnTrailingTags();
  const bool framed = m_stream.format == AAC_FORMAT_LOAS && m_modes.singleFrame;
  const PARSER_ERRORTYPE error = framed ? readLoasFrame(out, size) : readBytes(out, size);
  if (error == PARSER_ErrorEndOfFile) SARN_LOG(kLogHigh, "GetCurrentSample AAC_END_OF_FILE");
  return error;
}

PARSER_ERRORTYPE aacParser::readAdtsFrames(MutableByteSpan out, uint32_t& size) {
  SARN_LOG(kLogLow, "GetCurrentSample AAC_FORMAT_ADTS outputting on frame boundary..");
  Result<AudioFrame> frame = frameAt<aacParser>(m_readOffset);
  while (frame.error() == PARSER_ErrorInvalidFrame) frame = frameAt<aacParser>(++m_readOffset);
  if (frame.error() == PARSER_ErrorEndOfFile) {
    SARN_LOG(kLogHigh, "GetCurrentSample detected end of ADTS/ADIF AAC track");
  }
  SARN_TRY(frame);

  const bool strip = m_modes.singleFrame && m_modes.stripHeader && frame->length > AdtsHeader::kSize;
  SARN_TRY(deliverFrames(*frame, strip ? m_stream.adtsHeaderSize : 0, out, size));
  if (m_modes.singleFrame) m_clock.advance(frame->duration);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE aacParser::readLoasFrame(MutableByteSpan out, uint32_t& size) {
  if (m_readOffset >= m_frames.end) return PARSER_ErrorEndOfFile;
  ClipBytes header = m_clip.view(m_readOffset, kLoasHeaderSize);
  SARN_TRY(header);
  if (loasFrameLength(header.bytes) == 0) {
    if (beginsTrailingTag(header.bytes)) return PARSER_ErrorEndOfFile;
    const Result<uint64_t> next = nextLoasFrame(m_readOffset);
    SARN_TRY(next);
    SARN_LOG(kLogHigh, "aacParser resumes at the LOAS frame @ %llu after bytes that are none @ %llu", *next,
             m_readOffset);
    m_readOffset = *next;
    header = m_clip.view(m_readOffset, kLoasHeaderSize);
    SARN_TRY(header);
  }
  const AudioFrame frame{.offset = m_readOffset, .length = loasFrameLength(header.bytes)};
  if (frame.end() > m_frames.end) return PARSER_ErrorEndOfFile;
  SARN_TRY(deliverFrames(frame, m_modes.stripHeader ? kLoasHeaderSize : 0, out, size));
  m_clock.advance(m_frameTime);
  return PARSER_ErrorNone;
}

// Bytes that are no frame, as a bad sector or a lost range of a download leaves them, are passed over to the next
// sync word whose frame another one follows. Eleven bits come up by chance every few kilobytes of noise.
Result<uint64_t> aacParser::nextLoasFrame(uint64_t from) {
  constexpr uint64_t kWindow = 4096;
  for (uint64_t offset = from + 1; offset < m_frames.end;) {
    const ClipBytes window = m_clip.viewUpTo(offset, kWindow);
    SARN_TRY(window);
    if (window.bytes.size() < kLoasHeaderSize) break;
    const size_t at = loasCandidateIn(window.bytes);
    if (at == window.bytes.size()) {
      offset += window.bytes.size() - kLoasHeaderSize + 1;
      continue;
    }
    // The confirmation reads further on and moves the window, so the search goes on from a view of its own.
    const Result<bool> confirmed = isLoasFrameConfirmed(offset + at, loasFrameLength(slice(window.bytes, at)));
    SARN_TRY(confirmed);
    if (*confirmed) return offset + at;
    offset += at + 1;
  }
  return PARSER_ErrorEndOfFile;
}

// The audio's end, or the clip's, may follow the last frame in place of a header.
Result<bool> aacParser::isLoasFrameConfirmed(uint64_t offset, uint32_t length) {
  const uint64_t end = offset + length;
  if (end >= m_frames.end) return end == m_frames.end;
  const ClipBytes next = m_clip.view(end, kLoasHeaderSize);
  if (next.error() == PARSER_ErrorEndOfFile) return m_clip.contains(offset, length);
  SARN_TRY(next);
  return loasFrameLength(next.bytes) > kLoasHeaderSize || beginsTrailingTag(next.bytes);
}

PARSER_ERRORTYPE aacParser::readBytes(MutableByteSpan out, uint32_t& size) {
  const uint64_t rawDataStart = m_frames.start + m_stream.adifHeaderSize;
  if (m_stream.format == AAC_FORMAT_ADIF && m_modes.stripHeader && m_readOffset < rawDataStart) {
    SARN_LOG(kLogMedium, "GetCurrentSample adjusting m_nCurrOffset for ADIF...");
    m_readOffset = rawDataStart;
  }
  return deliverBytes(out, size);
}

// 0 for the other framings, which state no bit rate.
uint64_t aacParser::adifDuration() const {
  if (!m_clip.hasKnownSize()) return 0;
  const uint64_t size = saturatingSub(std::min(m_frames.end, m_clip.size()), m_frames.start);
  const uint32_t bitsPerMs = m_stream.bitRate / kMillisecondsPerSecond;
  if (bitsPerMs == 0) return saturatingMul(rescale(size, 8, m_stream.bitRate), kMicrosecondsPerSecond);
  return saturatingMul(rescale(size, 8, bitsPerMs), kMicrosecondsPerMillisecond);
}

uint64_t aacParser::GetClipDuration() {
  SARN_LOG(kLogHigh, "GetClipDurationInMsec m_seek_function_defined %d", m_stream.constantRate);
  if (!isFramed() || !m_clip.hasKnownSize() || m_duration != 0) return m_duration;
  const uint64_t largestScanned = m_clip.isStreaming() ? kLargestScannedStream : kLargestScannedClip;
  if (hasSeekTable() || m_clip.size() <= largestScanned) return scanDuration();

  const Result<uint64_t> estimate = GetApproxDuration();
  m_duration = *estimate;
  SARN_LOG(kLogHigh, "GetApproxDuration status %d, duration %llu", estimate.error(), m_duration);
  return m_duration;
}

Result<uint64_t> aacParser::GetApproxDuration() {
  const Result<FrameTally> tally = tallyFirstFrames(kFramesForEstimate, kEstimateBlockSize);
  SARN_TRY(tally);
  SARN_LOG(kLogMedium, "GetApproxDuration done with %u frames", tally->frames);
  return saturatingMul(m_frameTime, tally->framesIn(m_clip.size()));
}

bool aacParser::RandomAccessDenied() const {
  SARN_LOG(kLogMedium, "aacParser checking if seek is supported...");
  const bool supported = m_stream.constantRate || isAdts();
  SARN_LOG(kLogMedium, "%s", supported ? "aacParser can support the seek!!!" : "aacParser can't support the seek..");
  return !supported;
}

Result<uint64_t> aacParser::Seek(uint64_t time) {
  SARN_LOG(kLogHigh, "Seek nReposTime %llu", time);
  if (time == 0) return init_file_position();
  if (!isAdts()) {
    SARN_LOG(kLogError, "seek to non-zero TS is not allowed on AAC-ADIF!!!");
    return PARSER_ErrorNotSupported;
  }
  if (!hasSeekTable()) return seekByFrameScan(time, kLandOnLastFrame);
  SARN_LOG(kLogMedium, "Seek pseek->process_seek");
  return seekByTable(time, kFail);
}

}  // namespace sarn
