/*
 * Turns the two header objects that describe a stream into StreamInfo and
 * ExtendedStreamProperties. The stream's media type decides whether its format is read as audio or
 * video, and audio goes on to its error correction data. For protected streams the real tag or
 * FourCC is put back during parsing, so that later choices rest on the actual codec. Reads run
 * ahead of the check on the reader, which then reports a body that was too short.
 */
#include "asfstreams.h"

#include "asfguids.h"
#include "log.h"

namespace sarn::asf {
namespace {

// A protected stream wears this tag or FourCC, and has its real one at the end of its format.
constexpr uint16_t kProtectedWaveTag = 0x5052;
constexpr uint32_t kProtectedFourCC = fourCC("PRDY");

constexpr uint16_t kWaveRawAac = 0x1601;
constexpr uint16_t kWaveHeAac = 0x1610;
constexpr size_t kWmaProFormatSize = 36;

// Zero means that no minimum is enforced for that tag.
constexpr size_t leastFormatSize(uint16_t tag) {
  switch (tag) {
    case kWaveWmaVoice: return WaveFormat::kSize;
    case kWaveWma1: return 22;
    case kWaveWma2: return 28;
    case kWaveWmaPro: return kWmaProFormatSize;
    default: return 0;
  }
}

// What a format's extension is good for.
struct ExtensionUse {
  bool options = false;
  bool codecData = false;
};

// Tags without a case of their own are judged by size alone: from 36 bytes on, the extension
// serves both purposes. WMA Pro comes here too, and parseAudioFormat() has by then refused a
// shorter format.
constexpr ExtensionUse extensionUse(uint16_t tag, size_t formatSize) {
  switch (tag) {
    case kWaveMp3: return {};
    case kWaveWma1: return {.options = true};
    case kWaveWma2: return {.options = true, .codecData = true};
    case kWaveWmaVoice:
    case kWaveAac:
    case kWaveRawAac:
    case kWaveHeAac: return {.codecData = true};
    default: return {.options = formatSize >= kWmaProFormatSize, .codecData = formatSize >= kWmaProFormatSize};
  }
}

WMCResult parseAudioFormat(ByteSpan format, StreamInfo& stream) {
  // Audio without a format is accepted, and the stream's wave format stays as it was.
  if (format.empty()) return WMCDec_Succeeded;
  const auto parsed = parseWaveFormat(format);
  if (!parsed) return WMCDec_Unsupported;
  WaveFormat& wave = stream.wave = *parsed;
  // The real tag must be in place before the size check and extensionUse(), since both choose by
  // it.
  if (wave.tag == kProtectedWaveTag) wave.tag = ByteReader(format.last(2)).le16();
  if (format.size() < leastFormatSize(wave.tag)) return WMCDec_Unsupported;

  const ExtensionUse use = extensionUse(wave.tag, format.size());
  if (use.options) stream.options = parseWmaOptions(wave);
  // When the format claims more extra bytes than it holds, codecData is left alone and parsing
  // goes on.
  if (use.codecData && wave.extraSize <= wave.extension.size()) stream.codecData = wave.extraData();
  if (wave.tag == kWaveWmaPro) {
    // Rounds up to whole bytes, so 20 bits become 24. For other codecs the channel count may imply
    // a speaker mask, which then replaces the one from the options.
    wave.bitsPerSample = saturate<uint16_t>(roundUp(wave.bitsPerSample, 8));
  } else if (const uint32_t implied = impliedChannelMask(wave.channels); implied != 0) {
    stream.options.channelMask = implied;
  }
  return WMCDec_Succeeded;
}

// With a size of zero the type is not looked at. Audio spread takes a fixed eight bytes whatever
// the size says, and only a span of 0 or 1 is accepted.
WMCResult parseAudioErrorCorrection(const Guid& type, uint32_t size, ByteReader& in, StreamInfo& stream) {
  if (size == 0) return WMCDec_Succeeded;
  uint8_t span = 0;
  if (type == kAudioSpread) {
    span = in.u8();
    stream.wVirtualPacketLength = in.le16();
    in.skip(5);  // the virtual chunk length, and the silence data with its length
  } else if (type == kAudioConcealNone) {
    in.skip(size);
  } else {
    return WMCDec_Unsupported;
  }
  if (!in.ok()) return WMCDec_BufferTooSmall;
  return span > 1 ? WMCDec_Unsupported : WMCDec_Succeeded;
}

WMCResult parseVideoFormat(ByteSpan format, StreamInfo& stream) {
  constexpr uint8_t kReservedFlags = 2;
  ByteReader in(format, 8);  // behind the encoded width and height, which the bitmap header repeats
  const uint8_t reservedFlags = in.u8();
  // The stored size covers the bitmap header as well, so the rest is the codec's extra data. A
  // size below the header's gives 0 instead of wrapping.
  const uint64_t extraSize = saturatingSub(in.le16(), BitmapInfo::kSize);
  const auto bitmap = parseBitmapInfo(in.rest());
  if (reservedFlags != kReservedFlags || !bitmap) return WMCDec_Unsupported;
  stream.bitmap = *bitmap;

  // Extra data over the limit does not fail the stream: it is logged, and codecData is not set.
  if (extraSize <= VIDEO_STREAM_INFO_ADDITIONAL_INFO_MAX_SIZE) {
    stream.codecData = slice(bitmap->extension, 0, extraSize);
  } else if (!bitmap->extension.empty()) {
    SARN_LOG(kLogFatal, "AdditionalInfo size for video stream > VIDEO_STREAM_INFO_ADDITIONAL_INFO_MAX_SIZE");
  }
  uint32_t& compression = stream.bitmap.compression;
  // This comes before the WMVP test, so that a protected stream whose real FourCC is WMVP is also
  // turned into WMV3.
  if (compression == kProtectedFourCC && stream.codecData.size() >= 4) {
    compression = ByteReader(stream.codecData.last(4)).be32();
  }
  if (compression == fourCC("WMVP")) compression = fourCC("WMV3");
  return WMCDec_Succeeded;
}

// The extensions lie one behind another in a payload's replicated data, so each one's offset is
// the sum of the sizes before it. If a 2-byte extension precedes the sample id, the id lies two
// bytes behind the replicated head. Should the id be listed twice, the later entry wins.
void parsePayloadExtensions(ByteReader& in, uint16_t count, SampleIdField& sampleId) {
  uint32_t offset = kReplicatedHeadSize;
  for (uint32_t i = 0; i < count && in.ok(); ++i) {
    const Guid system = readGuid(in);
    const uint16_t dataSize = in.le16();
    in.skip(in.le32());
    if (system == kEncryptionSampleId) sampleId = {dataSize, offset};
    offset += dataSize;
  }
}

}  // namespace

WMCResult parseStreamProperties(ByteSpan body, std::optional<StreamInfo>& stream) {
  ByteReader in(body);
  const Guid media = readGuid(in);
  const Guid errorCorrection = readGuid(in);
  in.skip(8);  // time offset
  const uint32_t formatSize = in.le32();
  const uint32_t errorCorrectionSize = in.le32();
  const auto number = static_cast<uint8_t>(in.le16() & kStreamNumberMask);
  in.skip(4);
  // For other media types the format is neither read nor measured.
  const ByteSpan format = media == kAudioMedia || media == kVideoMedia ? in.bytes(formatSize) : ByteSpan();
  if (!in.ok()) return WMCDec_BufferTooSmall;
  if (media == kVideoMedia && format.empty()) return WMCDec_Succeeded;

  // Filled before the format is parsed, so after a failure `stream` may hold a partly read entry.
  // Go by the result, not by whether it has a value.
  StreamInfo& info = stream.emplace(StreamInfo{.wStreamNumber = number});
  if (media == kVideoMedia) {
    info.type = StreamType::kVideo;
    return errorCorrection == kNoErrorCorrection ? parseVideoFormat(format, info) : WMCDec_Unsupported;
  }
  // A stream of another type is still listed under its number.
  if (media != kAudioMedia) return WMCDec_Succeeded;
  info.type = StreamType::kAudio;
  if (const WMCResult result = parseAudioFormat(format, info); result != WMCDec_Succeeded) return result;
  // `in` already stands behind the format, where the error correction data begins.
  return parseAudioErrorCorrection(errorCorrection, errorCorrectionSize, in, info);
}

WMCResult parseExtendedStreamProperties(ByteReader& in, ExtendedStreamProperties& properties) {
  properties.msStart = in.le64();
  properties.msEnd = in.le64();
  properties.dwDataBitrate = in.le32();
  in.skip(8);  // buffer size and initial fullness
  properties.dwAlternateDataBitrate = in.le32();
  in.skip(16);  // the same two for that rate, maximum object size, flags
  properties.wStreamNumber = in.le16();
  in.skip(2);  // language
  properties.u64AvTimePerFrame = in.le64();

  // The object may end before or behind either count.
  const uint16_t nameCount = in.atEnd() ? 0 : in.le16();
  const uint16_t extensionCount = in.atEnd() ? 0 : in.le16();
  if (!in.atEnd()) {
    // The names are passed over only to reach the payload extensions behind them.
    for (uint32_t i = 0; i < nameCount && in.ok(); ++i) {
      in.skip(2);  // language
      in.skip(in.le16());
    }
    parsePayloadExtensions(in, extensionCount, properties.sampleId);
  }
  return in.ok() ? WMCDec_Succeeded : WMCDec_BufferTooSmall;
}

}  // namespace sarn::asf
