// Files that tests make. They are kept under build/clips, for all presets and later runs.
#pragma once

#include <string>

#include "sarnparser/filesourceenums.h"
#include "support/bytes.h"

namespace sarn::test {

/// How long the sources of a recipe last.
inline constexpr double kClipSeconds = 6;

/// Runs a line of bash that writes the file $OUT, unless it has run before, and gives that file's path. $OUT is
/// `name` in an empty folder, where the recipe may keep other files too. Throws when the recipe fails.
///
///     makeClip("av.mkv", "ffmpeg $PICTURE $TONE $H264 -c:a aac in.mp4 && mkvmerge -q -o $OUT in.mp4")
///
/// `ffmpeg` is quiet and never asks. These stand for its arguments:
///
///     $TONE     input: a rising tone, 44100 Hz stereo       $H264   output: with B frames, a key frame in 12
///     $NOISE    input: white noise, 44100 Hz mono           $HEVC   output: likewise
///     $PICTURE  input: a moving pattern, 160x120 at 25 Hz   $LENGTH the seconds that each input lasts
std::string makeClip(const std::string& name, const std::string& recipe, double seconds = kClipSeconds);
/// The contents of the same file.
Bytes clipBytes(const std::string& name, const std::string& recipe, double seconds = kClipSeconds);

/// Gives the path of a file called `name` that holds `bytes`. Other tests may share it: do not change it.
std::string writeClip(const std::string& name, const Bytes& bytes);
Bytes readFile(const std::string& path);

/// Keeps a small clip as a seed of the fuzzer, under build/seeds. Client and the playback trial call this.
void saveSeed(const Bytes& clip, FileSourceFileFormat format, FileSourceFileFormat hint = FILE_SOURCE_UNKNOWN);
inline constexpr size_t kMaxSeedSize = size_t{64} * 1024;

}  // namespace sarn::test
