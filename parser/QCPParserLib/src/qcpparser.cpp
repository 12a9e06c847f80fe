/*
 * Finds, times and seeks the packets of a QCP clip, each lasting kFrameMs. StartParsing must come
 * first, because the header chooses between two paths: at a fixed rate, duration and seek
 * positions are computed from packet count and size, while otherwise they rest on the rate map and
 * on scanned frames.
 */
#include "qcpparser.h"

#include <algorithm>

#include "log.h"

namespace sarn {

IAudioParser::FrameVerdict qcpParser::parse_frame_header(ByteSpan header, uint32_t& frameLength, uint32_t& frameTime) {
  // At a fixed rate the octet is not looked at; otherwise one that the map lacks gives 0 and so
  // kNoFrame.
  frameLength = m_header.isFixedRate() ? m_header.packetSize : m_header.sizeByRateOctet[ByteReader(header).u8()];
  // Overrides the lookup, since an unsized clip can still carry a rate map.
  if (m_header.varRateFlag == QcpHeader::kUnsizedRate) frameLength = 0;
  frameTime = frameLength != 0 ? kFrameMs : 0;
  return frameLength != 0 ? kFrame : kNoFrame;
}

PARSER_ERRORTYPE qcpParser::StartParsing(AudioTrack& track) {
  SARN_TRY(parse_file_header(m_clip, m_header));
  beginTrack(track, m_header.evrc ? kCodecEVRC : kCodecQCELP134, m_header.sampleRate, m_header.dataStart,
             m_header.dataEnd);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE qcpParser::GetCurrentSample(MutableByteSpan out, uint32_t& size) {
  const PARSER_ERRORTYPE error = SpeechEngine::GetCurrentSample(out, size);
  if (error == PARSER_ErrorEndOfFile) SARN_LOG(kLogHigh, "GetCurrentSample QCP_END_OF_FILE");
  if (error == PARSER_ErrorReadFail) SARN_LOG(kLogFatal, "GetCurrentSample QCP_READ_FAILURE");
  return error;
}

// An octet that the rate map lacks is stepped over, as a scan of the clip does.
Result<AudioFrame> qcpParser::nextFrame() {
  // Ends at once rather than stepping byte by byte through data in which no header would count.
  if (m_header.varRateFlag == QcpHeader::kUnsizedRate) return PARSER_ErrorEndOfFile;
  return FrameWalker(*this, m_clip, {m_readOffset, m_frames.end, m_frames.headerSize}).next();
}

uint64_t qcpParser::GetClipDuration() {
  constexpr uint64_t kLargestScannedClip = uint64_t{64} << 20;
  if (m_header.isFixedRate()) return uint64_t{m_header.sizeInPackets} * kFrameMs;
  if (m_clip.size() <= kLargestScannedClip) return scanDuration();
  // Above 64 MiB the duration is projected from the first 256 packets instead of a full scan, and
  // kept for later calls.
  if (m_approxDuration == 0) m_approxDuration = GetApproxDuration();
  return m_approxDuration;
}

uint64_t qcpParser::GetApproxDuration() {
  constexpr uint32_t kPacketsMeasured = 256;
  SARN_LOG(kLogHigh, "GetApproxDuration");
  const Result<FrameTally> tally = tallyFirstFrames(kPacketsMeasured);
  const uint64_t duration = tally ? tally->framesIn(m_frames.end - m_frames.start) * kFrameMs : 0;
  SARN_LOG(kLogHigh, "GetApproxDuration calculated is %llu", duration);
  return duration;
}

// At a fixed rate the time reached is that of the packet landed on; beyond the last one, that of the data's end.
Result<uint64_t> qcpParser::Seek(uint64_t time) {
  if (time == 0) return init_file_position();
  if (!m_header.isFixedRate()) return seekByTable(time, kLandOnLastFrame);
  const uint64_t packets = rescale(saturatingSub(m_frames.end, m_frames.start), 1, m_header.packetSize);
  // Rounds down to the packet that contains the time. With 100 packets, a time inside packet 40
  // lands on its start, while one beyond the data gives 100, which is not inside and so becomes an
  // empty frame at the end.
  const uint64_t packet = std::min(time / kFrameMs, packets);
  const uint64_t offset = m_frames.start + packet * m_header.packetSize;
  const bool inside = packet < packets;
  return seekToFrame(inside ? AudioFrame{offset, m_header.packetSize} : AudioFrame{m_frames.end}, packet * kFrameMs);
}

bool qcpParser::RandomAccessDenied() const {
  SARN_LOG(kLogHigh, "qcpParser checking if seek is supported...");
  if (m_header.isFixedRate()) {
    SARN_LOG(kLogHigh, "qcpParser can support the seek!!!");
    return false;
  }
  if (!hasSeekTable()) SARN_LOG(kLogHigh, "qcpParser can't support the seek..");
  return !hasSeekTable();
}

bool qcpParser::SetAudioOutputMode(FileSourceConfigItemEnum item) {
  // The order matters: set() runs only for a single-frame request that is not yet in force, so
  // asking a second time answers false.
  return item == FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME && !m_modes.singleFrame && m_modes.set(item);
}

}  // namespace sarn
