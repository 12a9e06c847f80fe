// Asking a parser about its tracks.
#pragma once

#include "filebase.h"
#include "tracktable.h"

namespace sarn {

/// The tracks of each media type that the instance lists, whether or not the source can describe them.
TrackCounts IdentifyTracksMajorType(FileBase& instance);

/// The instance's tracks of one media type. Nothing when there is no memory to ask.
std::optional<TrackList> describeTracks(FileBase& instance, FileSourceMjMediaType type);

/// A timescale of 0 leaves the value as it is.
inline uint64_t toMicroseconds(uint64_t ticks, uint32_t timescale) {
  if (timescale == 0 || timescale == kMicrosecondsPerSecond) return ticks;
  // Many containers count milliseconds, which are the same without a division for every sample.
  if (timescale == kMillisecondsPerSecond) return saturatingMul(ticks, kMicrosecondsPerMillisecond);
  return rescale(ticks, kMicrosecondsPerSecond, timescale);
}

/// The time of the track's last sample in microseconds. One before zero may come in two's complement, and gives 0.
inline uint64_t currentTimeOf(FileBase& instance, uint32_t trackId) {
  const uint32_t timescale = instance.getTrackMediaTimescale(trackId);
  const uint64_t ticks = instance.getMediaTimestampForCurrentSample(trackId);
  return ticks <= INT64_MAX ? toMicroseconds(ticks, timescale) : 0;
}

/// A track's base time in microseconds, for the parsers that have one.
std::optional<uint64_t> baseTimeOf(FileBase& instance, uint32_t trackId);
FileSourceStatus setBaseTimeOf(FileBase& instance, uint32_t trackId, uint64_t time);

constexpr FileSourceStatus statusOf(bool success) { return success ? FILE_SOURCE_SUCCESS : FILE_SOURCE_FAIL; }
constexpr FileSourceStatus statusOf(PARSER_ERRORTYPE error) { return statusOf(error == PARSER_ErrorNone); }

constexpr bool isAc3(FileSourceMnMediaType type) {
  return type == FILE_SOURCE_MN_TYPE_AC3 || type == FILE_SOURCE_MN_TYPE_EAC3 || type == FILE_SOURCE_MN_TYPE_EAC3_JOC;
}

inline FileSourceFileFormat formatOf(FileBase& instance) {
  FileSourceFileFormat format = FILE_SOURCE_UNKNOWN;
  instance.GetFileFormat(format);
  return format;
}

}  // namespace sarn
