// sarnbench: the library beside libavformat and a bare read(), on a long clip of each container.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "clips.h"
#include "heap.h"
#include "measure.h"
#include "tables.h"

namespace bench {
namespace {

struct Options {
  int seconds = 600;
  int rounds = 5;
  // Points into the static table behind containers(), so the pointers stay valid for the whole
  // run.
  std::vector<const Container*> rows;
};

void printUsage() {
  std::printf(
      "usage: sarnbench [--seconds N] [--rounds N] [--benchmark_filter=REGEX] [CONTAINER...]\n\n"
      "  --seconds N               the length of the clips (600)\n"
      "  --rounds N                how often each time is taken; the best counts (5)\n"
      "  --benchmark_filter=REGEX  for a profiler: time only these, such as 'all/the library'\n\n"
      "ffmpeg writes missing clips into $SARN_BENCH_CLIPS, or else " SARN_DEFAULT_CLIP_FOLDER ".\nContainers:");
  for (const Container& container : containers()) std::printf(" %s", std::string(container.key).c_str());
  std::printf("\n");
}

bool parsePositive(std::string_view text, int& value) {
  // The whole word must be a number: for "10s" the parse stops at the s, short of the end, and the
  // word is refused, as are 0, negative and overflowing values.
  const auto [end, error] = std::from_chars(text.begin(), text.end(), value);
  return error == std::errc() && end == text.end() && value > 0;
}

std::optional<Options> parseOptions(std::span<char*> words) {
  Options options;
  for (size_t at = 0; at < words.size(); ++at) {
    const std::string_view word = words[at];
    if (word == "--seconds" || word == "--rounds") {
      int& value = word == "--seconds" ? options.seconds : options.rounds;
      // The increment moves on to the option's value, so a missing value at the end is refused
      // just like a bad one.
      if (++at == words.size() || !parsePositive(words[at], value)) return std::nullopt;
      continue;
    }
    // A span is a borrowed range, so the iterator outlives this temporary span, and the address of
    // its row can be kept.
    const auto row = std::ranges::find(containers(), word, &Container::key);
    if (row == containers().end()) return std::nullopt;
    options.rows.push_back(&*row);
  }
  if (options.rows.empty()) {
    for (const Container& container : containers()) options.rows.push_back(&container);
  }
  return options;
}

int run(const Options& options) {
  const char* chosenFolder = std::getenv("SARN_BENCH_CLIPS");
  const char* folder = chosenFolder != nullptr ? chosenFolder : SARN_DEFAULT_CLIP_FOLDER;
  // Has to come before the first measurement, so that all clips run under the same allocator
  // settings.
  steadyAllocator();
  std::vector<Result> results;
  for (const Container* container : options.rows) {
    const auto clip = provideClip(*container, options.seconds, folder);
    if (!clip) {
      std::fprintf(stderr, "sarnbench: ffmpeg could not write a clip into %s.\n", folder);
      return 1;
    }
    std::fprintf(stderr, "Measuring %s\n", clip->path.c_str());
    // The result points at the container and not at the clip, which ends with this iteration.
    results.push_back(measure(*clip, options.rounds));
  }
  printTables(results, options.seconds, options.rounds);
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  // Shuffled rounds spread a busy spell of the machine over all contenders.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> words(argv, argv + argc);
  // Placed ahead of the user's words, so that the same flag given by the user comes later and
  // wins. The pointer leads into interleave, which must live as long as words.
  words.insert(words.begin() + 1, interleave.data());
  int count = static_cast<int>(words.size());
  benchmark::Initialize(&count, words.data(), bench::printUsage);

  // Initialize removes the flags it knows and lowers count, but the vector keeps its size, so only
  // the first count words are valid. Word 0 is the program's name.
  const auto options = bench::parseOptions(std::span(words).subspan(1, count - 1));
  if (!options) {
    bench::printUsage();
    return 2;
  }
  return bench::run(*options);
}
