/*
 * Narrows the framed base to the two output modes that AMR accepts and adds logging to its seek.
 * Setting and querying a mode both ask isSupported first, but only setting stops there: a query
 * still takes its status from the base.
 */
#include "amrfile.h"

#include "log.h"

namespace sarn {

AmrBandFile::AmrBandFile(const OpenRequest& request, const AmrBand& band)
    : FramedAudioFile(request, band.format, kMillisecondsPerSecond), m_parser(m_clip, band) {}

bool AmrBandFile::isSupported(FileSourceConfigItemEnum item) const {
  if (item == FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME || item == FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER) return true;
  // Narrow band refuses the same items, without a log line.
  if (isWideBand()) SARN_LOG(kLogError, "amrwbParser::SetAudioOutputMode(): Invalid eConfigParam %d", item);
  return false;
}

FileSourceStatus AmrBandFile::SetAudioOutputMode(FileSourceConfigItemEnum item) {
  return isSupported(item) ? FramedAudioFile::SetAudioOutputMode(item) : FILE_SOURCE_FAIL;
}

FileSourceStatus AmrBandFile::GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) {
  // Cleared before the base is asked, so that the flag has a value even if the base leaves it
  // alone.
  if (!isSupported(item) && isSet != nullptr) *isSet = false;
  return FramedAudioFile::GetAudioOutputMode(isSet, item);
}

Result<uint64_t> AmrBandFile::seekTo(uint64_t timeMs, uint64_t currentTimeMs) {
  const Result<uint64_t> reached = FramedAudioFile::seekTo(timeMs, currentTimeMs);
  // Only a seek that lands at the very start is logged; the result passes through unchanged.
  if (reached && *reached == 0) {
    SARN_LOG(isWideBand() ? kLogHigh : kLogMedium, " %sFile::resetPlayback %u repos_time %llu current TS %llu",
             m_parser.band().name, kTrackId, timeMs, currentTimeMs);
  }
  return reached;
}

}  // namespace sarn
