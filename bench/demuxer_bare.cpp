/*
 * Reads a clip in blocks of 64 KiB through plain system calls, without looking at the contents.
 * With willSeek, open divides the file's size by the clip's length, and seek uses that average
 * rate to turn a time into an offset.
 */
#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "demuxers.h"

namespace bench {
namespace {

class BareReader final : public Demuxer {
 public:
  bool open(const Clip& clip, bool willSeek) override {
    m_descriptor = ::open(clip.path.c_str(), O_RDONLY | O_CLOEXEC);
    // This leaves the offset at the end of the file, so a seek must come before the first read.
    if (willSeek) m_bytesPerSecond = lseek(m_descriptor, 0, SEEK_END) / clip.seconds;
    return m_descriptor >= 0;
  }

  void close() override { ::close(m_descriptor); }

  std::optional<Sample> next() override {
    const ssize_t bytes = read(m_descriptor, m_block.data(), m_block.size());
    if (bytes <= 0) return std::nullopt;
    return Sample{bytes, -1};
  }

  std::optional<Sample> nextOfMainTrack() override { return next(); }

  bool seek(int64_t timeMs) override { return lseek(m_descriptor, timeMs * m_bytesPerSecond / 1000, SEEK_SET) >= 0; }

 private:
  int m_descriptor = -1;
  int64_t m_bytesPerSecond = 0;
  std::array<uint8_t, 64 << 10> m_block{};
};

}  // namespace

std::unique_ptr<Demuxer> makeBareReader() { return std::make_unique<BareReader>(); }

}  // namespace bench
