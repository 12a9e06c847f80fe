// The frame header (RFC 9639, 9.1).
#include <array>
#include <bit>

#include "flaccrc.h"
#include "flacparser.h"

namespace sarn {
namespace {

constexpr uint16_t kSyncWord = 0xFFF8;
// No value that STREAMINFO can state equals this, so a reserved code makes agrees() fail.
constexpr uint32_t kInvalid = UINT32_MAX;

// What each code says, or 0 where it is not compared with STREAMINFO.
constexpr std::array<uint32_t, 16> kSampleRates = {0,     88200, 176400, 192000, 8000, 16000, 22050, 24000,
                                                   32000, 44100, 48000,  96000,  0,    0,     0,     kInvalid};
constexpr std::array<uint32_t, 16> kChannelCounts = {1, 2, 3, 4,        5,        6,        7,        0,
                                                     2, 2, 2, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid};
constexpr std::array<uint32_t, 8> kSampleSizes = {0, 8, 12, kInvalid, 16, 20, 24, 32};

bool agrees(uint32_t coded, uint32_t stated) { return coded == 0 || coded == stated; }

// Coded like UTF-8, and only a sample number may take seven bytes.
uint64_t readCodedNumber(ByteReader& in, bool mayCountSamples) {
  const uint8_t first = in.u8();
  // The count of leading ones is the length in bytes, with 0 for a single byte. C4 80 has length
  // 2: the mask 1F leaves 4, and six more bits make 256. A bad length only marks the reader as
  // failed, which DecodeFrameHeader checks at the end.
  const int length = std::countl_one(first);
  if (length == 1 || length > (mayCountSamples ? 7 : 6)) in.fail();
  uint64_t number = first & (0x7F >> length);
  for (int i = 1; i < length; ++i) number = number << 6 | (in.u8() & 0x3F);
  return number;
}

uint32_t readBlockSize(ByteReader& in, uint32_t code) {
  // Codes 2 to 5 give 576 to 4608, and codes 8 to 15 give 256 to 32768. Codes 6 and 7 read one or
  // two bytes that hold the size less one.
  if (code <= 1) return 192 * code;
  if (code <= 5) return 144U << code;
  if (code <= 7) return static_cast<uint32_t>(in.be(code - 5)) + 1;
  return 1U << code;
}

}  // namespace

std::optional<FlacFrameHeader> FlacParser::DecodeFrameHeader(ByteSpan data) const {
  ByteReader in(data);
  const uint16_t sync = in.be16();
  // The lowest bit is the blocking strategy, so both FFF8 and FFF9 pass.
  if ((sync & ~1U) != kSyncWord) return std::nullopt;
  const uint8_t sizeAndRate = in.u8();
  const uint8_t layout = in.u8();
  const uint32_t rateCode = sizeAndRate & 15;
  if (!agrees(kSampleRates[rateCode], m_info.samplingRate) ||
      !agrees(kChannelCounts[layout >> 4], m_info.numChannels) ||
      !agrees(kSampleSizes[layout >> 1 & 7], m_info.bitsPerSample) || (layout & 1) != 0) {
    return std::nullopt;
  }

  const bool variable = (sync & 1) != 0;
  // Initialisers run in the order written, and both calls advance the reader: the coded number
  // must be read before the block size bytes that follow it.
  const FlacFrameHeader header{
      .number = readCodedNumber(in, variable || m_info.minBlockSize != m_info.maxBlockSize),
      .blockSize = readBlockSize(in, sizeAndRate >> 4),
      .variableBlocking = variable,
  };
  // Code 12 has one byte of sample rate and codes 13 and 14 have two; 15 was rejected above.
  if (rateCode >= 12) in.skip(rateCode == 12 ? 1 : 2);
  in.skip(sizeof(uint8_t));
  // The range includes the stored CRC byte, which brings the CRC of an intact header to 0. ok()
  // comes first, so that the position lies within the data.
  if (!in.ok() || FlacHeaderCrc::of(data.first(in.position())) != 0) return std::nullopt;
  return header;
}

}  // namespace sarn
