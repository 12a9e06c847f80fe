#include "audioframecutter.h"

#include "log.h"
#include "trackinfo.h"

namespace sarn {
namespace {

// Enough for the header of any of the three codecs.
constexpr size_t kHeaderSize = 7;

bool isModeSet(FileBase& instance, FileSourceConfigItemEnum mode) {
  bool isSet = false;
  return instance.GetAudioOutputMode(&isSet, mode) == FILE_SOURCE_SUCCESS && isSet;
}

bool cutsAudioAnywhere(FileSourceFileFormat format) {
  return format == FILE_SOURCE_AVI || format == FILE_SOURCE_MP2PS || format == FILE_SOURCE_MP2TS ||
         format == FILE_SOURCE_MP2TS_WFD || format == FILE_SOURCE_MP2TS_LIVE;
}

float microseconds(uint64_t count, uint32_t perSecond) {
  return perSecond != 0 ? static_cast<float>(static_cast<double>(count) * kMicrosecondsPerSecond / perSecond) : 0;
}

bool hasMp3SyncWord(ByteSpan bytes) { return ByteReader(bytes).be16() >= 0xFFE0; }

const char* faultOfMp3Header(uint32_t header) {
  if ((header >> 19 & 3) == 1) return " invalid version..";
  if ((header >> 17 & 3) == 0) return "invalid layer number";
  const uint32_t bitRateIndex = header >> 12 & 15;
  return bitRateIndex == 0 || bitRateIndex == 15 ? "invalid bit-rate" : "invalid sample rate index";
}

}  // namespace

bool AudioFrameCutter::configure(FileBase& instance, uint32_t trackId) {
  const uint8_t codec = instance.getTrackOTIType(trackId);
  if (trackId != m_stream.trackId || codec != m_stream.codec) {
    m_held.clear();
    m_nAC3FirstBsid = 0;
    m_timed = false;
  }
  m_stream = {.trackId = trackId, .codec = codec};
  m_configured = true;
  m_enabled = (codec == kCodecMP3 || codec == kCodecAC3 || codec == kCodecAACADTS) &&
              cutsAudioAnywhere(formatOf(instance)) && isModeSet(instance, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME);
  if (!m_enabled) return false;
  m_stream.sampleRate = instance.getTrackAudioSamplingFreq(trackId);
  m_stream.channels = saturate<uint32_t>(instance.GetNumAudioChannels(trackId));
  m_stream.bitRate = instance.getTrackAverageBitrate(trackId);
  m_stream.stripHeader = isModeSet(instance, FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER);
  return true;
}

PARSER_ERRORTYPE AudioFrameCutter::GetNextAudioFrame(MutableByteSpan out, uint32_t& size, bool atEnd) {
  size = 0;
  const auto frame = findFrame();
  if (!frame || m_held.size() < (atEnd ? frame->length : frame->needed)) {
    return atEnd ? PARSER_ErrorEndOfFile : PARSER_ErrorDataUnderRun;
  }

  const ByteSpan bytes = slice(m_held.bytes().first(frame->length), frame->skipped);
  size = static_cast<uint32_t>(bytes.size());
  if (size > out.size()) return PARSER_ErrorInsufficientBufSize;
  copyBytes(bytes, out);
  m_held.consume(frame->length);
  m_frameTime += std::exchange(m_frameDuration, frame->durationUs);
  return PARSER_ErrorNone;
}

void AudioFrameCutter::describe(FileSourceSampleInfo& info) const {
  info.startTime = saturate<uint64_t>(m_frameTime);
  info.delta = saturate<uint64_t>(m_frameDuration);
  info.endTime = saturate<uint64_t>(m_frameTime + m_frameDuration);
}

void AudioFrameCutter::restartAt(uint64_t timeMs) {
  m_held.clear();
  m_frameTime = static_cast<double>(timeMs) * kMicrosecondsPerMillisecond;
  m_frameDuration = 0;
  m_timed = true;
  if (m_enabled) {
    SARN_LOG(kLogMedium, "Audio frame's basetime is updated to %llu after seek", saturate<uint64_t>(m_frameTime));
  }
}

void AudioFrameCutter::startAt(uint64_t timeUs) {
  if (std::exchange(m_timed, true)) return;
  m_frameTime = static_cast<double>(timeUs);
  m_frameDuration = 0;
}

// Drops the bytes before the first frame, all but those that may begin a header.
std::optional<AudioFrameCutter::Frame> AudioFrameCutter::findFrame() {
  for (size_t dropped = 0; m_held.size() >= kHeaderSize; ++dropped, m_held.consume(1)) {
    const ByteSpan bytes = m_held.bytes();
    const auto frame = m_stream.codec == kCodecMP3   ? GetMP3AudioInfo(bytes)
                       : m_stream.codec == kCodecAC3 ? GetAC3AudioInfo(bytes, dropped)
                                                     : GetAACAudioInfo(bytes);
    if (frame) return frame;
  }
  return std::nullopt;
}

std::optional<tech_data_mp3> AudioFrameCutter::FillMP3TechHdr(ByteSpan header) const {
  const uint32_t word = ByteReader(header).be32();
  const auto decoded = ParseMP3FrameHeader(word);
  if (!decoded) {
    SARN_LOG(kLogHigh, "FillMP3TechHdr failed,%s", faultOfMp3Header(word));
  } else if (m_stream.sampleRate != 0 && m_stream.sampleRate != decoded->sampleRate) {
    SARN_LOG(kLogHigh, "FillMP3TechHdr nsampleratefromparser != nsamplefreq");
  } else if (m_stream.channels != 0 && m_stream.channels != decoded->channels()) {
    SARN_LOG(kLogHigh, "FillMP3TechHdr nchannelsfromparser != nchannels");
  } else {
    return decoded;
  }
  return std::nullopt;
}

// Eleven set bits are soon found in other data, so the next frame has to agree.
std::optional<AudioFrameCutter::Frame> AudioFrameCutter::GetMP3AudioInfo(ByteSpan bytes) const {
  if (!hasMp3SyncWord(bytes)) return std::nullopt;
  SARN_LOG(kLogMedium, "Found MP3 sync word");
  const auto first = FillMP3TechHdr(bytes);
  if (!first) return std::nullopt;
  const Frame frame{
      .length = first->frameLength,
      .durationUs = microseconds(first->samplesPerFrame(), first->sampleRate),
      .needed = first->frameLength + uint32_t{kHeaderSize},
  };
  if (bytes.size() < frame.needed) return frame;

  const ByteSpan next = bytes.subspan(frame.length);
  if (!hasMp3SyncWord(next)) {
    SARN_LOG(kLogHigh, "GetMP3AudioInfo validation failed, no sync word");
    return std::nullopt;
  }
  const auto second = FillMP3TechHdr(next);
  if (!second || ((first->header ^ second->header) & tech_data_mp3::kStreamMask) != 0 ||
      first->channelMode != second->channelMode) {
    SARN_LOG(kLogHigh, "GetMP3AudioInfo validation failed");
    return std::nullopt;
  }
  SARN_LOG(kLogMedium, "GetMP3AudioInfo validated 2 frames successfully");
  return frame;
}

std::optional<AudioFrameCutter::Frame> AudioFrameCutter::GetAC3AudioInfo(ByteSpan bytes, size_t position) {
  if (!matchesAt(bytes, 0, "\x0B\x77")) return std::nullopt;
  const auto header = parseAc3FrameHeader(bytes);
  if (!header || header->sampleRate != m_stream.sampleRate ||
      (m_nAC3FirstBsid != 0 && header->bsid != m_nAC3FirstBsid)) {
    SARN_LOG(kLogMedium, "AC3 sync word emulation at %llu, pb time %f", position, m_frameTime);
    return std::nullopt;
  }
  m_nAC3FirstBsid = header->bsid;
  const uint64_t bits = uint64_t{header->frameSize} * 8;
  return Frame{header->frameSize, m_stream.bitRate != 0 ? microseconds(bits, m_stream.bitRate) : m_frameDuration};
}

std::optional<AudioFrameCutter::Frame> AudioFrameCutter::GetAACAudioInfo(ByteSpan bytes) const {
  const auto header = parseAdtsHeader(bytes);
  if (!header || header->frameLength == 0) return std::nullopt;
  const float durationUs = microseconds(AdtsHeader::kSamplesPerBlock, header->sampleRate());
  SARN_LOG(kLogLow, "GetAACAudioInfo frameLength %u, frame_time %llu", header->frameLength,
           saturate<uint64_t>(durationUs));
  const bool strip = m_stream.stripHeader && header->frameLength > AdtsHeader::kSize;
  if (strip) SARN_LOG(kLogLow, "FileSourceHelper::GetNextAudioFrame               AAC_ADTS_AUDIO bStripAudioHeader");
  return Frame{header->frameLength, durationUs, strip ? header->size() : 0};
}

}  // namespace sarn
