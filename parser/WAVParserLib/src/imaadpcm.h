// IMA ADPCM as WAV stores it. A block holds a four-byte header for each channel, with its first sample, and then
// words of eight samples that take turns among the channels.
#pragma once

#include "bytes.h"

namespace sarn {

constexpr uint32_t kImaWordSize = 4;
constexpr uint32_t kImaSamplesPerWord = 8;
constexpr uint32_t kImaMostChannels = 2;

/// The functions below need this to hold.
constexpr bool isImaBlockLayout(uint32_t blockSize, uint32_t channels) {
  return channels >= 1 && channels <= kImaMostChannels && blockSize >= channels * kImaWordSize;
}

constexpr uint32_t imaFramesPerBlock(uint32_t blockSize, uint32_t channels) {
  return 1 + (blockSize / (channels * kImaWordSize) - 1) * kImaSamplesPerWord;
}

constexpr uint32_t imaDecodedSize(uint32_t blockSize, uint32_t channels) {
  return imaFramesPerBlock(blockSize, channels) * channels * 2;
}

/// Writes interleaved 16-bit little-endian samples to `out`, which holds imaDecodedSize() bytes, and returns how
/// many bytes it wrote. A block with a damaged header gives only the samples in its headers.
uint32_t decodeImaBlock(ByteSpan block, uint32_t channels, MutableByteSpan out);

}  // namespace sarn
