// sarnprobe, the example client. player.cpp shows how to open, seek and read; describe.cpp shows the queries.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "describe.h"
#include "names.h"
#include "options.h"
#include "player.h"
#include "sarnosal.h"
#include "text.h"

namespace {

constexpr uint32_t kParserLogModule = 6022;
constexpr uint32_t kEveryLogLevel = ~0U;

// The usage text in options.cpp promises these values to scripts, so they must stay in step with
// it.
enum ExitStatus : int { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

/// A sentence for the user, or nothing when all went well.
using Complaint = std::optional<std::string>;

std::string contentsOf(const std::string& path) {
  std::ostringstream contents;
  std::error_code error;
  // A missing path or a directory gives an empty string and no exception. If the open is then
  // refused, explainRefusal finds the reason from the path.
  if (std::filesystem::is_regular_file(path, error)) contents << std::ifstream(path, std::ios::binary).rdbuf();
  // Calling str() on an rvalue moves the text out, which spares a second copy of the whole clip.
  return std::move(contents).str();
}

/// The library says only that an open failed, so the file system is asked why.
std::string explainRefusal(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return path + " does not exist";
  // If the status itself could not be had, the type says nothing, so the decision falls to the
  // attempt to open the file below.
  if (!error && !std::filesystem::is_regular_file(status)) return path + " is not a file";
  if (!std::ifstream(path)) return path + " cannot be read";
  if (std::filesystem::file_size(path, error) == 0) return path + " is empty";
  return path + " is damaged or in no format that the library knows";
}

// The order matters: the track is selected and configured, then sought, then read. The report is
// filled along the way, so it holds what was reached even when a complaint comes back.
Complaint playTrack(Player& player, uint32_t trackId, const Options& options, Report& report) {
  const std::string track = "track " + std::to_string(trackId);
  if (player.source().SetSelectedTrackID(trackId) != FILE_SOURCE_SUCCESS) return options.clip + " has no " + track;
  std::ofstream out;
  if (!options.out.empty()) out.open(options.out, std::ios::binary);

  FileSourceConfigItem item{};
  if (options.frames) player.source().SetConfiguration(trackId, &item, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME);

  // A seek that fails leaves the track where it was, so it is read either way.
  const SourceCallbackStatus seek = options.seekMs ? player.seek(*options.seekMs) : FILE_SOURCE_SEEK_COMPLETE;
  if (options.seekMs) report.seek = nameOf(seek);

  const FileSourceMediaStatus end = player.read(trackId, [&](auto bytes, const FileSourceSampleInfo& info) {
    report.samples.push_back({info.startTime, bytes.size(), info.sync != 0});
    if (out.is_open()) out.write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
  });
  report.end = nameOf(end);

  // The earliest failure is the one reported: first the seek, then the read, then the output file.
  if (seek != FILE_SOURCE_SEEK_COMPLETE) return "the seek failed";
  if (end != FILE_SOURCE_DATA_END) return "reading " + track + " ended with " + nameOf(end);
  // A file that could not be opened or written leaves the stream in a failed state, which shows
  // here after the flush.
  if (!options.out.empty() && !out.flush()) return options.out + " cannot be written";
  return std::nullopt;
}

Complaint probe(const Options& options, Report& report) {
  // Declared before the player, so that it is destroyed after it; the player reads through this
  // port for as long as it lives.
  std::optional<MemoryPort> port;
  if (options.road != Road::kName) port.emplace(contentsOf(options.clip), options.road == Road::kDownload);

  Player player(options.async);
  report.opened = port ? player.open(*port, options.format) : player.open(widenPath(options.clip), options.format);
  if (!report.opened) return explainRefusal(options.clip);
  describeClip(player.source(), report);
  return options.track ? playTrack(player, *options.track, options, report) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Mistakes are checked before the request for help, so a wrong option next to --help still ends
  // with the usage status.
  if (const std::string mistake = parseOptions(std::span(argv, argc).subspan(1), options); !mistake.empty()) {
    std::fprintf(stderr, "sarnprobe: %s. Try sarnprobe --help.\n", mistake.c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return kExitSuccess;
  }
  // Set before the probe so that the log covers the open as well.
  if (options.verbose) SetLogMask(kParserLogModule, kEveryLogLevel);

  Report report;
  const Complaint complaint = probe(options, report);
  (options.json ? printJson : printSummary)(report);
  // Puts the report ahead of the complaint when both streams go to the same place.
  std::fflush(stdout);
  if (complaint) std::fprintf(stderr, "sarnprobe: %s.\n", complaint->c_str());
  return complaint ? kExitFailure : kExitSuccess;
}
