/*
 * Drives the library's FileSource the way a player would: open a file, find a video and an audio
 * track, and pull samples by track id. next merges the two tracks by their latest sample times,
 * while nextOfMainTrack stays with one. Both go through read, which deals with the status codes,
 * enlarges the capacity offered to the library and marks a track as ended.
 */
#include <algorithm>
#include <array>
#include <vector>

#include "demuxers.h"
#include "sarnosal.h"
#include "sarnparser/filesource.h"

namespace bench {
namespace {

constexpr uint32_t kBufferBytes = 8 << 20;

class LibraryDemuxer final : public Demuxer {
 public:
  bool open(const Clip& clip, bool /*willSeek*/) override {
    const wchar_t* name = widen(clip.path.native());
    m_source.emplace(nullptr, nullptr, /*bAsync=*/false);
    if (m_source->OpenFile(name, name, name) != static_cast<int>(OPEN_COMPLETE)) return false;
    m_main = clip.container.video != nullptr ? &m_video : &m_audio;
    // start clears this when the clip has video. Left set, it makes next read audio alone.
    m_video.ended = true;
    if (clip.container.video != nullptr && !start(m_video, FILE_SOURCE_MJ_TYPE_VIDEO)) return false;
    if (!start(m_audio, FILE_SOURCE_MJ_TYPE_AUDIO)) return false;
    FileSourceConfigItem item{};
    if (clip.container.has(kByFrame)) {
      m_source->SetConfiguration(m_audio.id, &item, FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME);
    }
    return true;
  }

  void close() override {
    m_source->CloseFile();
    m_source.reset();
  }

  std::optional<Sample> next() override {
    while (!m_video.ended || !m_audio.ended) {
      // The track that is behind goes first, and video wins a tie: with video at 40000 us and
      // audio at 23000 us, audio is read. A read without a sample has set the ended flag, so the
      // loop goes on with the other track.
      const bool videoIsDue = !m_video.ended && (m_audio.ended || m_video.timeUs <= m_audio.timeUs);
      if (const auto sample = read(videoIsDue ? m_video : m_audio)) return sample;
    }
    return std::nullopt;
  }

  // read does not look at the ended flag, so this also works after a seek back from the end.
  std::optional<Sample> nextOfMainTrack() override { return read(*m_main); }

  bool seek(int64_t timeMs) override {
    return static_cast<uint32_t>(m_source->SeekAbsolutePosition(timeMs)) == FILE_SOURCE_SEEK_COMPLETE;
  }

 private:
  struct Track {
    uint32_t id = 0;
    uint32_t capacity = 0;  ///< what a player would have allocated, which decides the size of a run of frames
    uint64_t timeUs = 0;
    bool ended = true;
    // Holds the full kBufferBytes from the start, so capacity can grow during a measurement
    // without an allocation here.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kBufferBytes);
  };

  // The platform layer takes U+DC80 to U+DCFF as raw bytes.
  const wchar_t* widen(std::string_view path) {
    *std::ranges::transform(path.substr(0, m_name.size() - 1), m_name.begin(), [](unsigned char byte) {
       // Byte 0xC3, for example, becomes U+DCC3. The path is cut to one less than the array's
       // size, which leaves room for the closing zero.
       return static_cast<wchar_t>(byte < 0x80 ? byte : 0xDC00 + byte);
     }).out = 0;
    return m_name.data();
  }

  bool start(Track& track, FileSourceMjMediaType type) {
    std::array<FileSourceTrackIdInfoType, FILE_SOURCE_MAX_NUM_TRACKS> rows{};
    m_source->GetWholeTracksIDList(rows.data());
    const auto* row = std::ranges::find(rows, type, &FileSourceTrackIdInfoType::majorType);
    if (row == rows.end()) return false;
    track.id = row->id;
    track.capacity = std::min(m_source->GetTrackMaxFrameBufferSize(row->id), kBufferBytes);
    track.timeUs = 0;
    track.ended = false;
    return true;
  }

  std::optional<Sample> read(Track& track) {
    constexpr int kMostTries = 100;
    for (int tries = 0; tries < kMostTries; ++tries) {
      uint32_t size = track.capacity;
      const FileSourceMediaStatus status = m_source->GetNextMediaSample(track.id, track.buffer.data(), &size, m_info);
      // size goes in as the capacity, so one that comes back unchanged is no sign that codec info
      // brought data.
      const bool filled = size != 0 && size < track.capacity;
      if (status == FILE_SOURCE_DATA_OK || (status == FILE_SOURCE_DATA_CODEC_INFO && filled)) {
        track.timeUs = m_info.startTime;
        return Sample{size, static_cast<int64_t>(m_info.startTime / 1000)};
      }
      if (status == FILE_SOURCE_DATA_INSUFFICIENT) {
        // Takes the reported size or twice the old capacity, whichever is more, up to 8 MiB. From
        // 1 MiB, a reported 3 MiB gives 3 MiB, and a reported 1 MiB gives 2 MiB.
        track.capacity = std::min(std::max(size, 2 * track.capacity), kBufferBytes);
      } else if (status != FILE_SOURCE_DATA_FRAGMENT && status != FILE_SOURCE_DATA_CODEC_INFO) {
        break;
      }
    }
    track.ended = true;
    return std::nullopt;
  }

  std::optional<FileSource> m_source;
  std::array<wchar_t, SARN_MAX_PATH> m_name{};
  FileSourceSampleInfo m_info{};
  Track m_video;
  Track m_audio;
  Track* m_main = nullptr;
};

}  // namespace

std::unique_ptr<Demuxer> makeLibraryDemuxer() { return std::make_unique<LibraryDemuxer>(); }

}  // namespace bench
