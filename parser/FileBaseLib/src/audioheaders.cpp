/*
 * Decodes the frame and configuration headers of MPEG audio, AAC, AC-3, DTS and AC-4 into plain
 * records. Codes are looked up in tables where an index outside the table gives zero, and the
 * parsers that return an optional mostly use that zero, or a sync word that does not match, to
 * refuse a header. The DTS parser refuses nothing. Bit fields are read strictly in stream order,
 * so each read or skip decides where the next one lands.
 */
#include "audioheaders.h"

#include <array>

#include "bitreader.h"
#include "pcm.h"

namespace sarn {
namespace {

// Zero stands for a reserved or unlisted code, so callers can test the result instead of checking
// the index first.
template <class Table>
uint32_t entryOrZero(const Table& table, uint32_t index) {
  return index < table.size() ? table[index] : 0;
}

uint8_t readSmall(BitReader& in, uint32_t count) { return static_cast<uint8_t>(in.ReadBits(count)); }

using KilobitRates = std::array<uint16_t, 15>;

// By the layer bits, less one: Layer III, II and I.
constexpr std::array<KilobitRates, 3> kMpeg1BitRates = {{
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
}};
// Serves every version code other than MPEG-1. Entry 0 is the free-format code, and code 15 lies
// beyond the table, so both come out as zero.
constexpr std::array<KilobitRates, 3> kMpeg2BitRates = {{
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
}};

constexpr uint32_t kAc3SyncWord = 0x0B77;
constexpr uint32_t kAc3SwappedSyncWord = 0x770B;
// The values 9 and 10 between the two ranges select neither field reader.
constexpr uint32_t kLastAc3Bsid = 8;
constexpr uint32_t kFirstEnhancedBsid = 11;
constexpr uint32_t kLastEnhancedBsid = 16;

// Expects the reader just behind the sync word, in a header whose bytes are already in normal
// order.
void readAc3Fields(BitReader& in, Ac3Header& header) {
  in.skip(16);
  header.sampleRate = ac3SampleRate(in.ReadBits(2));
  const uint32_t frmsizecod = in.ReadBits(6);
  header.bitRate = ac3BitRate(frmsizecod / 2);
  if (header.sampleRate == 0 || header.bitRate == 0) return;
  // At 44.1 kHz a frame is no whole number of words, and the odd codes round it up.
  const uint32_t words = header.bitRate * (header.blocks * Ac3Header::kSamplesPerBlock / 16) / header.sampleRate;
  // For 128 kbit/s at 44.1 kHz with six blocks, 128000 * 96 / 44100 gives 278 words, so code 16
  // means 556 bytes and code 17 means 558.
  header.frameSize = 2 * (words + (header.sampleRate == 44100 ? frmsizecod % 2 : 0));
  // These five bits are the bsid, which the caller has already taken from byte 5.
  in.skip(5);
  header.bsmod = readSmall(in, 3);
  header.acmod = readSmall(in, 3);
  // The optional two-bit fields depend on acmod: 3, 5 and 7 have a centre level, while 4 and above
  // have a surround level and 2 has a surround mode. For acmod 7 four bits are skipped, for acmod
  // 1 none; a wrong count would misplace the lfe flag.
  const bool hasCentreLevel = header.acmod % 2 != 0 && header.acmod != 1;
  const bool hasSurroundField = header.acmod >= 4 || header.acmod == 2;
  in.skip((hasCentreLevel ? 2 : 0) + (hasSurroundField ? 2 : 0));
  header.lfe = in.flag();
}

void readEnhancedAc3Fields(BitReader& in, Ac3Header& header) {
  constexpr std::array<uint32_t, 4> kBlocks = {1, 2, 3, 6};
  header.enhanced = true;
  header.streamType = static_cast<Ac3Header::StreamType>(in.ReadBits(2));
  header.substreamId = readSmall(in, 3);
  // The field holds the number of 16-bit words less one: 767 stands for 1536 bytes.
  header.frameSize = 2 * (in.ReadBits(11) + 1);
  header.sampleRate = ac3SampleRate(in.ReadBits(2));
  // Rate code 3 means that a second code follows and names a rate to be halved, such as 24000 for
  // code 0. It takes the place of the block count code, so header.blocks is left as it was. A
  // second code of 3 leaves the rate zero, which the caller refuses.
  if (header.sampleRate == 0) {
    header.sampleRate = ac3SampleRate(in.ReadBits(2)) / 2;
  } else {
    header.blocks = kBlocks[in.ReadBits(2)];
  }
  // The rate is derived from the frame size: 1536 bytes at 48000 Hz with six blocks of 256 samples
  // give 384000. With at most 4096 bytes a frame, the product before the division stays within 32
  // bits.
  header.bitRate = header.frameSize * 8 * header.sampleRate / (header.blocks * Ac3Header::kSamplesPerBlock);
  header.acmod = readSmall(in, 3);
  header.lfe = in.flag();
  in.skip(5);
  // Each programme has a dialogue level and perhaps a compression word; dual mono has two programmes.
  for (int programmes = header.acmod == 0 ? 2 : 1; programmes > 0; --programmes) {
    in.skip(5);
    if (in.flag()) in.skip(8);
  }
  // The flag exists only in a dependent substream; the short circuit keeps other stream types from
  // consuming a bit.
  if (header.streamType == Ac3Header::kDependent && in.flag())
    header.channelMap = static_cast<uint16_t>(in.ReadBits(16));
}

}  // namespace

uint32_t mpegAudioSampleRate(uint32_t version, uint32_t index) {
  constexpr std::array<uint32_t, 3> kMpeg1Rates = {44100, 48000, 32000};
  // Counts quarters of the MPEG-1 rate: 44100 becomes 11025 for version 0, 22050 for version 2 and
  // stays whole for version 3. Version 1 is reserved and gives zero.
  constexpr std::array<uint32_t, 4> kQuartersByVersion = {1, 0, 2, 4};
  return entryOrZero(kMpeg1Rates, index) / 4 * entryOrZero(kQuartersByVersion, version);
}

std::optional<tech_data_mp3> ParseMP3FrameHeader(uint32_t header) {
  const uint32_t version = header >> 19 & 3;
  const uint32_t layer = header >> 17 & 3;
  // The comparison holds only when all eleven top bits, the sync pattern, are set. Layer 0 has to
  // be refused here, because the layer less one is a table index below.
  if (header < 0xFFE00000 || layer == 0) return std::nullopt;
  const KilobitRates& rates = (version == tech_data_mp3::kMpeg1 ? kMpeg1BitRates : kMpeg2BitRates)[layer - 1];
  tech_data_mp3 info{
      .header = header,
      .version = static_cast<tech_data_mp3::Version>(version),
      .layer = static_cast<tech_data_mp3::Layer>(layer),
      .protectionAbsent = (header >> 16 & 1) != 0,
      .bitRate = entryOrZero(rates, header >> 12 & 15) * 1000,
      .maxBitRate = rates.back() * 1000U,
      .sampleRate = mpegAudioSampleRate(version, header >> 10 & 3),
      .padding = (header >> 9 & 1) != 0,
      .privateBit = (header >> 8 & 1) != 0,
      .channelMode = header >> 6 & 3,
      .modeExtension = header >> 4 & 3,
      .copyright = (header >> 3 & 1) != 0,
      .original = (header >> 2 & 1) != 0,
      .emphasis = header & 3,
  };
  // This also catches the reserved version, which got a bit rate from the MPEG-2 table but has no
  // sample rate.
  if (info.bitRate == 0 || info.sampleRate == 0) return std::nullopt;
  const uint32_t slotBytes = info.layer == tech_data_mp3::kLayer1 ? 4 : 1;
  const uint32_t slots = info.samplesPerFrame() / 8 / slotBytes * info.bitRate / info.sampleRate;
  info.frameLength = (slots + (info.padding ? 1 : 0)) * slotBytes;
  return info;
}

uint32_t aacSampleRate(uint32_t index) {
  static constexpr std::array<uint32_t, 13> kRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                      22050, 16000, 12000, 11025, 8000,  7350};
  return entryOrZero(kRates, index);
}

