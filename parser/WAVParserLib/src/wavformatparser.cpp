// The samples of a WAV clip, and their times.
#include "wavformatparser.h"

#include <algorithm>

#include "codecrecords.h"
#include "imaadpcm.h"
#include "log.h"

namespace sarn {
namespace {

constexpr uint32_t kBufferSize = 32768;
constexpr uint32_t kGsmBlockSize = 65;
constexpr uint32_t kGsmSamplesPerBlock = 320;
constexpr uint32_t kGsmBufferSize = 15 * kGsmBlockSize;
// 10 ms at 8 kHz, the frame that G.711 decoders take.
constexpr uint32_t kG711FrameSize = 80;

bool isG711(uint16_t tag) { return tag == kWaveAlaw || tag == kWaveMulaw; }

bool isReadAsStored(uint16_t tag) {
  return tag == kWavePcm || tag == kWaveExtensible || tag == kWaveGsm610 || isG711(tag);
}

}  // namespace

// The least that can be read on its own.
uint32_t wavformatParser::frameSize() const {
  if (m_format.tag == kWaveImaAdpcm) return m_format.blockAlign;
  if (m_format.tag == kWaveGsm610) return kGsmBlockSize;
  return uint32_t{m_format.bitsPerSample} * m_format.channels / 8;
}

uint64_t wavformatParser::timeOfBytes(uint64_t bytes) const {
  const uint64_t rate = m_format.sampleRate;
  if (m_format.tag == kWaveImaAdpcm) {
    const uint64_t samplesPerBlock = imaFramesPerBlock(m_format.blockAlign, m_format.channels);
    const auto rest = static_cast<uint32_t>(bytes % m_format.blockAlign);
    const uint64_t cut = isImaBlockLayout(rest, m_format.channels) ? imaFramesPerBlock(rest, m_format.channels) : 0;
    return rescale(saturatingAdd(saturatingMul(bytes / m_format.blockAlign, samplesPerBlock), cut),
                   kMillisecondsPerSecond, rate);
  }
  if (m_format.tag == kWaveGsm610) {
    return rescale(bytes, uint64_t{kGsmSamplesPerBlock} * kMillisecondsPerSecond, rate * kGsmBlockSize);
  }
  const uint64_t channels = m_format.channels;
  if (m_format.bitsPerSample == 0) return rescale(bytes, kMillisecondsPerSecond, channels * m_format.bytesPerSecond);
  return rescale(bytes, uint64_t{8} * kMillisecondsPerSecond, channels * m_format.bitsPerSample * rate);
}

uint64_t wavformatParser::bytesOfTime(uint64_t timeMs) const {
  const uint64_t channels = m_format.channels;
  const uint64_t bits = m_format.bitsPerSample;
  const uint64_t frames = rescale(timeMs, m_format.sampleRate, kMillisecondsPerSecond);
  if (m_format.tag == kWaveImaAdpcm) {
    const uint64_t samplesPerBlock = imaFramesPerBlock(m_format.blockAlign, m_format.channels);
    return saturatingMul(roundUp(frames, samplesPerBlock) / samplesPerBlock, m_format.blockAlign);
  }
  if (bits == 0) return rescale(timeMs, channels * m_format.bytesPerSecond, kMillisecondsPerSecond);
  if (bits <= 8) return rescale(timeMs, channels * m_format.sampleRate * bits, uint64_t{8} * kMillisecondsPerSecond);
  return saturatingMul(frames, bits / 8 * channels);
}

uint64_t wavformatParser::GetClipDurationInMsec() const {
  if (m_format.valid == 0) SARN_LOG(kLogError, "wavformatparser::get_duration:Bad state, wav format not set!");
  return m_format.bytesPerSecond != 0 ? timeOfBytes(m_dataSize) : 0;
}

bool wavformatParser::RandomAccessDenied() const {
  const bool denied = m_format.bytesPerSecond == 0 && m_format.bitsPerSample == 0;
  if (denied) SARN_LOG(kLogHigh, "Random Access Denied %d", 1);
  return denied;
}

wav_audio_info_t wavformatParser::GetAudioInfo() const {
  uint32_t size = m_format.tag == kWaveGsm610 ? kGsmBufferSize : kBufferSize;
  if (m_format.tag == kWaveImaAdpcm) size = std::max(size, imaDecodedSize(m_format.blockAlign, m_format.channels));
  return {.maxBufferSize = size, .blockAlign = blockAlign()};
}

PARSER_ERRORTYPE wavformatParser::GetCurrentSample(const PcmConversion& conversion, MutableByteSpan out,
                                                   uint32_t& size) {
  PARSER_ERRORTYPE error = PARSER_ErrorEndOfFile;
  if (m_format.tag == kWaveImaAdpcm) {
    error = readImaBlock(out, size);
  } else if (!isReadAsStored(m_format.tag)) {
    SARN_LOG(kLogError, "GetCurrentSample WAV_READ_FAILURE");
  } else if (conversion.resizes()) {
    error = m_cursor.readConverted(m_clip, conversion, out, size);
  } else {
    const uint32_t most = m_format.bitsPerSample == 8 ? kBufferSize / 2 : kBufferSize;
    error = m_cursor.read(m_clip, slice(out, 0, std::max(most, m_cursor.frameSize)), size);
  }
  if (error == PARSER_ErrorEndOfFile) SARN_LOG(kLogHigh, "GetCurrentSample encountered EOF");
  if (error == PARSER_ErrorEndOfFile && m_cursor.offset < m_cursor.end) {
    SARN_LOG(kLogHigh, "GetCurrentSample @ EOF m_nCurrOffset %llu m_nFileSize %llu", m_cursor.offset, m_clip.size());
  }
  if (error == PARSER_ErrorReadFail) SARN_LOG(kLogError, "GetCurrentSample WAV_READ_FAILURE");
  return error;
}

// The last block may be cut short, by the data's size or by the clip's end: it is expanded as far as its bytes go.
PARSER_ERRORTYPE wavformatParser::readImaBlock(MutableByteSpan out, uint32_t& size) {
  const uint64_t left = std::min<uint64_t>(saturatingSub(m_cursor.end, m_cursor.offset), m_format.blockAlign);
  size = imaDecodedSize(m_format.blockAlign, m_format.channels);
  if (!isImaBlockLayout(static_cast<uint32_t>(left), m_format.channels)) return PARSER_ErrorEndOfFile;
  if (out.size() < size) return PARSER_ErrorInsufficientBufSize;
  const ClipBytes block = m_clip.viewUpTo(m_cursor.offset, left);
  SARN_TRY(block);
  if (!isImaBlockLayout(static_cast<uint32_t>(block.bytes.size()), m_format.channels)) return PARSER_ErrorEndOfFile;
  m_cursor.offset += block.bytes.size();
  size = decodeImaBlock(block.bytes, m_format.channels, out);
  return PARSER_ErrorNone;
}

void wavformatParser::Seek(uint64_t timeMs) {
  uint64_t position = bytesOfTime(timeMs);
  if (isG711(m_format.tag)) {
    SARN_LOG(kLogMedium, "update playback pos on g711 frame boundary, offset update %llu", position);
    position = roundUp(position, kG711FrameSize);
    SARN_LOG(kLogMedium, "updated playback_position on g711 frame boundary %llu", position);
  }
  SARN_LOG(kLogMedium, "updating playback_position on block align, file position update %llu", position);
  position = roundUp(position, blockAlign());
  SARN_LOG(kLogMedium, "updated playback_position on block align%llu", position);
  set_newfile_position(saturatingAdd(m_dataStart, position));
}

}  // namespace sarn
