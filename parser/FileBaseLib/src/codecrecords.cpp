/*
 * Decodes the fixed binary records that containers carry for their codecs: WAVE and bitmap
 * headers, WMA options, FLAC stream info and Vorbis headers. Each parser walks a ByteReader over
 * the caller's bytes. VorbisHeader splits the laced block into packets, and
 * parseVorbisIdentification then reads the first of them.
 */
#include "codecrecords.h"

namespace sarn {
namespace {

constexpr uint8_t kVorbisIdentification = 1;
constexpr uint8_t kVorbisComment = 3;
constexpr uint8_t kVorbisSetup = 5;

bool isVorbisPacket(ByteSpan packet, uint8_t type) { return !packet.empty() && packet[0] == type; }

}  // namespace

std::optional<WaveFormat> parseWaveFormat(ByteSpan bytes) {
  ByteReader in(bytes);
  // Braced initialisers run from left to right, so these reads must stay in the order of the
  // record.
  WaveFormat format{
      .tag = in.le16(),
      .channels = in.le16(),
      .sampleRate = in.le32(),
      .bytesPerSecond = in.le32(),
      .blockAlign = in.le16(),
      .bitsPerSample = in.le16(),
  };
  // Checked before the extension size is read, so a record that ends after its 16 fixed bytes is
  // still accepted.
  if (!in.ok()) return std::nullopt;
  format.extraSize = in.le16();
  format.extension = in.rest();
  return format;
}

WmaOptions parseWmaOptions(const WaveFormat& format) {
  ByteReader in(format.extension);
  if (format.tag == kWaveWma1) return {.samplesPerBlock = in.le16(), .encodeOptions = in.le16()};
  if (format.tag == kWaveWma2) return {.samplesPerBlock = in.le32(), .encodeOptions = in.le16()};
  // Every other tag is read in this 18-byte layout, so the caller has to know that the format is
  // WMA.
  WmaOptions options{.validBitsPerSample = in.le16(), .channelMask = in.le32()};
  in.skip(4);
  options.advancedEncodeOptions2 = in.le32();
  options.encodeOptions = in.le16();
  options.advancedEncodeOptions = in.le16();
  return options;
}

std::optional<BitmapInfo> parseBitmapInfo(ByteSpan bytes) {
  if (bytes.size() < BitmapInfo::kSize) return std::nullopt;
  ByteReader in(bytes);
  // The compression code is read big-endian to keep its letters in order: the bytes "H264" give
  // 0x48323634.
  return BitmapInfo{
      .headerSize = in.le32(),
      .width = static_cast<int32_t>(in.le32()),
      .height = static_cast<int32_t>(in.le32()),
      .planes = in.le16(),
      .bitCount = in.le16(),
      .compression = in.be32(),
      .imageSize = in.le32(),
      .extension = bytes.subspan(BitmapInfo::kSize),
  };
}

std::optional<flac_format_data> parseFlacStreamInfo(ByteSpan block) {
  ByteReader in(block);
  flac_format_data info{
      .minBlockSize = in.be16(),
      .maxBlockSize = in.be16(),
      .minFrameSize = in.be24(),
      .maxFrameSize = in.be24(),
  };
  const uint64_t packed = in.be64();
  if (!in.ok()) return std::nullopt;
  // From the top: 20 bits of rate, 3 of channels less one, 5 of sample bits less one, 36 of sample
  // count. Leading bits 0x0AC442F give 44100 Hz, 2 channels and 16 bits.
  info.samplingRate = static_cast<uint32_t>(packed >> 44);
  info.numChannels = static_cast<uint8_t>((packed >> 41 & 7) + 1);
  info.bitsPerSample = static_cast<uint8_t>((packed >> 36 & 31) + 1);
  info.totalSamples = packed & 0xFFFFFFFFF;
  return info;
}

uint64_t readXiphLace(ByteReader& in) {
  uint64_t size = 0;
  // A byte of 255 says that another follows: 255, 255, 10 make 520, and 255, 0 make 255.
  for (uint8_t part = 255; part == 255; size += part) part = in.u8();
  return size;
}

VorbisHeader::VorbisHeader(ByteSpan laced) {
  ByteReader in(laced);
  // The count is stored less one, so 2 means three packets. Only the first two have sizes; the
  // setup packet takes the rest.
  if (in.u8() != 2) return;
  const uint64_t identificationSize = readXiphLace(in);
  const uint64_t commentSize = readXiphLace(in);
  identification = in.bytes(identificationSize);
  comment = in.bytes(commentSize);
  setup = in.rest();
  complete = isVorbisPacket(identification, kVorbisIdentification) && isVorbisPacket(comment, kVorbisComment) &&
             isVorbisPacket(setup, kVorbisSetup);
}

ByteSpan VorbisHeader::packet(FS_FORMAT_DATA_TYPE kind) const {
  switch (kind) {
    case FS_FORMAT_DATA_VORBIS_IDENT: return identification;
    case FS_FORMAT_DATA_VORBIS_COMMENT: return comment;
    case FS_FORMAT_DATA_VORBIS_SETUP: return setup;
    default: return {};
  }
}

std::optional<VorbisIdentification> parseVorbisIdentification(ByteSpan packet) {
  constexpr size_t kPacketSize = 30;
  ByteReader in(packet);
  // The size check covers the 28 bytes consumed here, so the reads below need no check of their
  // own.
  if (packet.size() < kPacketSize || in.u8() != kVorbisIdentification || !in.accept("vorbis")) return std::nullopt;
  in.skip(4);
  return VorbisIdentification{
      .channels = in.u8(),
      .sampleRate = in.le32(),
      .maxBitRate = in.le32(),
      .nominalBitRate = in.le32(),
      .minBitRate = in.le32(),
  };
}

}  // namespace sarn
