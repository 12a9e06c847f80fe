/*
 * Supplies the benchmark's clips by running the ffmpeg program on generated pictures and noise,
 * and keeps them on disk for later runs. provideClip returns a clip that is already there;
 * otherwise writeClip gathers a command line in an Ffmpeg object from the container's row. Clips
 * with video need a short seed file first, shared by the containers that name the same VideoCodec,
 * whose pictures are then repeated and copied. Files get their final name only once ffmpeg has
 * succeeded, so the mere existence of a file marks it as complete.
 */
#include "clips.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace bench {
namespace {

namespace fs = std::filesystem;

// Noise keeps the encoders at their full rate.
constexpr std::string_view kPictures = "-f lavfi -i testsrc2=size=640x360:rate=30,noise=alls=12:allf=t";
constexpr std::string_view kSound = "-f lavfi -i anoisesrc=color=pink:sample_rate=44100:amplitude=0.3:seed=1";
// At 30 frames a second, -g 60 leaves at most two seconds between key frames, well inside the 6000
// ms by which measure.cpp lets a seek miss.
constexpr std::string_view kVideoRate = "-b:v 4M -maxrate 4M -bufsize 2M -g 60 -pix_fmt yuv420p";

constexpr VideoCodec kH264{"-c:v libx264 -preset veryfast -sc_threshold 0", "seed-h264.mp4"};
constexpr VideoCodec kMpeg2{"-c:v mpeg2video", "seed-mpeg2.nut"};
constexpr VideoCodec kMpeg4{"-c:v mpeg4", "seed-mpeg4.avi"};
constexpr VideoCodec kWmv{"-c:v wmv2", "seed-wmv2.avi"};

constexpr std::string_view kAac = "-c:a aac -b:a 128k -aac_coder fast -aac_pns 0 -aac_is 0 -aac_tns 0";
constexpr std::string_view kMp2 = "-c:a mp2 -b:a 192k -ar 48000";
constexpr std::string_view kMp3 = "-c:a libmp3lame -b:a 128k -compression_level 9";
constexpr std::string_view kAc3 = "-c:a ac3 -b:a 192k -ar 48000";
constexpr std::string_view kWma = "-c:a wmav2 -b:a 128k";
constexpr std::string_view kVorbis = "-c:a libvorbis -b:a 128k";
constexpr std::string_view kFlac = "-c:a flac";
constexpr std::string_view kPcm = "-c:a pcm_s16le";

// The rows hold pointers to the codec constants above. A null video makes the clip audio only.
constexpr auto kContainers = std::to_array<Container>({
    {"mp4", "MP4", "-f mp4 -movflags faststart", &kH264, kAac},
    {"fmp4", "fragmented MP4", "-f mp4 -movflags frag_keyframe+empty_moov", &kH264, kAac},
    {"m4a", "M4A", "-f ipod", nullptr, kAac},
    {"mkv", "Matroska", "-f matroska", &kH264, kAac},
    {"ts", "transport stream", "-f mpegts", &kH264, kAac},
    {"vob", "program stream", "-f vob", &kMpeg2, kMp2},
    {"flv", "FLV", "-f flv -flvflags add_keyframe_index", &kH264, kAac, kProbeBeforeSeek},
    {"avi", "AVI", "-f avi", &kMpeg4, kMp3},
    {"wmv", "WMV", "-f asf", &kWmv, kWma},
    {"mp3", "MP3", "-f mp3", nullptr, kMp3, kByFrame},
    {"aac", "ADTS", "-f adts", nullptr, kAac, kByFrame | kProbeBeforeSeek},
    {"ac3", "AC-3", "-f ac3", nullptr, kAc3, kByFrame},
    {"ogg", "Ogg Vorbis", "-f ogg", nullptr, kVorbis},
    {"flac", "FLAC", "-f flac", nullptr, kFlac},
    {"wav", "WAV", "-f wav", nullptr, kPcm},
});

class Ffmpeg {
 public:
  // Splits at white space and knows no quotes, so an argument with a space in it cannot pass
  // through here. Paths are pushed as whole words instead.
  Ffmpeg& options(std::string_view text) {
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) m_words.push_back(word);
    return *this;
  }

  // -stream_loop acts on the -i that follows it and repeats that input without end, so the command
  // needs a -t for the output, which writeClip adds.
  Ffmpeg& loopedInput(const fs::path& path) {
    options("-stream_loop -1 -i").m_words.push_back(path);
    return *this;
  }

  /// The file appears whole or not at all, so runs may share a folder.
  bool write(const fs::path& path) {
    // The process id keeps two runs apart, and the shared folder lets the rename happen in one
    // step. The extension stays last, as in 4711-seed-h264.mp4, because ffmpeg picks a seed's
    // format by it.
    const fs::path partial = path.parent_path() / (std::to_string(getpid()) + "-" + path.filename().string());
    m_words.push_back(partial);
    std::error_code error;
    const bool written = run();
    if (written) fs::rename(partial, path, error);
    if (!written) fs::remove(partial, error);
    return written && !error;
  }

 private:
  bool run() {
    std::vector<char*> arguments;
    arguments.reserve(m_words.size() + 1);
    // These pointers lead into m_words, which must not change until the child has been started.
    for (std::string& word : m_words) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    pid_t child = 0;
    int status = 0;
    return posix_spawnp(&child, arguments[0], nullptr, nullptr, arguments.data(), environ) == 0 &&
           waitpid(child, &status, 0) == child && status == 0;
  }

  std::vector<std::string> m_words{"ffmpeg", "-nostdin", "-y", "-v", "error"};
};

// An existing seed is taken as it is, so changed codec options show only after the old file is
// deleted.
bool provideSeed(const VideoCodec& codec, const fs::path& path) {
  return fs::exists(path) ||
         Ffmpeg().options(kPictures).options(codec.options).options(kVideoRate).options("-t 10").write(path);
}

// Audio is encoded in full: that is quick, and a loop would give two frames the same time at each seam.
bool writeClip(const Clip& clip) {
  Ffmpeg ffmpeg;
  ffmpeg.options(kSound);
  if (const VideoCodec* video = clip.container.video) {
    const fs::path seed = clip.path.parent_path() / video->seed;
    if (!provideSeed(*video, seed)) return false;
    ffmpeg.loopedInput(seed).options("-c:v copy");
  }
  // ffmpeg applies options to the next file named, so both inputs come before these, and write
  // adds the output path last.
  ffmpeg.options(clip.container.audioOptions).options("-ac 2").options(clip.container.muxerOptions);
  return ffmpeg.options("-t " + std::to_string(clip.seconds)).write(clip.path);
}

}  // namespace

std::span<const Container> containers() { return kContainers; }

std::optional<Clip> provideClip(const Container& container, int seconds, const fs::path& folder) {
  // The length is part of the name, as in 600s.mp4, so clips of different lengths share a folder.
  // Clip refers to the container, which must outlive it.
  const Clip clip{container, folder / (std::to_string(seconds) + "s." + std::string(container.key)), seconds};
  if (fs::exists(clip.path)) return clip;
  std::fprintf(stderr, "Writing %s\n", clip.path.c_str());
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !writeClip(clip)) return std::nullopt;
  return clip;
}

}  // namespace bench
