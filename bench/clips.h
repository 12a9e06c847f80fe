// The clips of the benchmark, and how ffmpeg writes them.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace bench {

struct VideoCodec {
  std::string_view options;
  std::string_view seed;  ///< the file of a few seconds that clips repeat
};

enum Trait : unsigned {
  kByFrame = 1,          ///< the library is asked for one frame per sample, which is what libavformat gives
  kProbeBeforeSeek = 2,  ///< without avformat_find_stream_info, libavformat seeks slowly or has no times
};

struct Container {
  std::string_view key;  ///< names the row on the command line, and is the clip's extension
  std::string_view title;
  std::string_view muxerOptions;
  const VideoCodec* video = nullptr;
  std::string_view audioOptions;
  unsigned traits = 0;

  bool has(Trait trait) const { return (traits & trait) != 0; }
};

std::span<const Container> containers();

struct Clip {
  const Container& container;
  std::filesystem::path path;
  int seconds;
};

/// The container's clip in `folder`, written now unless it is there already.
std::optional<Clip> provideClip(const Container& container, int seconds, const std::filesystem::path& folder);

}  // namespace bench
