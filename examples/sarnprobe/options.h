// The command line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sarnparser/filesource.h"

/// How the clip's bytes reach the library.
enum class Road { kName, kPort, kDownload };

struct Options {
  std::string clip;
  std::optional<uint32_t> track;
  std::optional<int64_t> seekMs;
  std::string out;
  FileSourceFileFormat format = FILE_SOURCE_UNKNOWN;
  Road road = Road::kName;
  bool json = false;
  bool frames = false;
  bool async = false;
  bool verbose = false;
  bool help = false;
};

extern const char* const kUsage;

/// Fills `options`, and returns what is wrong with the words: nothing, if all is well.
std::string parseOptions(std::span<char*> words, Options& options);
