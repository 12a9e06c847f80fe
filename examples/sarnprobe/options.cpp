/*
 * Turns the command line into Options by way of two tables. parseOptions walks the words: a flag
 * sets a bool through a member pointer, a setting passes the next word to its parse function, and
 * any other word without a dash is the clip. The first mistake ends the walk and is returned as a
 * phrase for main to print. Checks that involve several options wait until all words are read.
 */
#include "options.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "names.h"

const char* const kUsage = R"(usage: sarnprobe [options] CLIP

Prints the clip's format, duration, tags and tracks.

  --json          print the report as one JSON object
  --track ID      read that track to its end and list its samples
  --out FILE      with --track: write the samples' bytes there
  --seek MS       with --track: first seek there
  --frames        with --track: ask for one audio frame per sample
  --format NAME   the format hint, such as OGG, MPEG4 or DTS
  --via name      give the library the clip's name (the default)
  --via port      give it a stream port that holds the whole clip
  --via download  give it a stream port into which the clip arrives in slices
  --async         use an asynchronous FileSource
  --verbose       print the library's log on standard error
  --help          print this

Exit status: 0 all went well; 1 the clip was refused, or the seek or a read failed; 2 wrong usage.
)";

namespace {

struct Flag {
  std::string_view name;
  bool Options::*member;
};

constexpr auto kFlags = std::to_array<Flag>({
    {"--json", &Options::json},
    {"--frames", &Options::frames},
    {"--async", &Options::async},
    {"--verbose", &Options::verbose},
    {"--help", &Options::help},
});

template <typename Number>
bool parseNumber(std::string_view text, std::optional<Number>& number) {
  // emplace stores a zero for from_chars to overwrite, so the optional is set even when parsing
  // fails; the caller then stops.
  const auto [end, error] = std::from_chars(text.begin(), text.end(), number.emplace());
  // All three tests are needed: "4294967296" overflows a track number, "12x" stops before its end,
  // and "-5" would otherwise pass as a seek time.
  return error == std::errc() && end == text.end() && !text.starts_with('-');
}

bool parseFormat(std::string_view text, Options& options) {
  const auto format = formatNamed(text);
  options.format = format.value_or(FILE_SOURCE_UNKNOWN);
  return format.has_value();
}

bool parseRoad(std::string_view text, Options& options) {
  options.road = text == "port" ? Road::kPort : text == "download" ? Road::kDownload : Road::kName;
  // kName is both a valid answer and the result for an unknown word, so the text decides: "name"
  // is accepted, while "disk" is refused.
  return options.road != Road::kName || text == "name";
}

struct Setting {
  std::string_view name;
  bool (*parse)(std::string_view value, Options& options);
};

constexpr auto kSettings = std::to_array<Setting>({
    {"--track", [](std::string_view value, Options& options) { return parseNumber(value, options.track); }},
    {"--seek", [](std::string_view value, Options& options) { return parseNumber(value, options.seekMs); }},
    {"--out", [](std::string_view value, Options& options) { return !options.out.assign(value).empty(); }},
    {"--format", parseFormat},
    {"--via", parseRoad},
});

}  // namespace

std::string parseOptions(std::span<char*> words, Options& options) {
  for (size_t at = 0; at < words.size(); ++at) {
    const std::string word = words[at];
    const auto* flag = std::ranges::find(kFlags, word, &Flag::name);
    const auto* setting = std::ranges::find(kSettings, word, &Setting::name);
    if (flag != kFlags.end()) {
      options.*flag->member = true;
    } else if (setting != kSettings.end()) {
      // The next word is taken as the value whatever it looks like, so "--out --json" names a file
      // called --json.
      if (++at == words.size()) return word + " needs a value";
      if (!setting->parse(words[at], options)) return word + " does not take \"" + words[at] + "\"";
    } else if (word.starts_with('-')) {
      return "there is no option " + word;
    } else if (!options.clip.empty()) {
      return "name only one clip";
    } else {
      options.clip = word;
    }
  }
  // Help needs no clip, so the checks below are skipped.
  if (options.help) return {};
  if (options.clip.empty()) return "name a clip";
  // These options take effect only in playTrack, which runs only when a track is given, so without
  // one they would be ignored silently.
  const bool readsTrack = options.seekMs || options.frames || !options.out.empty();
  return readsTrack && !options.track ? "--out, --seek and --frames need --track" : "";
}
