// The contenders, behind the few calls that a player makes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "clips.h"

namespace bench {

struct Sample {
  int64_t bytes;
  int64_t timeMs;  ///< negative when unknown
};

/// Whatever belongs to the client, such as sample buffers, is allocated on construction and so is never measured.
class Demuxer {
 public:
  virtual ~Demuxer() = default;

  virtual bool open(const Clip& clip, bool willSeek) = 0;
  /// Follows every open, also a failed one.
  virtual void close() = 0;
  /// The next sample in playing order, of whichever track.
  virtual std::optional<Sample> next() = 0;
  /// The next sample of the video track, or of the audio track in a clip without video.
  virtual std::optional<Sample> nextOfMainTrack() = 0;
  /// Moves all tracks, and video to a key frame.
  virtual bool seek(int64_t timeMs) = 0;
};

std::unique_ptr<Demuxer> makeLibraryDemuxer();
std::unique_ptr<Demuxer> makeAvformatDemuxer();
/// The floor: read() and lseek() with no parsing. Its samples are blocks of the file.
std::unique_ptr<Demuxer> makeBareReader();
/// For MP3, ADTS and AC-3 only, or else null: finds each frame, copies it and fills a small record. It cannot seek.
std::unique_ptr<Demuxer> makePlainLoop(const Container& container);

}  // namespace bench