// ISO/IEC 14496-3, 1.6.2.1.
std::optional<AacConfig> parseAudioSpecificConfig(ByteSpan config) {
  constexpr uint32_t kEscapedType = 31;
  constexpr uint32_t kExplicitRate = 15;
  constexpr uint32_t kSbr = 5;
  constexpr uint32_t kParametricStereo = 29;
  BitReader in(config);
  // Type 31 is an escape: six more bits are added to 32, so a following 10 means type 42.
  const auto objectType = [&in] {
    const uint32_t type = in.ReadBits(5);
    return type == kEscapedType ? kEscapedType + 1 + in.ReadBits(6) : type;
  };
  const auto rate = [&in] {
    const uint32_t index = in.ReadBits(4);
    return index == kExplicitRate ? in.ReadBits(24) : aacSampleRate(index);
  };
  // Braced initializers are evaluated from left to right, so the bits are consumed in the order of
  // these fields.
  AacConfig parsed{.audioObjectType = objectType(), .sampleRate = rate(), .channelConfiguration = in.ReadBits(4)};
  // With explicit SBR or parametric stereo, the output rate and the core type follow. Type 5 at
  // 22050 Hz, then rate index 4 and type 2, ends as type 2 at 44100 Hz; the channel configuration
  // stays the one read first.
  if (parsed.audioObjectType == kSbr || parsed.audioObjectType == kParametricStereo) {
    parsed.sampleRate = rate();
    parsed.audioObjectType = objectType();
  }
  if (!in.ok() || parsed.sampleRate == 0) return std::nullopt;
  return parsed;
}

