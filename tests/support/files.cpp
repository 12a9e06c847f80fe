/*
 * Makes the files that tests need once, and finds them again by a digest of what they are made
 * from. makeClip digests a whole bash script, writeClip and saveSeed digest the bytes themselves,
 * so changed input leads to a new entry and old ones never need to be updated. All three go
 * through cached, which builds an entry under a private name and then renames it into place.
 */
#include "support/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include "support/seed_trailer.h"

namespace sarn::test {
namespace {

namespace fs = std::filesystem;

// `set -e` stops a recipe at a failing command. `-f` turns off file name matching, so the '*' in
// $TONE survives when the variable is used without quotes, as it must be to split into arguments.
// This text is part of every digest: an edit here makes all recipes run again.
constexpr const char* kRecipePrelude = R"sh(set -ef
ffmpeg() { command ffmpeg -nostdin -v error -y "$@"; }
TONE="-f lavfi -i aevalsrc=0.5*sin(2*PI*(220+40*t)*t)|0.4*sin(2*PI*(330+50*t)*t):s=44100:d=$LENGTH"
NOISE="-f lavfi -i anoisesrc=r=44100:seed=1:d=$LENGTH"
PICTURE="-f lavfi -i testsrc2=s=160x120:r=25:d=$LENGTH"
H264="-c:v libx264 -preset veryfast -crf 32 -g 12 -sc_threshold 0 -threads 1"
HEVC="-c:v libx265 -preset ultrafast -crf 32 -x265-params keyint=12:open-gop=0:info=0:pools=none:log-level=error"
)sh";

// A test that opens a fixture at every length would otherwise bury the other seeds.
constexpr int kMaxSeedsPerTest = 64;

Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// FNV-1a, which unlike std::hash is the same for every preset.
std::string digest(const Bytes& bytes) {
  // The product wraps at 2^64, as FNV-1a intends.
  uint64_t hash = 0xCBF29CE484222325;
  for (const uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001B3;
  return std::to_string(hash);
}

void write(const fs::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Flushing brings out an error, such as a full disk, that the destructor would swallow. A failed
  // open or write shows here too, since the stream stays in its failed state.
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

// `make` works on a private path, which is then renamed: parallel tests see a whole entry or none.
fs::path cached(const fs::path& entry, const std::function<void(const fs::path&)>& make) {
  // An entry that exists is returned without calling `make`. If `make` throws, nothing has been
  // renamed, so the next call tries again. `make` must not call cached itself: the same thread
  // would get the same draft.
  fs::path path = SARN_BUILD_ROOT / entry;
  if (fs::exists(path)) return path;
  // Thread ids differ between processes that run at once, too. The draft shares the entry's root
  // because a rename cannot cross file systems.
  const fs::path draft = fs::path(SARN_BUILD_ROOT) / "clips" / ("draft-" + std::to_string(gettid()));
  fs::create_directories(draft.parent_path());
  fs::create_directories(path.parent_path());
  // A run that was killed may have left a draft under an id that is now in use again.
  fs::remove_all(draft);
  make(draft);
  // If another test was first, a folder with files in it cannot be replaced and the rename fails.
  // The other's entry then serves as well, and the draft is removed below. After a successful
  // rename there is nothing left to remove.
  std::error_code lostTheRace;
  fs::rename(draft, path, lostTheRace);
  fs::remove_all(draft);
  return path;
}

// Names the folder for seeds of a format. Related formats share one, and a format without a case,
// FILE_SOURCE_UNKNOWN included, goes to "refused".
const char* containerName(FileSourceFileFormat format) {
  switch (format) {
    case FILE_SOURCE_AAC: return "aac";
    case FILE_SOURCE_AC3: return "ac3";
    case FILE_SOURCE_AIFF: return "aiff";
    case FILE_SOURCE_AMR_NB:
    case FILE_SOURCE_AMR_WB: return "amr";
    case FILE_SOURCE_APE: return "ape";
    case FILE_SOURCE_ASF: return "asf";
    case FILE_SOURCE_AVI: return "avi";
    case FILE_SOURCE_DSDIFF:
    case FILE_SOURCE_DSF: return "dsd";
    case FILE_SOURCE_DTS: return "dts";
    case FILE_SOURCE_FLAC: return "flac";
    case FILE_SOURCE_FLV: return "flv";
    case FILE_SOURCE_MHAS: return "mhas";
    case FILE_SOURCE_MKV:
    case FILE_SOURCE_WEBM: return "mkv";
    case FILE_SOURCE_MP3: return "mp3";
    case FILE_SOURCE_3G2:
    case FILE_SOURCE_DASH_MP4:
    case FILE_SOURCE_MOV:
    case FILE_SOURCE_MPEG4: return "mp4";
    case FILE_SOURCE_MP2PS:
    case FILE_SOURCE_MP2TS:
    case FILE_SOURCE_MP2TS_LIVE:
    case FILE_SOURCE_MP2TS_WFD: return "mpeg2";
    case FILE_SOURCE_OGG: return "ogg";
    case FILE_SOURCE_QCP: return "qcp";
    case FILE_SOURCE_WAV: return "wav";
    default: return "refused";
  }
}

}  // namespace

std::string makeClip(const std::string& name, const std::string& recipe, double seconds) {
  // OUT and LENGTH come before the prelude, which already expands $LENGTH. Name, length and recipe
  // all enter the digest, so the same recipe at 6 and at 10 seconds makes two entries.
  const Bytes script =
      bytesOf("OUT='" + name + "' LENGTH=" + std::to_string(seconds) + "\n" + kRecipePrelude + recipe + "\n");
  // `folder` is the draft and is renamed afterwards, so a recipe should not write its absolute
  // path into its files.
  const auto run = [&](const fs::path& folder) {
    fs::create_directory(folder);
    write(folder / "recipe.sh", script);
    const std::string command = "cd '" + folder.string() + "' && bash recipe.sh </dev/null >recipe.log 2>&1";
    // Success takes both an exit code of 0 and the file itself, as a recipe may end well without
    // writing it.
    if (std::system(command.c_str()) == 0 && fs::exists(folder / name)) return;
    // The log must be read before its folder is removed.
    const Bytes log = readFile(folder / "recipe.log");
    fs::remove_all(folder);
    throw std::runtime_error("no " + name + " from: " + recipe + "\n" + std::string(log.begin(), log.end()));
  };
  return cached("clips/" + digest(script), run) / name;
}

Bytes clipBytes(const std::string& name, const std::string& recipe, double seconds) {
  return readFile(makeClip(name, recipe, seconds));
}

// The digest names the folder and the file keeps `name`, with its extension. The same bytes under
// two names become two files in one folder.
std::string writeClip(const std::string& name, const Bytes& bytes) {
  return cached(fs::path("clips") / digest(bytes) / name, [&](const fs::path& path) { write(path, bytes); });
}

// A missing file makes file_size throw, and a file that gives fewer bytes than its size throws
// below. An empty file gives empty Bytes.
Bytes readFile(const std::string& path) {
  Bytes bytes(fs::file_size(path));
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot read " + path);
  return bytes;
}

// The lock covers the count and the writing. Calls from outside a test share one count, under a
// null key.
void saveSeed(const Bytes& clip, FileSourceFileFormat format, FileSourceFileFormat hint) {
  static std::mutex mutex;
  static std::map<const testing::TestInfo*, int> saved;
  const std::lock_guard hold(mutex);
  // Tested before counting, so that large clips don't use up a test's share.
  if (clip.size() > kMaxSeedSize) return;
  // The 65th call of a test and those after it save nothing. Repeats of a seed that exists count
  // too.
  if (++saved[testing::UnitTest::GetInstance()->current_test_info()] > kMaxSeedsPerTest) return;
  // The hint goes behind the clip as a marker and one byte, so a seed can be slightly larger than
  // kMaxSeedSize, and one clip with two hints gives two seeds.
  const Bytes seed = hint == FILE_SOURCE_UNKNOWN ? clip : ByteBuilder().bytes(clip).text(kHintMarker).u8(hint);
  cached(fs::path("seeds") / containerName(format) / digest(seed), [&](const fs::path& path) { write(path, seed); });
}

}  // namespace sarn::test
