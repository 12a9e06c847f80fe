/*
 * Reads either layout of a Monkey's Audio header into one ApeHeader. parseApeHeader checks the
 * magic and the version, and the version picks the field reader, which must start right behind it.
 * The readers judge nothing themselves, so their values count only after the checks that follow
 * them.
 */
#include "apeheader.h"

#include <algorithm>

#include "log.h"

namespace sarn {
namespace {

constexpr uint16_t kOldestVersion = 3800;
constexpr uint16_t kFirstVersionWithDescriptor = 3980;
constexpr uint16_t kNewestVersion = 4110;
// Keeps the table of 4-byte entries below 2^30 bytes.
constexpr uint32_t kMostFrames = 0x0FFFFFFF;
constexpr uint64_t kSeekEntrySize = 4;

enum OldFormatFlag : uint32_t { k8Bits = 1, kHasPeakLevel = 4, k24Bits = 8, kHasSeekElements = 16 };

void readWithDescriptor(ByteReader& in, ApeHeader& header) {
  constexpr uint32_t kLeastDescriptorSize = 52;
  in.skip(2);
  // The fields read here end at byte 36, so the floor of 52 also keeps the skip below from
  // wrapping. A descriptor of 52 bytes skips 16 more.
  const uint32_t descriptorBytes = std::max(in.le32(), kLeastDescriptorSize);
  in.skip(4);
  header.seekTableBytes = in.le32();
  in.skip(12);
  header.terminatingDataBytes = in.le32();
  in.skip(descriptorBytes - in.position());

  ApeDecoderInfo& info = header.info;
  info.compressionLevel = in.le16();
  info.formatFlags = in.le16();
  info.blocksPerFrame = in.le32();
  info.finalFrameBlocks = in.le32();
  info.totalFrames = in.le32();
  info.bitsPerSample = in.le16();
  info.channels = in.le16();
  info.sampleRate = in.le32();
  // The table follows the 24-byte header directly: at 76 behind a descriptor of 52.
  header.seekTableOffset = in.position();
}

uint32_t oldBlocksPerFrame(uint16_t version) {
  if (version < 3900) return 9216;
  return version < 3950 ? 73728 : 294912;
}

void readOldHeader(ByteReader& in, ApeHeader& header) {
  ApeDecoderInfo& info = header.info;
  info.compressionLevel = in.le16();
  info.formatFlags = in.le16();
  info.channels = in.le16();
  info.sampleRate = in.le32();
  const uint32_t waveHeaderBytes = in.le32();
  header.terminatingDataBytes = in.le32();
  info.totalFrames = in.le32();
  info.finalFrameBlocks = in.le32();

  const auto has = [&](OldFormatFlag flag) { return (info.formatFlags & flag) != 0; };
  // The optional fields come in this order, the peak level before the count of seek elements; each
  // moves what follows it.
  if (has(kHasPeakLevel)) in.skip(4);
  // The product is 64 bits wide, so a count of 0x40000000 gives 2^32, which parseApeHeader
  // refuses, and not 0.
  header.seekTableBytes = kSeekEntrySize * (has(kHasSeekElements) ? in.le32() : info.totalFrames);
  // The stored WAVE header lies between these fields and the table.
  header.seekTableOffset = in.position() + waveHeaderBytes;
  info.bitsPerSample = has(k8Bits) ? 8 : has(k24Bits) ? 24 : 16;
  info.blocksPerFrame = oldBlocksPerFrame(info.version);
}

}  // namespace

std::optional<ApeHeader> parseApeHeader(ByteSpan window) {
  ByteReader in(window);
  if (!in.accept("MAC ")) {
    SARN_LOG(kLogError, " 'MAC' tag is not found");
    return std::nullopt;
  }
  ApeHeader header{.info = {.version = in.le16()}};
  const ApeDecoderInfo& info = header.info;
  if (info.version < kOldestVersion || info.version > kNewestVersion) {
    SARN_LOG(kLogError, " Unsupported APE Version %u", info.version);
    return std::nullopt;
  }
  if (info.version >= kFirstVersionWithDescriptor) {
    readWithDescriptor(in, header);
  } else {
    readOldHeader(in, header);
  }

  // A read past the window shows only here. At least one frame is needed because totalBlocks()
  // subtracts one from the count.
  if (!in.ok() || info.totalFrames == 0 || info.sampleRate == 0 || header.seekTableBytes > UINT32_MAX) {
    return std::nullopt;
  }
  if (info.totalFrames > kMostFrames) {
    SARN_LOG(kLogError, "Total Frames Exceed limit = %u", info.totalFrames);
    return std::nullopt;
  }
  // A table may have spare entries but not too few: 400 bytes serve up to 100 frames.
  if (header.seekTableBytes / kSeekEntrySize < info.totalFrames) {
    SARN_LOG(kLogError, "SeekEntry < TotalFrames SeekEntry = %llu TotalFrames= %u",
             header.seekTableBytes / kSeekEntrySize, info.totalFrames);
    return std::nullopt;
  }
  return header;
}

}  // namespace sarn
