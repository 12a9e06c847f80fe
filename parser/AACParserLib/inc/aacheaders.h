// The three framings of raw AAC (ISO/IEC 14496-3, 1.7 and 1.A), and what each says about its stream.
#pragma once

#include "audioheaders.h"
#include "clipreader.h"

namespace sarn {

/// The numbers are those of FileSourceAACFormat.
enum aac_format_type : uint8_t {
  AAC_FORMAT_UNKNOWN,
  AAC_FORMAT_ADTS,
  AAC_FORMAT_ADIF,
  AAC_FORMAT_RAW,  // ADIF at a rate or with channels outside the common range
  AAC_FORMAT_LOAS,
};

struct AacStream {
  aac_format_type format = AAC_FORMAT_UNKNOWN;
  uint64_t start = 0;
  uint8_t audioObjectType = 0;
  uint8_t sampleRateIndex = 0;
  uint8_t channelConfiguration = 0;
  uint32_t channels = 0;

  uint32_t adtsFixedHeader = 0;  // the bits that all frames share
  uint32_t adtsHeaderSize = 0;
  uint32_t adtsRawDataBlocks = 1;  // of the first frame

  uint32_t adifHeaderSize = 0;
  uint32_t bitRate = 0;
  bool constantRate = false;
};

constexpr uint32_t kLoasHeaderSize = 3;
/// Some LOAS files begin with this and one byte more.
constexpr std::string_view kLatmSignature = ".mp4\nLATM";
constexpr uint64_t kLatmSignatureSize = 10;

constexpr uint32_t adtsFixedHeaderOf(ByteSpan frame) { return ByteReader(frame).be32() >> 4; }

/// A frame whose fixed header is that of the first needs no other test, so a walk reads only these fields.
struct AdtsFrameFields {
  uint32_t fixedHeader = 0;    // as adtsFixedHeaderOf() gives it
  uint32_t length = 0;         // with the header
  uint32_t rawDataBlocks = 1;  // each holds 1024 samples
};

/// All zeros but one block unless `frame` holds a whole header.
constexpr AdtsFrameFields adtsFrameFieldsOf(ByteSpan frame) {
  if (frame.size() < AdtsHeader::kSize) return {};
  ByteReader in(frame);
  const uint32_t head = in.be32();
  const uint32_t middle = in.be16();
  const uint32_t last = in.u8();
  return {.fixedHeader = head >> 4, .length = (head & 3) << 11 | middle >> 5, .rawDataBlocks = (last & 3) + 1};
}

/// With the header; 0 unless `frame` begins with one.
uint32_t loasFrameLength(ByteSpan frame);

/// The stream that begins at `offset`. PARSER_ErrorUnknownFormat when no framing begins there.
Result<AacStream> parse_frame_metadata(ClipReader& clip, uint64_t offset);

}  // namespace sarn
