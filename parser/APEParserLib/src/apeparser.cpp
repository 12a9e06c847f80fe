#include "apeparser.h"

#include "log.h"

namespace sarn {
namespace {

constexpr uint32_t kWordSize = 4;
constexpr uint32_t kPrefixSize = 3 * kWordSize;
constexpr uint64_t kLeastLargestFrame = 65536;
constexpr uint64_t kBufferMargin = 1024;
// Two channels of 32 bits: no frame takes more for a block.
constexpr uint64_t kMostBytesPerBlock = 8;

}  // namespace

CAPEParser::CAPEParser(const OpenRequest& request) : SingleTrackFile(request, FILE_SOURCE_APE, kMicrosecondsPerSecond) {
  open();
}

PARSER_ERRORTYPE CAPEParser::parseHeader() {
  m_tags = {};
  const auto junkLength = m_tags.readLeadingTags(m_clip);
  SARN_TRY(junkLength);
  m_junkLength = *junkLength;
  const ClipBytes window = m_clip.view(m_junkLength, ApeHeader::kWindowSize);
  SARN_TRY(window);
  const auto header = parseApeHeader(window.bytes);
  if (!header) return PARSER_ErrorFileCorrupt;
  m_header = *header;
  SARN_TRY(readSeekTable());
  // Only the last frame waits for the clip's end.
  if (const PARSER_ERRORTYPE error = scanTrailingTags(); error != PARSER_ErrorDataUnderRun) SARN_TRY(error);

  const ApeDecoderInfo& info = m_header.info;
  m_track = {
      .codec = kCodecAPE,
      .sampleRate = info.sampleRate,
      .channels = info.channels,
      .bitsPerSample = info.bitsPerSample,
      .duration = rescale(m_header.totalBlocks(), kMicrosecondsPerSecond, info.sampleRate),
  };
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE CAPEParser::readSeekTable() {
  const uint32_t frames = m_header.info.totalFrames;
  auto table = m_clip.load(m_junkLength + m_header.seekTableOffset, uint64_t{frames} * kWordSize);
  // The frames lie behind the table, so such a clip opens and has none.
  if (table.error() == PARSER_ErrorEndOfFile) return PARSER_ErrorNone;
  SARN_TRY(table);
  m_seekTable = std::move(*table);
  m_header.info.hasSeekTable = 1;
  for (uint32_t index = 0; index + 1 < frames; ++index) {
    if (frameOffset(index + 1) < frameOffset(index) || frameAt(index).end < frameOffset(index)) {
      return PARSER_ErrorFileCorrupt;
    }
  }
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE CAPEParser::scanTrailingTags() {
  if (m_trailingTagSize) return PARSER_ErrorNone;
  const auto size = m_tags.ScanAPETags(m_clip);
  if (size) m_trailingTagSize = *size;
  return size.error();
}

uint64_t CAPEParser::frameOffset(uint32_t index) const {
  return m_junkLength + ByteReader(m_seekTable, uint64_t{index} * kWordSize).le32();
}

CAPEParser::Frame CAPEParser::frameAt(uint32_t index) const {
  const auto skipAt = [&](uint64_t offset) { return static_cast<uint32_t>((offset - frameOffset(0)) % kWordSize); };
  Frame frame{.offset = frameOffset(index)};
  frame.skip = skipAt(frame.offset);
  if (index + 1 < m_header.info.totalFrames) {
    const uint64_t next = frameOffset(index + 1);
    frame.end = next - skipAt(next);
    return frame;
  }
  const uint64_t trailer = m_header.terminatingDataBytes + m_trailingTagSize.value_or(0);
  frame.mayBeShorter = !m_clip.hasKnownSize();
  if (!frame.mayBeShorter) {
    frame.end = saturatingSub(m_clip.size(), trailer);
    return frame;
  }
  // The count of blocks is the header's claim: the frame ends no later than the port holds once all of the clip has
  // come, and takes no more than one allocation while more may.
  const Availability arrived = m_clip.availability();
  const uint64_t room = arrived.complete ? saturatingSub(arrived.offset, frame.offset) : kMaxAllocation;
  frame.end = frame.offset + std::min(uint64_t{m_header.info.finalFrameBlocks} * kMostBytesPerBlock, room);
  return frame;
}

// Asked anew each time: while the clip downloads, what has arrived bounds its frames better and better.
int32_t CAPEParser::getTrackMaxBufferSizeDB(uint32_t /*trackId*/) {
  return saturate<int32_t>(std::min(largestFrame(), m_clip.largestReadable()) + kBufferMargin);
}

uint64_t CAPEParser::largestFrame() const {
  uint64_t largest = kLeastLargestFrame;
  for (uint32_t index = 0; m_seekTable && index < m_header.info.totalFrames; ++index) {
    const Frame frame = frameAt(index);
    if (frame.end <= m_clip.size()) largest = std::max(largest, saturatingSub(frame.end, frame.offset));
  }
  return largest;
}

PARSER_ERRORTYPE CAPEParser::readSample(MutableByteSpan out, uint32_t& size) {
  const ApeDecoderInfo& info = m_header.info;
  const bool hasFrame = m_seekTable && m_nextFrame < info.totalFrames;
  const bool isLast = m_nextFrame + 1 == info.totalFrames;
  if (hasFrame && isLast) SARN_TRY(scanTrailingTags());
  const Frame frame = hasFrame ? frameAt(m_nextFrame) : Frame{};
  if (!hasFrame || frame.end > m_clip.size() || (isLast && frame.end <= frame.offset)) {
    SARN_LOG(kLogHigh, "GetCurrentSample encountered EOF");
    return PARSER_ErrorEndOfFile;
  }

  const uint64_t length = frame.skip + (frame.end - frame.offset);
  size = saturate<uint32_t>(kPrefixSize + length);
  if (out.size() < kPrefixSize + length) {
    // A frame that may end with the clip is read as far as it goes; any other gets room only once the clip holds it.
    if (!frame.mayBeShorter) SARN_TRY(m_clip.checkHeld(frame.offset - frame.skip, length));
    return PARSER_ErrorInsufficientBufSize;
  }
  SARN_LOG(kLogLow, "GetCurrentSample read request @ offset %llu to read %llu bytes", frame.offset, length);
  const ClipBytes words = m_clip.read(frame.offset - frame.skip, out.subspan(kPrefixSize, length));
  const bool endsWithThePort = frame.mayBeShorter && words.error() == PARSER_ErrorEndOfFile &&
                               words.bytes.size() > frame.skip && !m_clip.aborted();
  if (!endsWithThePort) SARN_TRY(words);

  ByteWriter prefix(out);
  prefix.le(words.bytes.size() - frame.skip, kWordSize);
  prefix.le(frame.skip, kWordSize);
  prefix.le(m_nextFrame, kWordSize);
  size = static_cast<uint32_t>(kPrefixSize + words.bytes.size());
  m_sample = {
      .sampleNumber = m_sample.sampleNumber + 1,
      .size = size,
      .sampleTime = rescale(uint64_t{m_nextFrame} * info.blocksPerFrame, kMicrosecondsPerSecond, info.sampleRate),
      .sync = 1,
      .timeValid = 1,
  };
  ++m_nextFrame;
  return PARSER_ErrorNone;
}

// To the frame whose start is nearest; of two that are as near, the earlier.
Result<uint64_t> CAPEParser::seekTo(uint64_t timeMs, uint64_t /*currentTimeMs*/) {
  if (!m_seekTable) return PARSER_ErrorSeekFail;
  const ApeDecoderInfo& info = m_header.info;
  timeMs = std::min(timeMs, rescale(m_track.duration, kMillisecondsPerSecond, kMicrosecondsPerSecond));
  const uint64_t block = rescale(timeMs, info.sampleRate, kMillisecondsPerSecond);
  const uint64_t nearest =
      info.blocksPerFrame != 0 ? saturatingAdd(block, (info.blocksPerFrame - 1) / 2) / info.blocksPerFrame : 0;
  m_nextFrame = static_cast<uint32_t>(std::min<uint64_t>(nearest, info.totalFrames - 1));
  return timeMs;
}

PARSER_ERRORTYPE CAPEParser::getTrackDecoderSpecificInfoContent(uint32_t /*trackId*/, uint8_t* buf, uint32_t* size) {
  return answerWithBytes(bytesOfRecord(m_header.info), buf, size);
}

PARSER_ERRORTYPE CAPEParser::GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) {
  return size != nullptr ? m_tags.findMetaData(type, buf, *size, m_encoding) : PARSER_ErrorInvalidParam;
}

PARSER_ERRORTYPE CAPEParser::getAlbumArt(wchar_t* buf, uint32_t* size) {
  return size != nullptr ? m_tags.findAlbumArt(buf, *size) : PARSER_ErrorInvalidParam;
}

}  // namespace sarn
