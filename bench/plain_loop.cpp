// The least that a demuxer of raw audio frames can do: find each frame, copy it out and describe it in a small
// record. The library's cost per sample is held against this.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "demuxers.h"

namespace bench {
namespace {

constexpr size_t kBlockSize = 64 << 10;
// The frame functions read up to at[6], so next makes sure of this many bytes before it calls
// them.
constexpr size_t kHeaderSize = 8;

struct Frame {
  size_t length = 0;  // 0 where no frame begins
  int64_t samples = 0;
  int64_t sampleRate = 1;
};

// The bytes FF FB 90 mean MPEG-1, 128 kbit/s and 44100 Hz without padding: 144 * 128000 / 44100
// gives a frame of 417 bytes, header included.
Frame mp3Frame(const uint8_t* at) {
  constexpr std::array<int, 16> kKbpsV1{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  constexpr std::array<int, 16> kKbpsV2{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  constexpr std::array<int, 4> kRatesV1{44100, 48000, 32000, 0};
  if (at[0] != 0xFF || (at[1] & 0xE6) != 0xE2) return {};  // a layer III sync
  const int version = at[1] >> 3 & 3;                      // 3 is MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const int kbps = (version == 3 ? kKbpsV1 : kKbpsV2)[at[2] >> 4];
  const int divisor = version == 3 ? 1 : version == 2 ? 2 : 4;
  const int rate = kRatesV1[at[2] >> 2 & 3] / divisor;
  // The zeros in the tables stand for indexes that give no usable rate. Refusing them also keeps
  // the division below from dividing by zero.
  if (kbps == 0 || rate == 0) return {};
  const int perFrame = version == 3 ? 1152 : 576;
  return {static_cast<size_t>(perFrame / 8 * kbps * 1000 / rate + (at[2] >> 1 & 1)), perFrame, rate};
}

Frame adtsFrame(const uint8_t* at) {
  constexpr std::array<int, 13> kRates{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
  // The mask skips the version and checksum bits, but demands that the layer bits are zero.
  if (at[0] != 0xFF || (at[1] & 0xF6) != 0xF0 || (at[2] >> 2 & 15) >= kRates.size()) return {};
  // The length has 13 bits spread over three bytes and includes the header: 80 2E 7F gives 0 + 368
  // + 3 = 371. Its maximum of 8191 still fits into m_out.
  const size_t length = (at[3] & 3) << 11 | at[4] << 3 | at[5] >> 5;
  return {length, 1024 * ((at[6] & 3) + 1), kRates[at[2] >> 2 & 15]};
}

Frame ac3Frame(const uint8_t* at) {
  constexpr std::array<int, 19> kKbps{32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                      192, 224, 256, 320, 384, 448, 512, 576, 640};
  constexpr std::array<int, 3> kRates{48000, 44100, 32000};
  const int code = at[4] & 63;
  const int rateCode = at[4] >> 6;
  if (at[0] != 0x0B || at[1] != 0x77 || rateCode == 3 || code / 2 >= static_cast<int>(kKbps.size())) return {};
  const int kbps = kKbps[code / 2];
  // Counted in words of 16 bits. 192 kbit/s makes 384 words, or 768 bytes, at 48000 Hz. At 44100
  // Hz it makes 417 words, and an odd code adds one more.
  const int words = rateCode == 0 ? 2 * kbps : rateCode == 2 ? 3 * kbps : 320 * kbps / 147 + (code & 1);
  return {static_cast<size_t>(2 * words), 1536, kRates[rateCode]};
}

struct Record {
  int64_t timeUs = 0;
  int64_t durationUs = 0;
  uint32_t size = 0;
  bool sync = true;
};

class PlainLoop final : public Demuxer {
 public:
  explicit PlainLoop(Frame (*frameAt)(const uint8_t*)) : m_frameAt(frameAt) {}

  // Resets all reading state, because the same object is opened again for every iteration.
  bool open(const Clip& clip, bool /*willSeek*/) override {
    m_descriptor = ::open(clip.path.c_str(), O_RDONLY | O_CLOEXEC);
    m_held = m_used = 0;
    m_samples = 0;
    m_ended = false;
    return m_descriptor >= 0;
  }

  void close() override { ::close(m_descriptor); }

  std::optional<Sample> next() override {
    for (;;) {
      // Fewer than eight bytes left at the end of the file cannot hold a header and are dropped.
      if (m_held - m_used < kHeaderSize && !refill()) return std::nullopt;
      const Frame frame = m_frameAt(&m_block[m_used]);
      // The lower bound also catches the 0 of a place where no frame begins, and the upper bound
      // protects the copy into m_out.
      if (frame.length < kHeaderSize || frame.length > m_out.size()) {
        // An ID3 tag, or a byte that begins no frame.
        ++m_used;
        continue;
      }
      if (m_held - m_used < frame.length && !refill()) return std::nullopt;
      // Still too short after a refill means that the file ends inside this frame.
      if (m_held - m_used < frame.length) return std::nullopt;
      std::memcpy(m_out.data(), &m_block[m_used], frame.length);
      m_used += frame.length;
      // Worked out from the running sample count, so that rounding does not add up. At 44100 Hz,
      // MP3 frames of 1152 samples start at 0, 26122 and 52244 us.
      m_record = {.timeUs = m_samples * 1'000'000 / frame.sampleRate,
                  .durationUs = frame.samples * 1'000'000 / frame.sampleRate,
                  .size = static_cast<uint32_t>(frame.length)};
      m_samples += frame.samples;
      return Sample{static_cast<int64_t>(frame.length), m_record.timeUs / 1000};
    }
  }

  std::optional<Sample> nextOfMainTrack() override { return next(); }
  bool seek(int64_t /*timeMs*/) override { return false; }

 private:
  // Keeps what is left of the block and reads on behind it.
  bool refill() {
    if (m_ended) return false;
    std::memmove(m_block.data(), &m_block[m_used], m_held - m_used);
    m_held -= m_used;
    m_used = 0;
    // Less than one frame is left over when this is called, so at least 120 KiB of the 128 KiB
    // block are free.
    const ssize_t got = read(m_descriptor, &m_block[m_held], m_block.size() - m_held);
    if (got <= 0) m_ended = true;
    if (got > 0) m_held += static_cast<size_t>(got);
    return got > 0;
  }

  Frame (*m_frameAt)(const uint8_t*);
  int m_descriptor = -1;
  std::vector<uint8_t> m_block = std::vector<uint8_t>(2 * kBlockSize);
  std::array<uint8_t, 8192> m_out{};
  // Bytes from m_used up to m_held are read but not yet consumed, and m_used never passes m_held.
  size_t m_held = 0;
  size_t m_used = 0;
  int64_t m_samples = 0;
  bool m_ended = false;
  Record m_record;
};

}  // namespace

// The keys are those of the table in clips.cpp. For other containers the null makes measure leave
// out the loop.
std::unique_ptr<Demuxer> makePlainLoop(const Container& container) {
  if (container.key == "mp3") return std::make_unique<PlainLoop>(mp3Frame);
  if (container.key == "aac") return std::make_unique<PlainLoop>(adtsFrame);
  if (container.key == "ac3") return std::make_unique<PlainLoop>(ac3Frame);
  return nullptr;
}

}  // namespace bench
