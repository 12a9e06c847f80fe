// The stored descriptions of a codec that more than one container carries.
#pragma once

#include <optional>

#include "bytes.h"
#include "sarnparser/streamparameters.h"

namespace sarn {

enum WaveFormatTag : uint16_t {
  kWavePcm = 0x0001,
  kWaveMsAdpcm = 0x0002,
  kWaveAlaw = 0x0006,
  kWaveMulaw = 0x0007,
  kWaveWmaVoice = 0x000A,
  kWaveImaAdpcm = 0x0011,
  kWaveG723 = 0x0014,
  kWaveGsm610 = 0x0031,
  kWaveG721 = 0x0040,
  kWaveMpegAudio = 0x0050,
  kWaveMp3 = 0x0055,
  kWaveAac = 0x00FF,
  kWaveWma1 = 0x0160,
  kWaveWma2 = 0x0161,
  kWaveWmaPro = 0x0162,
  kWaveWmaLossless = 0x0163,
  kWaveAc3 = 0x2000,
  kWaveDts = 0x2001,
  kWaveExtensible = 0xFFFE,
};

/// WAVEFORMATEX, as in WAV, AVI, Matroska and ASF.
struct WaveFormat {
  static constexpr size_t kSize = 18;

  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t bytesPerSecond = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extraSize = 0;  // cbSize, as declared
  ByteSpan extension;      // every byte that follows cbSize; a view of the input

  /// The declared extra data, or as much of it as there is.
  ByteSpan extraData() const { return slice(extension, 0, extraSize); }
  /// These two are for kWaveExtensible and the later WMA formats, and give 0 when the bytes are missing.
  uint32_t channelMask() const { return ByteReader(extension, 2).le32(); }
  uint16_t subFormat() const { return extension.size() >= 22 ? ByteReader(extension, 6).le16() : 0; }
};

/// Needs 16 bytes, and judges no value.
std::optional<WaveFormat> parseWaveFormat(ByteSpan bytes);

/// The extension of the WMA formats. A field that the tag or the bytes lack is 0.
struct WmaOptions {
  uint16_t validBitsPerSample = 0;
  uint32_t channelMask = 0;
  uint32_t samplesPerBlock = 0;
  uint16_t encodeOptions = 0;
  uint16_t advancedEncodeOptions = 0;
  uint32_t advancedEncodeOptions2 = 0;
};

/// Any tag but those of WMA 1 and 2 is read as WMA Professional.
WmaOptions parseWmaOptions(const WaveFormat& format);

/// The speaker mask that goes without saying: centre for one channel, left and right for two, else 0.
constexpr uint32_t impliedChannelMask(uint32_t channels) { return channels == 1 ? 4 : channels == 2 ? 3 : 0; }

/// BITMAPINFOHEADER, as in AVI, Matroska and ASF.
struct BitmapInfo {
  static constexpr size_t kSize = 40;

  uint32_t headerSize = 0;  // biSize, which may count the extension
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  uint32_t compression = 0;  // compares with fourCC()
  uint32_t imageSize = 0;
  ByteSpan extension;  // every byte behind the 40; a view of the input
};

std::optional<BitmapInfo> parseBitmapInfo(ByteSpan bytes);

constexpr size_t kFlacStreamInfoSize = 34;

/// FLAC's STREAMINFO block, without its header. The MD5 signature at its end may be missing.
std::optional<flac_format_data> parseFlacStreamInfo(ByteSpan block);

/// A size in Xiph lacing: the sum of its bytes, up to the first that is not 255.
uint64_t readXiphLace(ByteReader& in);

/// The three header packets of Vorbis, split out of Xiph-laced codec data. They are views of that data.
struct VorbisHeader {
  explicit VorbisHeader(ByteSpan laced);

  /// The packet that a kind of format block names; empty for other kinds.
  ByteSpan packet(FS_FORMAT_DATA_TYPE kind) const;

  ByteSpan identification;
  ByteSpan comment;
  ByteSpan setup;
  bool complete = false;
};

struct VorbisIdentification {
  uint8_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t maxBitRate = 0;
  uint32_t nominalBitRate = 0;
  uint32_t minBitRate = 0;
};

/// Needs the whole packet of 30 bytes, from its type byte on.
std::optional<VorbisIdentification> parseVorbisIdentification(ByteSpan packet);

}  // namespace sarn
