// The frame headers of compressed audio. Each decoder refuses only what its standard forbids; what else makes a
// frame believable is for the parser to say.
#pragma once

#include <array>
#include <optional>

#include "bytes.h"

namespace sarn {

// Opus is always decoded at 48 kHz, whatever rate a container stores for its input (RFC 7845, 5.1).
constexpr uint32_t kOpusSampleRate = 48000;
constexpr uint64_t kOpusSeekPreRollNs = 80000000;  // RFC 7845, 4.6

// MPEG audio (ISO/IEC 11172-3 and 13818-3, and MPEG-2.5)

struct tech_data_mp3 {
  enum Version : uint8_t { kMpeg25 = 0, kMpeg2 = 2, kMpeg1 = 3 };
  enum Layer : uint8_t { kLayer3 = 1, kLayer2 = 2, kLayer1 = 3 };
  static constexpr size_t kSize = 4;
  static constexpr uint32_t kSingleChannel = 3;
  /// Sync, version, layer and sampling rate: the bits that all frames of a stream share.
  static constexpr uint32_t kStreamMask = 0xFFFE0C00;

  uint32_t header = 0;
  Version version = kMpeg25;
  Layer layer = kLayer3;
  bool protectionAbsent = false;
  uint32_t bitRate = 0;
  uint32_t maxBitRate = 0;  // the highest of this version and layer
  uint32_t sampleRate = 0;
  bool padding = false;
  bool privateBit = false;
  uint32_t channelMode = 0;
  uint32_t modeExtension = 0;
  bool copyright = false;
  bool original = false;
  uint32_t emphasis = 0;
  uint32_t frameLength = 0;

  uint32_t channels() const { return channelMode == kSingleChannel ? 1 : 2; }
  uint32_t samplesPerFrame() const {
    if (layer == kLayer1) return 384;
    return layer == kLayer3 && version != kMpeg1 ? 576 : 1152;
  }
};

/// `header` is the frame's first four bytes, big-endian. The free format is refused.
std::optional<tech_data_mp3> ParseMP3FrameHeader(uint32_t header);
/// By the header's two version bits and two rate bits; 0 for a reserved value.
uint32_t mpegAudioSampleRate(uint32_t version, uint32_t index);

// AAC (ISO/IEC 14496-3)

/// 0 for a reserved index.
uint32_t aacSampleRate(uint32_t index);
/// Configuration 7 is eight channels; 0 leaves the count to a program_config_element.
constexpr uint32_t aacChannelCount(uint32_t configuration) { return configuration == 7 ? 8 : configuration; }

struct AdtsHeader {
  static constexpr size_t kSize = 7;
  static constexpr uint32_t kSamplesPerBlock = 1024;

  bool mpeg2 = false;
  bool hasCrc = false;
  uint8_t audioObjectType = 0;
  uint8_t sampleRateIndex = 0;
  uint8_t channelConfiguration = 0;
  uint32_t frameLength = 0;  // with the header
  uint32_t rawDataBlocks = 1;

  uint32_t size() const { return hasCrc ? kSize + 2 : kSize; }
  uint32_t sampleRate() const { return aacSampleRate(sampleRateIndex); }
};

/// Tests the sync word and the layer, and no more. Six bytes are enough for all but `rawDataBlocks`.
std::optional<AdtsHeader> parseAdtsHeader(ByteSpan frame);

/// What an AudioSpecificConfig says of the sound that a decoder gives out.
struct AacConfig {
  uint32_t audioObjectType = 0;
  uint32_t sampleRate = 0;  // of SBR where it is signalled
  uint32_t channelConfiguration = 0;
};

/// Nothing for a reserved rate or too few bytes.
std::optional<AacConfig> parseAudioSpecificConfig(ByteSpan config);

/// The two bytes of a plain AudioSpecificConfig.
constexpr std::array<uint8_t, 2> audioSpecificConfig(uint32_t objectType, uint32_t sampleRateIndex,
                                                     uint32_t channelConfiguration) {
  const uint32_t bits = (objectType & 31) << 11 | (sampleRateIndex & 15) << 7 | (channelConfiguration & 15) << 3;
  return {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
}

// AC-3 and E-AC-3 (ATSC A/52)

/// The first two give 0 for a reserved code.
uint32_t ac3SampleRate(uint32_t fscod);
/// In bit/s, by frmsizecod / 2, which is also the bit_rate_code of MP4 and MPEG-2.
uint32_t ac3BitRate(uint32_t rateCode);
uint32_t ac3ChannelCount(uint32_t acmod, bool lfe);

struct Ac3Header {
  enum StreamType : uint8_t { kIndependent = 0, kDependent = 1, kConverted = 2, kReserved = 3 };
  /// The bytes that give the frame's size, and those that give every field.
  static constexpr size_t kLeastSize = 6;
  static constexpr size_t kFullSize = 12;
  static constexpr uint32_t kSamplesPerBlock = 256;

  bool byteSwapped = false;  // the frame begins 77 0B
  bool enhanced = false;
  StreamType streamType = kIndependent;
  uint8_t substreamId = 0;
  uint8_t bsid = 0;
  uint8_t bsmod = 0;  // AC-3 only
  uint8_t acmod = 0;
  bool lfe = false;
  uint16_t channelMap = 0;  // of a dependent substream that has one
  uint32_t blocks = 6;
  uint32_t frameSize = 0;
  uint32_t sampleRate = 0;
  uint32_t bitRate = 0;

  uint32_t channels() const { return ac3ChannelCount(acmod, lfe); }
};

/// Takes either byte order. Fields beyond the bytes given read as 0.
std::optional<Ac3Header> parseAc3FrameHeader(ByteSpan frame);

// DTS (ETSI TS 102 114)

/// Without the LFE channel; 0 for an arrangement that the user defines.
uint32_t dtsChannelCount(uint32_t amode);
/// In bit/s; 0 for the open, variable and lossless codes.
uint32_t dtsBitRate(uint32_t rateCode);

struct DtsCoreHeader {
  static constexpr uint32_t kSyncWord = 0x7FFE8001;
  static constexpr size_t kFullSize = 16;

  uint32_t samplesPerFrame = 0;
  uint32_t frameSize = 0;
  uint8_t amode = 0;
  uint32_t sampleRate = 0;  // 0 for an invalid code
  uint32_t bitRate = 0;     // nominal; 0 for the open, variable and lossless codes
  bool hasDynamicRange = false;
  bool lfe = false;
  uint8_t encoderVersion = 0;
  uint8_t dialogueNormalization = 0;

  uint32_t channels() const { return dtsChannelCount(amode) + (lfe ? 1 : 0); }
};

/// Takes 16-bit big-endian words, and leaves the sync word to the caller. Fields beyond the bytes given read as 0.
DtsCoreHeader parseDtsCoreHeader(ByteSpan frame);

// AC-4 (ETSI TS 103 190)

struct Ac4Header {
  static constexpr size_t kLeastSize = 7;

  uint32_t frameSize = 0;  // with the header and the CRC
  uint32_t sampleRate = 0;
};

std::optional<Ac4Header> ParseAC4HeaderInfo(ByteSpan frame);

}  // namespace sarn
