// What the library should find in a clip, according to ffprobe or to the builder that wrote it.
#pragma once

#include <string>
#include <vector>

#include "support/client.h"

namespace sarn::test {

/// The time of an expected sample that has none.
inline constexpr int64_t kNoTime = INT64_MIN;

/// A number left at 0 is not checked.
struct ExpectedTrack {
  FileSourceMjMediaType type = FILE_SOURCE_MJ_TYPE_AUDIO;
  FileSourceMnMediaType codec = FILE_SOURCE_MN_TYPE_UNKNOWN;
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  /// Bytes per second of PCM and the like, which the library may cut anywhere: one sample can hold the whole track.
  uint32_t byteRate = 0;
  /// As the library delivers them. Empty samples are ignored on both sides.
  std::vector<Sample> samples;
  /// How the format block begins.
  Bytes formatBlock;
  /// ffprobe's name. Of "h264" and "hevc" only the slices are compared.
  std::string codecName;
};

struct ExpectedClip {
  Bytes bytes;
  int64_t durationUs = 0;
  std::vector<ExpectedTrack> tracks;
  FileSourceFileFormat hint = FILE_SOURCE_UNKNOWN;  ///< for a clip that the library does not recognise by itself
  std::string container;                            ///< ffprobe's name
};

/// ffprobe's reading of a file's audio and video, put into the form in which the library delivers it: big-endian PCM
/// and raw AC-3 swapped, IMA ADPCM decoded, DSD interleaved, and decoding times for AVI and ASF.
ExpectedClip probeClip(const std::string& path);

/// The part of one of the library's samples that `track.samples` holds too: all but parameter sets, start codes and
/// the header packets of Ogg.
Bytes comparablePart(const ExpectedClip& clip, const ExpectedTrack& track, const Bytes& sample);

/// The NAL units of a stream with start codes, or with size fields of `lengthSize` bytes, without trailing zeros.
std::vector<Bytes> nalUnits(const Bytes& stream, size_t lengthSize = 0);

}  // namespace sarn::test
