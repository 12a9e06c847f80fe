#include "mp3parser.h"

#include <algorithm>

#include "log.h"

namespace sarn {
namespace {

constexpr uint32_t kMaxFrameSize = 3000;
constexpr uint32_t kNsPerUs = 1000;
constexpr uint64_t kBitsPerByte = 8;
/// No seek lands closer to the end.
constexpr uint64_t kEndMarginMs = 100;

}  // namespace

PARSER_ERRORTYPE mp3Parser::StartParsing(AudioTrack& track) {
  // The frames come before the tags, so that another format's clip is declined without reading its picture.
  const Result<uint64_t> tagsEnd = ID3Tags::skipLeadingTags(m_clip);
  SARN_TRY(tagsEnd);
  m_frames = {.end = kUnknownSize, .headerSize = tech_data_mp3::kSize};
  const PARSER_ERRORTYPE error = findFirstFrame(*tagsEnd);
  if (error == PARSER_ErrorEndOfFile) {
    SARN_LOG(kLogError, "parse_file_header could not find valid MP3 frames in file...");
    return PARSER_ErrorFileCorrupt;
  }
  SARN_TRY(error);

  m_tags = {};
  SARN_TRY(m_tags.readLeadingTags(m_clip));
  m_hasHlsTimestamp = std::ranges::any_of(m_tags.id3v2(), [](auto& tag) { return tag.hlsTimestampMs.has_value(); });
  findTrailingTags();

  m_clipSize = m_clip.size();
  if (!m_clip.hasKnownSize()) m_clipSize = m_frames.end = statedEnd();
  m_rate = m_vbrHeader ? kRateConstant : kRateUnknown;
  if (isVbr()) m_reference.bitRate = 0;
  (void)learnRate();
  deriveTimes();
  init_file_position();

  track = {.codec = m_reference.layer == tech_data_mp3::kLayer2 ? kCodecMP2 : kCodecMP3,
           .sampleRate = m_reference.sampleRate,
           .channels = m_reference.channels(),
           .averageBitRate = m_reference.bitRate,
           .maxBitRate = m_reference.maxBitRate,
           .maxBufferSize = kMaxFrameSize};
  return PARSER_ErrorNone;
}

// A frame that carries a VBR header is no audio.
PARSER_ERRORTYPE mp3Parser::findFirstFrame(uint64_t from) {
  Result<SyncPoint> first = find_mp3_frame_sync(from, kOpening);
  SARN_TRY(first);
  auto vbrHeader = mp3vbrheader::read(m_clip, first->offset, first->header);
  SARN_TRY(vbrHeader);
  m_vbrHeader = std::move(*vbrHeader);
  m_vbrHeaderFrameSize = m_vbrHeader ? first->header.frameLength : 0;
  if (m_vbrHeader) first = find_mp3_frame_sync(first->offset + first->header.frameLength, kOpening);
  SARN_TRY(first);
  m_frames.start = first->offset;
  m_reference = first->header;
  return PARSER_ErrorNone;
}

uint64_t mp3Parser::statedEnd() const {
  const uint32_t bytes = m_vbrHeader ? m_vbrHeader->get_total_bytes() : 0;
  return bytes != 0 ? m_frames.start + bytes : kUnknownSize;
}

// A header that counts the frames gives the duration, since the first frame's rate need not be the clip's: a cut may
// leave one of a lower rate in front. Without the count, the first frame's rate is taken for the whole clip's.
void mp3Parser::deriveTimes() {
  const uint64_t scaledFrame = uint64_t{m_reference.samplesPerFrame()} * kMicrosecondsPerSecond;
  const float frameTime = static_cast<float>(scaledFrame) / static_cast<float>(m_reference.sampleRate);
  m_frameTime = saturate<uint32_t>(frameTime);
  m_frameTimeFraction = saturate<uint32_t>((frameTime - static_cast<float>(m_frameTime)) * kNsPerUs);

  if (m_clipSize == kUnknownSize) return;
  // The tags behind the audio take no time. Encoders count the header's own frame in its bytes.
  const uint64_t audioEnd = std::min({m_clipSize, m_frames.end, statedEnd()});
  const uint64_t audioBytes = saturatingSub(audioEnd, m_frames.start);
  const uint32_t frames = m_vbrHeader ? m_vbrHeader->get_total_frames() : 0;
  if (frames != 0) {
    m_duration = rescale(frames, scaledFrame, m_reference.sampleRate);
    // Where the header counts the bytes as well, both counts are of the whole clip, even of one cut short.
    const uint32_t statedBytes = m_vbrHeader->get_total_bytes();
    const uint64_t pacedBytes = statedBytes > m_vbrHeaderFrameSize ? statedBytes - m_vbrHeaderFrameSize : audioBytes;
    m_pace = {pacedBytes, m_duration / kMicrosecondsPerMillisecond};
  } else if (!isVbr()) {
    m_pace = Pace::ofBitRate(m_reference.bitRate);
    m_duration = rescale(audioBytes, kBitsPerByte * kMicrosecondsPerSecond, m_reference.bitRate);
  }
}

// Some encoders of variable rate write no header, and a clip cut from the middle of one has none: taking its first
// frame's rate for all would misplace every seek and the duration.
PARSER_ERRORTYPE mp3Parser::learnRate() {
  if (m_rate != kRateUnknown) return PARSER_ErrorNone;
  const Result<bool> varies = rateVariesEarly();
  SARN_TRY(varies);
  m_rate = *varies ? kRateVaries : kRateConstant;
  if (*varies) m_duration = 0;
  return PARSER_ErrorNone;
}

bool mp3Parser::hasDirectSeek() const { return m_duration != 0 && (!isVbr() || hasVbrTable()); }

uint64_t mp3Parser::GetClipDuration() {
  (void)learnRate();
  return m_clipSize == kUnknownSize || m_clip.isStreaming() || hasDirectSeek() ? m_duration : scanDuration(statedEnd());
}

PARSER_ERRORTYPE mp3Parser::GetCurrentSample(MutableByteSpan out, uint32_t& size) {
  Result<AudioFrame> frame = frameAt(m_readOffset);
  if (frame.error() == PARSER_ErrorInvalidFrame) frame = resynchronise(m_readOffset);
  if (frame.error() == PARSER_ErrorEndOfFile) SARN_LOG(kLogHigh, "GetCurrentSample EOF reached");
  SARN_TRY(frame);
  SARN_TRY(deliverFrames(*frame, 0, out, size));
  if (m_modes.singleFrame) {
    m_clock.advance(m_frameTime + m_clock.fraction / kNsPerUs);
    m_clock.fraction = m_clock.fraction % kNsPerUs + m_frameTimeFraction;
  }
  return PARSER_ErrorNone;
}

Result<uint64_t> mp3Parser::Seek(uint64_t time) {
  uint64_t targetMs = time / kMicrosecondsPerMillisecond;
  if (hasDirectSeek())
    targetMs = std::min(targetMs, saturatingSub(m_duration / kMicrosecondsPerMillisecond, kEndMarginMs));
  if (targetMs == 0) {
    SARN_LOG(kLogHigh, "m_pMP3Parser->Seek returned 0,doing init_file_position");
    return init_file_position();
  }
  SARN_TRY(learnRate());
  if (hasDirectSeek()) return seekDirectly(targetMs);
  // The table that the duration builds by name, where a download or a stream has not built it, so that the seek
  // lands alike. The scan goes no further than the data at hand.
  if (m_rate == kRateVaries && !hasSeekTable() && m_clipSize != kUnknownSize) (void)scanDuration(statedEnd());

  const Result<uint64_t> reached = hasSeekTable() ? seekByTable(time, kFail) : seekByFrameScan(time, kFail);
  if (reached.error() == PARSER_ErrorDataUnderRun) SARN_LOG(kLogError, "GetCurrentSample MP3_DATA_UNDERRUN");
  if (reached.error() == PARSER_ErrorEndOfFile) SARN_LOG(kLogError, "GetCurrentSample MP3_READ_FAILURE");
  SARN_TRY(reached);
  return roundDown(*reached, kMicrosecondsPerMillisecond);
}

Result<uint64_t> mp3Parser::seekDirectly(uint64_t targetMs) {
  const uint64_t durationMs = m_duration / kMicrosecondsPerMillisecond;
  const uint64_t offset = saturatingAdd(
      m_frames.start, isVbr() ? m_vbrHeader->get_seek_position(targetMs, durationMs) : m_pace.offsetAt(targetMs));
  SARN_LOG(kLogHigh, "MP3: clip, seek offset value %llu", offset);
  const Result<AudioFrame> frame = resynchronise(offset);
  SARN_TRY(frame);
  // Only a constant rate tells when the frame that was found begins.
  const uint64_t frameMs = isVbr() ? targetMs : m_pace.timeAt(frame->offset - m_frames.start);
  SARN_TRY(seekToFrame(frame, saturatingMul(frameMs, kMicrosecondsPerMillisecond)));
  return targetMs * kMicrosecondsPerMillisecond;
}

// Stripping is recorded, once, but frames always keep their headers.
bool mp3Parser::SetAudioOutputMode(FileSourceConfigItemEnum item) {
  if (item == FILE_SOURCE_MEDIA_RETAIN_AUDIO_HEADER) return false;
  if (item == FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER && m_modes.stripHeader) return false;
  return m_modes.set(item);
}

mpeg1_tag mp3Parser::GetMP3DecodeInfo() const {
  constexpr uint16_t kLayer3 = 4;
  constexpr uint32_t kJointStereo = 1;
  constexpr unsigned kPrivate = 0x01;
  constexpr unsigned kCopyright = 0x02;
  constexpr unsigned kOriginalAndProtected = 0x0C;
  constexpr unsigned kMpeg1 = 0x10;

  const tech_data_mp3& frame = m_reference;
  const bool layer3 = frame.layer == tech_data_mp3::kLayer3;
  const bool extended = layer3 && frame.channelMode == kJointStereo && frame.modeExtension != 0;
  return {.layer = layer3 ? kLayer3 : uint16_t{0},
          .mode = static_cast<uint16_t>(1U << frame.channelMode),
          .modeExtension = static_cast<uint16_t>(extended ? 1U << frame.modeExtension : 0U),
          .emphasis = static_cast<uint16_t>(frame.emphasis + 1),
          .flags = static_cast<uint16_t>((frame.privateBit ? kPrivate : 0U) | (frame.copyright ? kCopyright : 0U) |
                                         (frame.original ? kOriginalAndProtected : 0U) | kMpeg1),
          .bitRate = frame.bitRate};
}

}  // namespace sarn
