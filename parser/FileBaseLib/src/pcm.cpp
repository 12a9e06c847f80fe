#include "pcm.h"

#include <algorithm>

#include "log.h"

namespace sarn {
namespace {

// Bounds the clip reader's window, whatever the size of the client's buffer.
constexpr uint64_t kMostBytesConverted = uint64_t{1} << 20;

template <size_t kInWidth, size_t kOutWidth>
size_t convertEach(ByteSpan in, MutableByteSpan out, auto convert) {
  const size_t count = std::min(in.size() / kInWidth, out.size() / kOutWidth);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t sample = convert(ByteReader(in.subspan(i * kInWidth, kInWidth)));
    for (size_t byte = 0; byte < kOutWidth; ++byte) {
      out[i * kOutWidth + byte] = static_cast<uint8_t>(sample >> (8 * byte));
    }
  }
  return count * kOutWidth;
}

template <size_t kWidth>
void reverseEach(MutableByteSpan samples) {
  for (size_t i = 0; i + kWidth <= samples.size(); i += kWidth) {
    for (size_t byte = 0; byte < kWidth / 2; ++byte) std::swap(samples[i + byte], samples[i + kWidth - 1 - byte]);
  }
}

// Four pairs at a step: every AC-3 frame and most big-endian PCM pass through here.
void swapPairs(MutableByteSpan samples) {
  constexpr uint64_t kEveryOtherByte = 0x00FF00FF00FF00FF;
  size_t done = 0;
  for (uint64_t word = 0; done + sizeof word <= samples.size(); done += sizeof word) {
    std::memcpy(&word, &samples[done], sizeof word);
    word = (word & kEveryOtherByte) << 8 | (word >> 8 & kEveryOtherByte);
    std::memcpy(&samples[done], &word, sizeof word);
  }
  reverseEach<2>(samples.subspan(done));
}

size_t convert(ByteSpan in, MutableByteSpan out, const PcmConversion& how) {
  if (how.upgrade && how.bitsPerSample == 8) {
    const uint32_t bias = how.bigEndian ? 0 : 0x8000;
    return convertEach<1, 2>(in, out, [bias](ByteReader sample) { return uint32_t{sample.u8()} << 8 ^ bias; });
  }
  if (how.upgrade && how.bitsPerSample == 24) {
    return convertEach<3, 4>(in, out,
                             [&](ByteReader sample) { return (how.bigEndian ? sample.be24() : sample.le24()) << 8; });
  }
  if (how.resizes()) return convertEach<3, 2>(in, out, [](ByteReader sample) { return sample.le24() >> 8; });
  if (how.upgrade || !how.bigEndian) return 0;
  const size_t size = copyBytes(in, out);
  if (how.bitsPerSample == 16 || how.bitsPerSample == 24) swapSampleBytes(out.first(size), how.bitsPerSample / 8);
  return size;
}

}  // namespace

void swapSampleBytes(MutableByteSpan samples, size_t width) {
  if (width == 2) swapPairs(samples);
  if (width == 3) reverseEach<3>(samples);
  if (width == 4) reverseEach<4>(samples);
}

size_t ConvertPCMSampleData(ByteSpan in, MutableByteSpan out, uint32_t bitsPerSample, bool upgrade, bool bigEndian) {
  const size_t size = convert(in, out, {bitsPerSample, upgrade, bigEndian});
  SARN_LOG(kLogMedium, "ConvertPCMSampleData: %d bit sample data %llu converted to %llu", bitsPerSample, in.size(),
           size);
  return size;
}

uint64_t PcmConversion::convertedSize(uint64_t size) const {
  if (!resizes()) return size;
  return bitsPerSample == 8 ? saturatingMul(size, 2) : saturatingMul(size / 3, upgrade ? 4 : 2);
}

// A clip that is cut short still gives its last whole frames.
ClipBytes FrameCursor::takeWholeFrames(const ClipBytes& got) {
  if (!got && got.status != PARSER_ErrorEndOfFile) return {{}, got.status};
  const ByteSpan frames = got.bytes.first(roundDown(got.bytes.size(), frameSize));
  offset += frames.size();
  return {frames, frames.empty() ? PARSER_ErrorEndOfFile : PARSER_ErrorNone};
}

ClipBytes FrameCursor::view(ClipReader& clip, uint64_t frames) {
  return takeWholeFrames(clip.view(offset, std::min(frames, framesLeft()) * frameSize));
}

PARSER_ERRORTYPE FrameCursor::read(ClipReader& clip, MutableByteSpan out, uint32_t& size) {
  if (framesLeft() == 0) return PARSER_ErrorEndOfFile;
  size = frameSize;
  if (out.size() < frameSize) return PARSER_ErrorInsufficientBufSize;
  const uint64_t frames = std::min<uint64_t>(out.size() / frameSize, framesLeft());
  const ClipBytes got = takeWholeFrames(clip.read(offset, out.first(frames * frameSize)));
  size = static_cast<uint32_t>(got.bytes.size());
  return got.status;
}

PARSER_ERRORTYPE FrameCursor::readConverted(ClipReader& clip, const PcmConversion& conversion, MutableByteSpan out,
                                            uint32_t& size) {
  size = saturate<uint32_t>(conversion.convertedSize(frameSize));
  if (framesLeft() == 0 || size == 0) return PARSER_ErrorEndOfFile;
  if (out.size() < size) return PARSER_ErrorInsufficientBufSize;
  const ClipBytes got = view(clip, std::min<uint64_t>(out.size() / size, kMostBytesConverted / frameSize + 1));
  size = static_cast<uint32_t>(
      ConvertPCMSampleData(got.bytes, out, conversion.bitsPerSample, conversion.upgrade, conversion.bigEndian));
  return got.status;
}

}  // namespace sarn
