/*
 * Finds AMR frames by their header byte, whose type gives the frame's length in the band's table.
 * StartParsing has to come first, since it sets where the frames begin; reading, seeking and the
 * duration build on that.
 */
#include "amrparser.h"

#include "id3tags.h"
#include "log.h"

namespace sarn {
namespace {

// Bounds the time that an open takes, and the memory of the seek table.
constexpr uint64_t kMaxSeekPosition = 60'000'000;

}  // namespace

IAudioParser::FrameVerdict amrParser::parse_frame_header(ByteSpan header, uint32_t& frameLength, uint32_t& frameTime) {
  // The type is in bits 3 to 6, and the shift binds tighter than the mask: 0x3C gives 7, which is
  // 32 bytes in the narrow band. The mask keeps the index within the 16 entries.
  frameLength = m_band.frameSizes[ByteReader(header).u8() >> 3 & 15];
  frameTime = frameLength != 0 ? kFrameMs : 0;
  return frameLength != 0 ? kFrame : kNoFrame;
}

PARSER_ERRORTYPE amrParser::StartParsing(AudioTrack& track) {
  if (m_clip.port() != nullptr && m_clip.hasKnownSize()) {
    SARN_LOG(kLogMedium, "%sFile::ContentLength %lld", m_band.name, m_clip.size());
  }
  // The magic number follows the tags that a clip may begin with.
  const Result<uint64_t> tagsEnd = ID3Tags::skipLeadingTags(m_clip);
  SARN_TRY(tagsEnd);
  // Without leading tags the first frame is at 6 in the narrow band and at 9 in the wide band.
  beginTrack(track, m_band.codec, m_band.sampleRate, *tagsEnd + m_band.magicSize, m_clip.size());
  return PARSER_ErrorNone;
}

Result<AudioFrame> amrParser::nextFrame() {
  // A new walker each time, so it starts wherever m_readOffset stands now, also after a seek.
  return FrameWalker(*this, m_clip, {m_readOffset, m_frames.end, m_frames.headerSize}).next();
}

PARSER_ERRORTYPE amrParser::GetCurrentSample(MutableByteSpan out, uint32_t& size) {
  const PARSER_ERRORTYPE error = SpeechEngine::GetCurrentSample(out, size);
  if (error == PARSER_ErrorEndOfFile) SARN_LOG(kLogHigh, "GetCurrentSample %s_END_OF_FILE", m_band.name);
  return error;
}

uint64_t amrParser::GetClipDuration() {
  const uint64_t scanned = scanDuration(kMaxSeekPosition);
  if (m_clip.size() <= kMaxSeekPosition) return scanned;
  if (!m_clip.hasKnownSize()) {
    SARN_LOG(kLogHigh, "GetClipDuration : can't get file size, don't get approx duration");
    return scanned;
  }
  SARN_LOG(kLogHigh, "GetClipDuration: File Size %llu is larger than max seek position", m_clip.size());
  const Result<AudioFrame> first = frameAt(m_frames.start);
  // The estimate takes all frames to be as long as the first: 64,000,000 bytes of 32-byte frames
  // count as 2,000,000 frames. If the first cannot be read, the duration is 0.
  return first ? saturatingMul((m_clip.size() - m_frames.start) / first->length, kFrameMs) : 0;
}

Result<uint64_t> amrParser::Seek(uint64_t time) {
  // The start needs no table.
  return time == 0 ? init_file_position() : seekByTable(time, kLandOnLastFrame);
}

// Stripping is accepted, once, and changes nothing.
bool amrParser::SetAudioOutputMode(FileSourceConfigItemEnum item) {
  if (item == FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME) return m_modes.set(item);
  if (item == FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER) return !m_modes.stripHeader && m_modes.set(item);
  return false;
}

}  // namespace sarn
