extern "C" {
#include <libavformat/avformat.h>
}

#include "demuxers.h"

namespace bench {
namespace {

constexpr AVRational kMilliseconds{1, 1000};

class AvformatDemuxer final : public Demuxer {
 public:
  AvformatDemuxer() { av_log_set_level(AV_LOG_QUIET); }
  AvformatDemuxer(const AvformatDemuxer&) = delete;
  AvformatDemuxer& operator=(const AvformatDemuxer&) = delete;
  ~AvformatDemuxer() override { av_packet_free(&m_packet); }

  // avformat_find_stream_info decodes, which the library never does, so it is left out wherever that works.
  bool open(const Clip& clip, bool willSeek) override {
    m_mainType = clip.container.video != nullptr ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    m_context = avformat_alloc_context();
    m_context->flags |= AVFMT_FLAG_FAST_SEEK;  // MP3: by the table of contents, like the library, and not by a scan
    if (avformat_open_input(&m_context, clip.path.c_str(), nullptr, nullptr) < 0) return false;
    if (!willSeek) return true;
    if (clip.container.has(kProbeBeforeSeek)) return avformat_find_stream_info(m_context, nullptr) >= 0;
    // Before its first packet, libavformat fails to seek in a program stream or WMV, and is very slow in WAV.
    return nextOfMainTrack().has_value();
  }

  void close() override {
    av_packet_unref(m_packet);
    avformat_close_input(&m_context);
  }

  // Packets come in the file's order, which is the playing order. Nothing is done here that a player could skip.
  std::optional<Sample> next() override {
    av_packet_unref(m_packet);
    if (av_read_frame(m_context, m_packet) < 0) return std::nullopt;
    return Sample{m_packet->size, -1};
  }

  std::optional<Sample> nextOfMainTrack() override {
    while (next()) {
      const AVStream& stream = *m_context->streams[m_packet->stream_index];
      if (stream.codecpar->codec_type != m_mainType) continue;
      const int64_t time = m_packet->dts != AV_NOPTS_VALUE ? m_packet->dts : m_packet->pts;
      return Sample{m_packet->size, time != AV_NOPTS_VALUE ? av_rescale_q(time, stream.time_base, kMilliseconds) : -1};
    }
    return std::nullopt;
  }

  bool seek(int64_t timeMs) override {
    return av_seek_frame(m_context, -1, timeMs * (AV_TIME_BASE / 1000), AVSEEK_FLAG_BACKWARD) >= 0;
  }

 private:
  AVFormatContext* m_context = nullptr;
  AVPacket* m_packet = av_packet_alloc();
  AVMediaType m_mainType = AVMEDIA_TYPE_UNKNOWN;
};

}  // namespace

std::unique_ptr<Demuxer> makeAvformatDemuxer() { return std::make_unique<AvformatDemuxer>(); }

}  // namespace bench
