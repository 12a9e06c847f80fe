/*
 * Recognises DTS sync words and turns the frame header behind them into stream parameters.
 * matchDtsSync() picks an entry from a table that also tells the kind and byte order, and
 * parseDtsFrameHeader() uses that entry to bring the header into big-endian 16-bit form and choose
 * a parser. A substream is described by its first asset, whose header goes through the same core
 * or LBR parser. ParseRev2AuxData() works on a whole frame and adds to parameters that are already
 * filled.
 */
#include "dtsheaders.h"

#include <algorithm>
#include <array>

#include "audioheaders.h"
#include "bitreader.h"
#include "log.h"
#include "pcm.h"

namespace sarn {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kCoreSync = "\x7F\xFE\x80\x01";
constexpr std::string_view kLbrSync = "\x0A\x80\x19\x21";

// The words with a zero byte need the sv suffix: as plain literals they would end at that byte,
// and "\x47\x00\x4A\x03" would match on its first byte alone.
constexpr auto kSyncWords = std::to_array<DtsSync>({
    {kCoreSync, kDtsCore},
    {"\xFE\x7F\x01\x80", kDtsCore, true},
    {"\x1F\xFF\xE8\x00\x07\xF1"sv, kDtsCore14Bit},
    {"\xFF\x1F\x00\xE8\xF1\x07"sv, kDtsCore14Bit, true},
    {"\x5A\x5A\x5A\x5A", kDtsXCh},
    {"\x47\x00\x4A\x03"sv, kDtsXXCh},
    {"\x1D\x95\xF2\x62", kDtsX96},
    {"\x65\x5E\x31\x5E", kDtsXBR},
    {kLbrSync, kDtsLBR},
    {"\x80\x0A\x21\x19", kDtsLBR, true},
    {"\x41\xA2\x95\x47", kDtsXLL},
    {"\x02\xB0\x92\x61", kDtsCoreSubstream},
    {"\x64\x58\x20\x25", kDtsSubstream},
    {"\x58\x64\x25\x20", kDtsSubstream, true},
});

// Every field that is used, also where words hold only 14 bits; big-endian.
using HeaderBytes = std::array<uint8_t, 20>;

Result<HeaderBytes> readHeaderBytes(ClipReader& clip, uint64_t offset, bool littleEndian) {
  HeaderBytes bytes{};
  SARN_TRY(clip.read(offset, bytes));
  // Swapping each pair turns FE 7F 01 80 into 7F FE 80 01, so the parsers need to know only one
  // byte order.
  if (littleEndian) swapSampleBytes(bytes, 2);
  return bytes;
}

HeaderBytes unpack14BitWords(const HeaderBytes& words) {
  HeaderBytes packed{};
  ByteWriter out(packed);
  uint32_t bits = 0;
  uint32_t count = 0;
  for (ByteReader in(words); !in.atEnd();) {
    // The top two bits of each word carry no data and are dropped: 1FFF E800 07F1 becomes 7F FE 80
    // 01 and so on. Ten words hold 140 bits, which fill 17 bytes; the last three stay zero.
    bits = (bits & 0xFF) << 14 | (in.be16() & 0x3FFFU);
    for (count += 14; count >= 8; count -= 8) out.u8(static_cast<uint8_t>(bits >> (count - 8)));
  }
  return packed;
}

PARSER_ERRORTYPE ParseFrameHeaderDTS(const HeaderBytes& bytes, FileSourceDTSParams& params) {
  constexpr uint32_t kLeastSamples = 5 * 32;
  constexpr uint32_t kLeastFrameSize = 95;
  const DtsCoreHeader header = parseDtsCoreHeader(bytes);
  // Stored before the checks, because cDTSFile::measureCoreFrame() steps over a refused frame by
  // this size.
  params.frameSize = static_cast<uint16_t>(header.frameSize);
  if (header.sampleRate == 0 || header.samplesPerFrame < kLeastSamples || header.frameSize < kLeastFrameSize) {
    return PARSER_ErrorStreamCorrupt;
  }
  params.samplesPerFrame = static_cast<uint16_t>(header.samplesPerFrame);
  params.channelArrangement = header.amode;
  params.samplingRate = header.sampleRate;
  params.bitRate = header.bitRate;
  // An arrangement without a known channel count leaves the number that `params` came with.
  if (dtsChannelCount(header.amode) != 0) params.numChannels = static_cast<uint16_t>(header.channels());
  // The flags here are raised but not cleared, so with parameters carried over from an earlier
  // frame they stay set once seen.
  if (header.hasDynamicRange) params.hasDynamicRange = 1;
  if ((header.encoderVersion == 6 || header.encoderVersion == 7) && header.dialogueNormalization != 0) {
    params.hasDialogueNormalization = 1;
  }
  SARN_LOG(kLogHigh, "ParseFrameHeaderDTS: SamlingFreq %u, channels %u,  BitRate %u", params.samplingRate,
           params.numChannels, params.bitRate);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE ParseFrameHeaderDTSLBR(const HeaderBytes& bytes, FileSourceDTSParams& params) {
  constexpr uint8_t kDecoderInitHeader = 2;
  constexpr uint16_t kLargestFrameSize = 0x3FFF;
  constexpr std::array<uint32_t, 13> kRates = {8000, 16000, 32000, 0, 0, 22050, 44100, 0, 0, 0, 12000, 24000, 48000};
  ByteReader in(bytes, kLbrSync.size());
  // Only this kind of header is taken, as the rate, channels and bit rate are read from what
  // follows it.
  if (in.u8() != kDecoderInitHeader) return PARSER_ErrorInvalidParam;
  const uint8_t rateIndex = in.u8();
  // A 0 in the table marks an index without a rate: 12 gives 48000, while 3 is refused just like
  // 13.
  if (rateIndex >= kRates.size() || kRates[rateIndex] == 0) return PARSER_ErrorStreamCorrupt;
  params.samplingRate = kRates[rateIndex];
  // No size is read from this header, so the largest stands in. For an asset, parseSubstream()
  // replaces it.
  params.frameSize = kLargestFrameSize;
  in.skip(1);
  params.channelArrangement = in.u8();
  params.numChannels = static_cast<uint16_t>(dtsChannelCount(params.channelArrangement));
  in.skip(3);
  params.bitRate = in.be24() & 0xFFFFF;
  SARN_LOG(kLogHigh, "ParseFrameHeaderDTSLBR: SamlingFreq %u, channels %u,  BitRate %u", params.samplingRate,
           params.numChannels, params.bitRate);
  return PARSER_ErrorNone;
}

// The first asset describes the audio, and the substream's own header gives the frame's size.
PARSER_ERRORTYPE parseSubstream(ClipReader& clip, uint64_t offset, const HeaderBytes& bytes, bool littleEndian,
                                FileSourceDTSParams& params) {
  BitReader in(bytes);
  // Passes over the 32 bits of the sync word, 8 user bits and the 2-bit substream index. The flag
  // behind them selects the width of both sizes, which are stored less one.
  in.skip(42);
  const bool wideFields = in.flag();
  const uint32_t headerSize = in.ReadBits(wideFields ? 12 : 8) + 1;
  const auto frameSize = static_cast<uint16_t>(in.ReadBits(wideFields ? 20 : 16) + 1);

  Result<HeaderBytes> asset = readHeaderBytes(clip, offset + headerSize, false);
  SARN_TRY(asset);
  const bool core = matchesAt(*asset, 0, kCoreSync);
  PARSER_ERRORTYPE outcome = PARSER_ErrorDefault;
  if (core || matchesAt(*asset, 0, kLbrSync)) {
    if (littleEndian) swapSampleBytes(*asset, 2);
    params.dtsKind = core ? kDtsCore : kDtsLBR;
    outcome = core ? ParseFrameHeaderDTS(*asset, params) : ParseFrameHeaderDTSLBR(*asset, params);
  }
  // Must follow the asset's parser, which writes a size of its own. It is set even when the asset
  // is of neither kind and the outcome is an error.
  params.frameSize = frameSize;
  return outcome;
}

uint32_t crc16Modbus(ByteSpan bytes) {
  uint32_t crc = 0xFFFF;
  for (const uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (crc % 2 != 0 ? 0xA001 : 0);
  }
  return crc;
}

// What follows the last marker of Rev2 auxiliary data; empty without one.
ByteSpan findAuxData(ByteSpan frame, bool littleEndian) {
  // Searching backwards makes the last marker win. Offset 0 is left out, as the frame's sync word
  // stands there.
  for (size_t at = frame.size(); at > 0; --at) {
    const uint32_t marker = ByteReader(frame, at).be32();
    if (marker == 0x70C00470 || (marker == 0x7004C070 && !littleEndian)) return slice(frame, at + sizeof marker);
  }
  return {};
}

}  // namespace

// In the 14-bit forms the last nibble of the sync word belongs to the frame's block count.
bool beginsWith(ByteSpan bytes, const DtsSync& sync) {
  constexpr uint8_t kHighNibble = 0xF0;
  if (bytes.size() < sync.bytes.size()) return false;
  // The nibble is in the sixth byte, or in the fifth when the pairs are swapped. So 1F FF E8 00 07
  // F5 still matches the entry ending in F1, as the two differ only in the low four bits.
  const size_t lastNibble = sync.kind != kDtsCore14Bit ? kNotFound : sync.littleEndian ? 4 : 5;
  for (size_t at = 0; at < sync.bytes.size(); ++at) {
    const uint8_t differs = bytes[at] ^ static_cast<uint8_t>(sync.bytes[at]);
    if ((at == lastNibble ? differs & kHighNibble : differs) != 0) return false;
  }
  return true;
}

const DtsSync* matchDtsSync(ByteSpan bytes) {
  const auto* found = std::ranges::find_if(kSyncWords, [&](const DtsSync& sync) { return beginsWith(bytes, sync); });
  // The pointer leads into the constant table, so it stays valid and the caller owns nothing.
  return found != kSyncWords.end() ? found : nullptr;
}

PARSER_ERRORTYPE parseDtsFrameHeader(ClipReader& clip, uint64_t offset, const DtsSync& sync,
                                     FileSourceDTSParams& params) {
  const Result<HeaderBytes> bytes = readHeaderBytes(clip, offset, sync.littleEndian);
  SARN_TRY(bytes);
  // Comes before the kind is stored, because a substream takes its kind from the asset.
  if (sync.kind == kDtsSubstream) return parseSubstream(clip, offset, *bytes, sync.littleEndian, params);
  params.dtsKind = sync.kind;
  if (sync.kind == kDtsLBR) return ParseFrameHeaderDTSLBR(*bytes, params);
  // The bytes are already in big-endian order here, which the unpacking needs to find the two
  // unused bits of each word.
  return ParseFrameHeaderDTS(sync.kind == kDtsCore14Bit ? unpack14BitWords(*bytes) : *bytes, params);
}

void ParseRev2AuxData(ByteSpan frame, bool littleEndian, FileSourceDTSParams& params) {
  const ByteSpan aux = findAuxData(frame, littleEndian);
  if (aux.empty()) {
    SARN_LOG(kLogMedium, "cDTSFile::ParseRev2AuxData Aux Data not found");
    return;
  }
  ByteReader in(aux);
  const uint8_t first = in.u8();
  // The upper seven bits hold the size less one, and the lowest tells whether a downmix scale
  // follows. 0x0B means 6 bytes with a scale.
  const auto size = static_cast<uint8_t>((first >> 1) + 1);
  SARN_LOG(kLogLow, "cDTSFile::ParseRev2AuxData CRC value is %u", crc16Modbus(slice(aux, 0, size)));
  if (size < 3) return;
  params.auxDataSize = size;
  if (first % 2 != 0) {
    const uint8_t downmixScale = in.u8();
    params.auxFlags[0] = downmixScale >= 40 && downmixScale <= 240;
  }
  // The flags begin right behind the scale if there was one, otherwise behind the first byte.
  BitReader flags(in.rest());
  if (size <= 4 || !flags.flag()) return;
  params.auxFlags[1] = 1;
  params.auxFlags[2] = flags.flag();
  if (flags.flag()) params.hasDialogueNormalization = 1;
}

}  // namespace sarn
