// The header of a Monkey's Audio stream, in its old and its new layout.
#pragma once

#include <optional>

#include "bytes.h"

namespace sarn {

/// What a decoder needs to know. The client receives these 32 bytes as the track's format block.
struct ApeDecoderInfo {
  uint16_t version = 0;  // 3990 for 3.99
  uint16_t compressionLevel = 0;
  uint32_t formatFlags = 0;
  uint32_t blocksPerFrame = 0;
  uint32_t finalFrameBlocks = 0;
  uint32_t totalFrames = 0;
  uint16_t bitsPerSample = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t hasSeekTable = 0;
};
static_assert(sizeof(ApeDecoderInfo) == 32);

struct ApeHeader {
  /// No clip is shorter, and no header longer.
  static constexpr size_t kWindowSize = 1024;

  ApeDecoderInfo info;
  uint64_t seekTableOffset = 0;  // from "MAC ", like the table's entries
  uint64_t seekTableBytes = 0;
  uint32_t terminatingDataBytes = 0;  // between the last frame and the tags

  uint64_t totalBlocks() const {
    return uint64_t{info.blocksPerFrame} * (info.totalFrames - 1) + info.finalFrameBlocks;
  }
};

/// Nothing unless the stream has a frame, a sample rate and a seek table with room for all its frames.
std::optional<ApeHeader> parseApeHeader(ByteSpan window);

}  // namespace sarn
