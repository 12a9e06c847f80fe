/*
 * Adds logging to the queries of SingleTrackFile, admits single-frame output as the one selectable
 * mode, and fills in the sample record after a read. The mode matters to finishSample, because
 * samples carry times only when they are single frames and the pace is known.
 */
#include "constantratefile.h"

#include "log.h"

namespace sarn {
namespace {

bool isSupported(FileSourceConfigItemEnum item) {
  if (item == FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME) return true;
  SARN_LOG(kLogError, "Unsupported enum value");
  return false;
}

}  // namespace

FileSourceStatus ConstantRateFile::SetAudioOutputMode(FileSourceConfigItemEnum item) {
  // Single-frame mode can be set once: a further call fails, since the mode is already on.
  return isSupported(item) && !m_modes.singleFrame && m_modes.set(item) ? FILE_SOURCE_SUCCESS : FILE_SOURCE_FAIL;
}

FileSourceStatus ConstantRateFile::GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) {
  // An unsupported item presets the answer to false, but the status still comes from confirm().
  if (!isSupported(item) && isSet != nullptr) *isSet = false;
  return m_modes.confirm(isSet, item);
}

PARSER_ERRORTYPE ConstantRateFile::peekCurSample(uint32_t trackId, file_sample_info_type* info) {
  SARN_LOG(kLogMedium, "%s::peekCurSample", m_logName);
  return SingleTrackFile::peekCurSample(trackId, info);
}

PARSER_ERRORTYPE ConstantRateFile::describeCurrentSample(uint32_t trackId, file_sample_info_type& info,
                                                         uint32_t& timescale, uint64_t& time) {
  SARN_LOG(kLogMedium, "%s::peekCurSample", m_logName);
  return SingleTrackFile::describeCurrentSample(trackId, info, timescale, time);
}

uint32_t ConstantRateFile::getTrackWholeIDList(uint32_t* ids) {
  SARN_LOG(kLogMedium, "%s::getTrackWholeIDList", m_logName);
  return SingleTrackFile::getTrackWholeIDList(ids);
}

uint32_t ConstantRateFile::getTrackAudioSamplingFreq(uint32_t trackId) {
  SARN_LOG(kLogMedium, "%s::getTrackAudioSamplingFreq", m_logName);
  return SingleTrackFile::getTrackAudioSamplingFreq(trackId);
}

int32_t ConstantRateFile::GetNumAudioChannels(uint32_t trackId) {
  SARN_LOG(kLogMedium, "%s::GetNumAudioChannels", m_logName);
  return SingleTrackFile::GetNumAudioChannels(trackId);
}

int32_t ConstantRateFile::getTrackMaxBufferSizeDB(uint32_t trackId) {
  SARN_LOG(kLogMedium, "%s::getTrackMaxBufferSizeDB", m_logName);
  return SingleTrackFile::getTrackMaxBufferSizeDB(trackId);
}

void ConstantRateFile::finishSample(uint64_t start, uint64_t end, uint32_t size) {
  const bool timed = m_modes.singleFrame && m_pace.isKnown();
  m_currentOffset = end;
  // The sum is taken in 64 bits, so the number stays at its maximum instead of wrapping to 0.
  m_sample.sampleNumber = saturate<uint32_t>(uint64_t{m_sample.sampleNumber} + 1);
  m_sample.size = size;
  // The record's offset is where the sample ends, the same place as m_currentOffset.
  m_sample.offset = end;
  m_sample.sync = 1;
  m_sample.timeValid = timed;
  m_sample.sampleTime = timed ? timeAt(start) : 0;
  // The difference of two converted offsets, not a converted size, so when samples adjoin, each
  // ends exactly where the next begins and rounding does not add up.
  m_sample.delta = timed ? timeAt(end) - m_sample.sampleTime : 0;
}

}  // namespace sarn