std::optional<AdtsHeader> parseAdtsHeader(ByteSpan frame) {
  ByteReader in(frame);
  const uint32_t fixed = in.be32();
  const uint32_t variable = in.be16();
  // The mask tests the twelve sync bits and the two layer bits, which must be zero. It leaves out
  // the MPEG version and CRC bits, which may have either value.
  if (!in.ok() || (fixed & 0xFFF60000) != 0xFFF00000) return std::nullopt;
  // The 13-bit frame length straddles the two words: two high bits come from the first and eleven
  // from the second. The object type and the block count are stored less one.
  return AdtsHeader{
      .mpeg2 = (fixed >> 19 & 1) != 0,
      .hasCrc = (fixed >> 16 & 1) == 0,
      .audioObjectType = static_cast<uint8_t>((fixed >> 14 & 3) + 1),
      .sampleRateIndex = static_cast<uint8_t>(fixed >> 10 & 15),
      .channelConfiguration = static_cast<uint8_t>(fixed >> 6 & 7),
      .frameLength = (fixed & 3) << 11 | variable >> 5,
      .rawDataBlocks = (in.u8() & 3U) + 1,
  };
}

uint32_t ac3SampleRate(uint32_t fscod) {
  constexpr std::array<uint32_t, 3> kRates = {48000, 44100, 32000};
  return entryOrZero(kRates, fscod);
}

uint32_t ac3BitRate(uint32_t rateCode) {
  static constexpr std::array<uint16_t, 19> kKilobits = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                                         192, 224, 256, 320, 384, 448, 512, 576, 640};
  return entryOrZero(kKilobits, rateCode) * 1000;
}

// For acmod 7 with lfe the count is 5 + 1 = 6; acmod 0 is dual mono and counts two.
uint32_t ac3ChannelCount(uint32_t acmod, bool lfe) {
  constexpr std::array<uint8_t, 8> kChannels = {2, 1, 2, 3, 3, 4, 4, 5};
  return entryOrZero(kChannels, acmod) + (lfe ? 1 : 0);
}

std::optional<Ac3Header> parseAc3FrameHeader(ByteSpan frame) {
  const uint32_t sync = ByteReader(frame).be16();
  if (frame.size() < Ac3Header::kLeastSize || (sync != kAc3SyncWord && sync != kAc3SwappedSyncWord))
    return std::nullopt;
  Ac3Header header{.byteSwapped = sync == kAc3SwappedSyncWord};
  // Works on a zero-filled copy, so a short frame reads as zeros past its end and swapping never
  // alters the caller's bytes.
  std::array<uint8_t, Ac3Header::kFullSize> bytes{};
  copyBytes(frame, bytes);
  if (header.byteSwapped) swapSampleBytes(bytes, 2);
  // The bsid sits at the same place in both syntaxes, so it can be read before choosing between
  // them.
  header.bsid = bytes[5] >> 3;
  BitReader in(bytes);
  in.skip(16);
  if (header.bsid <= kLastAc3Bsid) readAc3Fields(in, header);
  if (header.bsid >= kFirstEnhancedBsid && header.bsid <= kLastEnhancedBsid) readEnhancedAc3Fields(in, header);
  if (header.frameSize == 0 || header.sampleRate == 0) return std::nullopt;
  return header;
}

