#include "pcm.h"

#include <algorithm>
#include <array>

#include "log.h"

namespace sarn {
namespace {

// Bounds the clip reader's window, whatever the size of the client's buffer.
constexpr uint64_t kMostBytesConverted = uint64_t{1} << 20;

// Samples pass through in blocks of a fixed count, which the compiler turns into vector code.
constexpr size_t kBlockSamples = 32;

// Calls `step` for 0 to count - 1.
template <class Step>
[[gnu::always_inline]] inline void inBlocks(size_t count, Step step) {
  size_t done = 0;
  for (; done + kBlockSamples <= count; done += kBlockSamples) {
    for (size_t i = 0; i < kBlockSamples; ++i) step(done + i);
  }
  for (; done < count; ++done) step(done);
}

// `convert` writes a sample of kOutWidth bytes from one of kInWidth. A block goes by way of arrays of our own, so that
// the compiler need not ask whether the client's `in` and `out` overlap (they may).
template <size_t kInWidth, size_t kOutWidth, class Convert>
size_t convertEach(ByteSpan in, MutableByteSpan out, Convert convert) {
  const size_t count = std::min(in.size() / kInWidth, out.size() / kOutWidth);
  std::array<uint8_t, kBlockSamples * kInWidth> from{};
  std::array<uint8_t, kBlockSamples * kOutWidth> to{};
  const auto convertInto = [&](size_t i) {
    convert(ByteSpan(from).subspan(i * kInWidth).first<kInWidth>(),
            MutableByteSpan(to).subspan(i * kOutWidth).first<kOutWidth>());
  };
  size_t done = 0;
  for (; done + kBlockSamples <= count; done += kBlockSamples) {
    std::memcpy(from.data(), &in[done * kInWidth], sizeof from);
    for (size_t i = 0; i < kBlockSamples; ++i) convertInto(i);
    std::memcpy(&out[done * kOutWidth], to.data(), sizeof to);
  }
  for (; done < count; ++done) {
    copyBytes(in.subspan(done * kInWidth, kInWidth), from);
    convertInto(0);
    copyBytes(ByteSpan(to).first(kOutWidth), out.subspan(done * kOutWidth));
  }
  return count * kOutWidth;
}

// Whole words of two or four bytes, each reversed in place by one instruction, which the compiler applies to a vector
// of them. A last part word is left as it is.
template <class Word>
[[gnu::always_inline]] inline void reverseWords(MutableByteSpan samples) {
  inBlocks(samples.size() / sizeof(Word), [&](size_t i) {
    Word word = 0;
    std::memcpy(&word, &samples[i * sizeof word], sizeof word);
    if constexpr (sizeof word == 2) word = __builtin_bswap16(word);
    if constexpr (sizeof word == 4) word = __builtin_bswap32(word);
    std::memcpy(&samples[i * sizeof word], &word, sizeof word);
  });
}

void reverseTriples(MutableByteSpan samples) {
  convertEach<3, 3>(samples, samples, [](auto from, auto to) {
    to[0] = from[2];
    to[1] = from[1];
    to[2] = from[0];
  });
}

size_t convert(ByteSpan in, MutableByteSpan out, const PcmConversion& how) {
  if (how.upgrade && how.bitsPerSample == 8) {
    // Little-endian 8-bit samples are unsigned: flipping the top bit centres them on zero.
    const uint8_t flip = how.bigEndian ? 0 : 0x80;
    return convertEach<1, 2>(in, out, [flip](auto from, auto to) {
      to[0] = 0;
      to[1] = static_cast<uint8_t>(from[0] ^ flip);
    });
  }
  if (how.upgrade && how.bitsPerSample == 24 && how.bigEndian) {
    return convertEach<3, 4>(in, out, [](auto from, auto to) {
      to[0] = 0;
      to[1] = from[2];
      to[2] = from[1];
      to[3] = from[0];
    });
  }
  if (how.upgrade && how.bitsPerSample == 24) {
    return convertEach<3, 4>(in, out, [](auto from, auto to) {
      to[0] = 0;
      to[1] = from[0];
      to[2] = from[1];
      to[3] = from[2];
    });
  }
  if (how.resizes()) {
    return convertEach<3, 2>(in, out, [](auto from, auto to) {
      to[0] = from[1];
      to[1] = from[2];
    });
  }
  if (how.upgrade || !how.bigEndian) return 0;
  const size_t size = copyBytes(in, out);
  if (how.bitsPerSample == 16 || how.bitsPerSample == 24) swapSampleBytes(out.first(size), how.bitsPerSample / 8);
  return size;
}

}  // namespace

// x86-64's baseline has no byte shuffle, so its vectors reverse words by shifts; where AVX2 is there, a clone of this
// reverses 32 bytes in one instruction. Arm's rev16 and rev32 need no clone.
#if defined(__x86_64__) && !defined(__clang__)
[[gnu::target_clones("avx2", "default")]]
#endif
void swapSampleBytes(MutableByteSpan samples, size_t width) {
  if (width == 2) reverseWords<uint16_t>(samples);
  if (width == 3) reverseTriples(samples);
  if (width == 4) reverseWords<uint32_t>(samples);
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
