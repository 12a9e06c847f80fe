#include "wavfile.h"

#include <algorithm>

#include "answers.h"
#include "codecrecords.h"
#include "log.h"

namespace sarn {
namespace {

struct WaveCodec {
  WaveFormatTag tag;
  CodecByte codec;
  const char* name;
};

constexpr auto kCodecs = std::to_array<WaveCodec>({
    {kWavePcm, kCodecPCM, "PCM_AUDIO"},
    {kWaveImaAdpcm, kCodecPCM, "PCM_AUDIO"},
    {kWaveExtensible, kCodecPCM, "PCM_AUDIO"},
    {kWaveAlaw, kCodecG711Alaw, "G711_ALAW_AUDIO"},
    {kWaveMulaw, kCodecG711Mulaw, "G711_MULAW_AUDIO"},
    {kWaveG723, kCodecG723, "G723_AUDIO"},
    {kWaveGsm610, kCodecGSM, "GSM_FR_AUDIO"},
    {kWaveG721, kCodecG721, "G721_AUDIO"},
});

CodecByte codecOf(uint16_t tag) {
  const auto* known = std::ranges::find(kCodecs, tag, &WaveCodec::tag);
  if (known == kCodecs.end()) {
    SARN_LOG(kLogError, "WAVFile::getTrackOTIType %d is not supported", tag);
    return kCodecNone;
  }
  SARN_LOG(kLogLow, "WAVFile::getTrackOTIType %s", known->name);
  return known->codec;
}

}  // namespace

WAVFile::WAVFile(const OpenRequest& request) : SingleTrackFile(request, FILE_SOURCE_WAV, kMillisecondsPerSecond) {
  if (m_clip.port() != nullptr && m_clip.hasKnownSize()) {
    SARN_LOG(kLogMedium, "WAVFile::ContentLength %llu", m_clip.size());
  }
  open();
}

PARSER_ERRORTYPE WAVFile::parseHeader() {
  SARN_TRY(m_engine.StartParsing());
  const tech_data_wav& format = m_engine.GetFormatChunk();
  m_track = {
      .codec = codecOf(format.tag),
      .sampleRate = format.sampleRate,
      .channels = format.channels,
      .bitsPerSample = format.tag == kWaveImaAdpcm ? 16U : format.bitsPerSample,
      .channelMask = format.channelMask,
      .maxBufferSize = m_engine.GetAudioInfo().maxBufferSize,
      .duration = m_engine.GetClipDurationInMsec(),
  };
  return PARSER_ErrorNone;
}

FileSourceStatus WAVFile::SetConfiguration(FileSourceConfigItemEnum item) {
  const bool upgrade = item == FILE_SOURCE_MEDIA_ENABLE_PCM_SAMPLE_UPGRADE;
  if (!upgrade && item != FILE_SOURCE_MEDIA_DISABLE_PCM_SAMPLE_UPGRADE) return FILE_SOURCE_FAIL;
  // G.711 has eight bits too, but they are not linear.
  if (m_track.codec == kCodecPCM) m_conversion = {.bitsPerSample = m_track.bitsPerSample, .upgrade = upgrade};
  return FILE_SOURCE_SUCCESS;
}

int32_t WAVFile::getTrackMaxBufferSizeDB(uint32_t trackId) {
  const int32_t size = SingleTrackFile::getTrackMaxBufferSizeDB(trackId);
  if (!m_conversion.upgrade) return size;
  // Three samples convert to a whole number of bytes at either depth.
  const auto widened = saturate<int32_t>(rescale(size, m_conversion.convertedSize(3), 3));
  SARN_LOG(kLogMedium, "getTrackMaxBufferSizeDB value for 24/8bit PCM clips is %d", widened);
  return widened;
}

PARSER_ERRORTYPE WAVFile::getTrackDecoderSpecificInfoContent(uint32_t /*trackId*/, uint8_t* buf, uint32_t* size) {
  if (!_success) return PARSER_ErrorDefault;
  return answerWithBytes(bytesOfRecord(m_engine.GetFormatChunk()), buf, size);
}

PARSER_ERRORTYPE WAVFile::readSample(MutableByteSpan out, uint32_t& size) {
  const uint64_t time = m_engine.GetCurSampleTime();
  const PARSER_ERRORTYPE error = m_engine.GetCurrentSample(m_conversion, out, size);
  if (error == PARSER_ErrorNone || error == PARSER_ErrorEndOfFile) m_sample = {.sampleTime = time, .timeValid = 1};
  return error;
}

Result<uint64_t> WAVFile::seekTo(uint64_t timeMs, uint64_t currentTimeMs) {
  if (timeMs == 0) {
    SARN_LOG(kLogMedium, " WAVFile::resetPlayback %u repos_time %llu current TS %llu", kTrackId, timeMs, currentTimeMs);
  }
  m_engine.Seek(timeMs);
  m_sample.sampleTime = timeMs;
  return timeMs;
}

}  // namespace sarn