uint32_t dtsChannelCount(uint32_t amode) {
  static constexpr std::array<uint8_t, 16> kChannels = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
  return entryOrZero(kChannels, amode);
}

uint32_t dtsBitRate(uint32_t rateCode) {
  static constexpr std::array<uint32_t, 29> kBitRates = {
      32000,   56000,   64000,   96000,   112000,  128000,  192000,  224000,  256000,  320000,
      384000,  448000,  512000,  576000,  640000,  768000,  960000,  1024000, 1152000, 1280000,
      1344000, 1408000, 1411200, 1472000, 1536000, 1920000, 2048000, 3072000, 3840000};
  return entryOrZero(kBitRates, rateCode);
}

// The sync word is skipped unchecked, so the caller must pass a span that begins at a core frame.
// Unlisted codes show up as a zero sample rate or bit rate.
DtsCoreHeader parseDtsCoreHeader(ByteSpan frame) {
  static constexpr std::array<uint32_t, 14> kSampleRates = {0,     8000,  16000, 32000, 0,     0,     11025,
                                                            22050, 44100, 0,     0,     12000, 24000, 48000};
  DtsCoreHeader header;
  BitReader in(frame);
  in.skip(38);
  const bool hasCrc = in.flag();
  // Blocks of 32 samples are counted less one: 15 means 512 samples.
  header.samplesPerFrame = (in.ReadBits(7) + 1) * 32;
  header.frameSize = in.ReadBits(14) + 1;
  header.amode = readSmall(in, 6);
  header.sampleRate = entryOrZero(kSampleRates, in.ReadBits(4));
  header.bitRate = dtsBitRate(in.ReadBits(5));
  in.skip(1);
  header.hasDynamicRange = in.flag();
  in.skip(8);
  const uint32_t lff = in.ReadBits(2);
  header.lfe = lff == 1 || lff == 2;
  // A header with a CRC carries 16 more bits before the encoder version.
  in.skip(hasCrc ? 18 : 2);
  header.encoderVersion = readSmall(in, 4);
  in.skip(7);
  header.dialogueNormalization = readSmall(in, 4);
  return header;
}

std::optional<Ac4Header> ParseAC4HeaderInfo(ByteSpan frame) {
  constexpr uint32_t kSyncWord = 0xAC40;
  constexpr uint32_t kSyncWordWithCrc = 0xAC41;
  ByteReader head(frame);
  const uint32_t sync = head.be16();
  if (frame.size() < Ac4Header::kLeastSize || (sync != kSyncWord && sync != kSyncWordWithCrc)) return std::nullopt;
  uint32_t size = head.be16();
  // 0xFFFF is an escape for a 24-bit size, which makes the header seven bytes long instead of
  // four.
  if (size == 0xFFFF) size = head.be24();
  if (size == 0) return std::nullopt;

  BitReader toc(head.rest());
  // Version 3 is followed by groups of two bits, each with a flag for another.
  for (bool more = toc.ReadBits(2) == 3; more; more = toc.flag()) toc.skip(2);
  toc.skip(10);
  if (toc.flag() && toc.ReadBits(3) != 0) toc.skip(2);
  // The size field covers neither the header nor the CRC: a size of 1000 with the CRC sync word
  // makes a frame of 4 + 1000 + 2 = 1006 bytes.
  return Ac4Header{
      .frameSize = static_cast<uint32_t>(head.position()) + size + (sync == kSyncWordWithCrc ? 2 : 0),
      .sampleRate = toc.flag() ? 48000U : 44100U,
  };
}

}  // namespace sarn
