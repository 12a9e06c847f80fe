/*
 * Recognises which AAC framing begins at an offset and fills an AacStream from its first header.
 * parse_frame_metadata() tells the framings apart by their opening bytes and hands over to one
 * reader for each. ADTS looks for a sound second header, ADIF reads program configurations, and
 * LOAS accepts one plain multiplex layout. No state is kept between calls.
 */
#include "aacheaders.h"

#include "bitreader.h"
#include "log.h"

namespace sarn {
namespace {

constexpr uint32_t kExplicitRateIndex = 15;
// Rate indices run downwards in frequency: 3 to 11 spans 48000 to 8000 Hz, 0 to 2 lie above, and
// 12 is 7350 Hz.
constexpr uint32_t kIndexOf48000 = 3;
constexpr uint32_t kIndexOf8000 = 11;

struct ProgramConfig {
  uint8_t audioObjectType = 0;
  uint8_t sampleRateIndex = 0;
  uint32_t channels = 0;
  uint32_t elements = 0;
};

// Leaves the reader byte-aligned behind the comment field. An overrun is not reported here, so the
// caller must test in.ok() before using the result.
ProgramConfig readProgramConfig(BitReader& in) {
  constexpr uint64_t kTagBits = 4;
  in.skip(kTagBits);
  // Braced initialisers run left to right, so the two reads keep stream order. The profile field
  // counts from 0 and object types from 1: a stored 1 becomes 2, AAC LC.
  ProgramConfig config{.audioObjectType = static_cast<uint8_t>(in.ReadBits(2) + 1),
                       .sampleRateIndex = static_cast<uint8_t>(in.ReadBits(4))};
  if (config.sampleRateIndex == kExplicitRateIndex) in.skip(24);
  const uint32_t front = in.ReadBits(4);
  const uint32_t side = in.ReadBits(4);
  const uint32_t back = in.ReadBits(4);
  const uint32_t lfe = in.ReadBits(2);
  const uint32_t associated = in.ReadBits(3);
  const uint32_t coupling = in.ReadBits(4);
  for (const uint32_t mixdownBits : {4, 4, 3}) {
    if (in.flag()) in.skip(mixdownBits);
  }

  config.elements = front + side + back + lfe + associated + coupling;
  config.channels = lfe;
  // One single and one pair in front, one pair behind and one LFE give 1 + 2 + 2 + 1 = 6 channels
  // from 4 elements.
  for (uint32_t n = 0; n < front + side + back; ++n) {
    const bool isPair = in.flag();
    config.channels += isPair ? 2 : 1;
    in.skip(kTagBits);
  }
  in.skip((lfe + associated) * kTagBits + coupling * (1 + kTagBits));
  in.alignToByte();
  const uint64_t commentSize = in.ReadBits(8);
  in.skip(commentSize * 8);
  return config;
}

// A stream of channel configuration 0 describes its channels in a program configuration element, which leads the
// first raw data block of each frame that has one.
uint32_t adtsChannelCount(const AdtsHeader& header, ByteSpan frame) {
  constexpr uint32_t kProgramConfigElement = 5;
  if (header.channelConfiguration != 0) return aacChannelCount(header.channelConfiguration);
  // With a CRC, the positions of the further blocks come before it.
  const size_t blockPositions = header.hasCrc ? (header.rawDataBlocks - 1) * 2 : 0;
  BitReader in(slice(frame, header.size() + blockPositions, header.frameLength));
  if (in.ReadBits(3) != kProgramConfigElement) return 0;
  const ProgramConfig config = readProgramConfig(in);
  return in.ok() ? config.channels : 0;
}

// One header can be chance, so the one that follows must be sound too, unless the clip ends first.
Result<AacStream> parseAdtsStream(ClipReader& clip, uint64_t offset, const AdtsHeader& first) {
  // A length of 0 would make the frame its own successor below, and so confirm itself.
  if (first.sampleRate() == 0 || first.frameLength < first.size()) return PARSER_ErrorFileCorrupt;
  const ClipBytes bytes = clip.view(offset, first.frameLength + AdtsHeader::kSize);
  // Tested before the size, or bytes that have yet to arrive would pass for a corrupt file.
  if (isTransient(bytes.status)) return bytes.status;
  if (bytes.bytes.size() < first.frameLength) return PARSER_ErrorFileCorrupt;
  if (bytes) {
    const auto second = parseAdtsHeader(slice(bytes.bytes, first.frameLength));
    if (!second || !clip.contains(offset + first.frameLength, second->frameLength)) return PARSER_ErrorFileCorrupt;
  }
  return AacStream{.format = AAC_FORMAT_ADTS,
                   .start = offset,
                   .audioObjectType = first.audioObjectType,
                   .sampleRateIndex = first.sampleRateIndex,
                   .channelConfiguration = first.channelConfiguration,
                   .channels = adtsChannelCount(first, bytes.bytes),
                   .adtsFixedHeader = adtsFixedHeaderOf(bytes.bytes),
                   .adtsHeaderSize = first.size(),
                   .adtsRawDataBlocks = first.rawDataBlocks};
}

Result<AacStream> parse_adif_file_header(ClipReader& clip, uint64_t offset) {
  constexpr uint32_t kNameSize = 4;
  constexpr uint32_t kLongestHeader = 64;
  constexpr uint32_t kMostCommonChannels = 6;
  SARN_LOG(kLogMedium, "parse_adif_file_header");
  const ClipBytes header = clip.view(offset + kNameSize, kLongestHeader);
  SARN_TRY(header);

  BitReader in(header.bytes);
  if (in.flag()) in.skip(72);  // copyright_id
  in.skip(2);                  // original_copy, home
  AacStream stream{.start = offset};
  stream.constantRate = !in.flag();
  stream.bitRate = in.ReadBits(23);
  ProgramConfig last;
  // The field stores the count less one, so at least one configuration is read; when there are
  // several, the last describes the stream.
  for (uint32_t left = in.ReadBits(4) + 1; left > 0; --left) {
    if (stream.constantRate) in.skip(20);  // adif_buffer_fullness
    last = readProgramConfig(in);
    const bool reservedRate = aacSampleRate(last.sampleRateIndex) == 0 && last.sampleRateIndex != kExplicitRateIndex;
    if (reservedRate || !in.ok()) return PARSER_ErrorFileCorrupt;
  }

  // Clients know the common range by the count of elements, which also stands in where no configuration fits.
  const uint32_t byElements = last.elements <= 7 ? last.elements + 1 : 1;
  const bool commonRate = last.sampleRateIndex >= kIndexOf48000 && last.sampleRateIndex <= kIndexOf8000;
  const bool hasConfiguration = last.channels >= 1 && last.channels <= kMostCommonChannels;
  // Stereo in one pair is 1 element, so byElements is 2 and at 44100 Hz, index 4, the format is
  // ADIF. Six elements give 7, past the limit of 6, and the format is RAW.
  stream.format = commonRate && byElements <= kMostCommonChannels ? AAC_FORMAT_ADIF : AAC_FORMAT_RAW;
  stream.audioObjectType = last.audioObjectType;
  stream.sampleRateIndex = last.sampleRateIndex;
  stream.channelConfiguration = static_cast<uint8_t>(hasConfiguration ? last.channels : byElements);
  stream.channels = last.channels;
  // Exact, as readProgramConfig() ends on a byte boundary. The position counts from behind the
  // name, which is added back.
  stream.adifHeaderSize = kNameSize + static_cast<uint32_t>(in.position() / 8);
  return stream;
}

Result<AacStream> parse_loas_file_header(ClipReader& clip, uint64_t offset) {
  constexpr uint32_t kConfigSize = 11;
  // Of the StreamMuxConfig's first 16 bits only allStreamsSameTimeFraming is set: a new configuration of version 0,
  // with one subframe, one program and one layer.
  constexpr uint32_t kPlainMux = 0x2000;
  SARN_LOG(kLogMedium, "parse_loas_file_header");
  const ClipBytes header = clip.view(offset, kConfigSize);
  SARN_TRY(header);
  if (loasFrameLength(header.bytes) == 0) return PARSER_ErrorFileCorrupt;
  SARN_LOG(kLogMedium, "parse_loas_file_header located 0x2B7");

  BitReader in(slice(header.bytes, kLoasHeaderSize));
  const uint32_t mux = in.ReadBits(16);
  AacStream stream{.format = AAC_FORMAT_LOAS,
                   .start = offset,
                   .audioObjectType = static_cast<uint8_t>(in.ReadBits(5)),
                   .sampleRateIndex = static_cast<uint8_t>(in.ReadBits(4)),
                   .channelConfiguration = static_cast<uint8_t>(in.ReadBits(4))};
  // A first frame that refers to an earlier configuration has its top bit set and fails here, as
  // do the explicit rate, index 15, and 7350 Hz, index 12.
  if (mux != kPlainMux || stream.sampleRateIndex > kIndexOf8000) return PARSER_ErrorStreamCorrupt;
  stream.channels = aacChannelCount(stream.channelConfiguration);
  return stream;
}

}  // namespace

uint32_t loasFrameLength(ByteSpan frame) {
  constexpr uint32_t kSyncWord = 0x2B7;
  const uint32_t header = ByteReader(frame).be24();
  // For 0x56E123 the top 11 bits are 0x2B7 and the low 13 are 0x123, or 291, so the frame takes
  // 294 bytes. Even an empty payload gives 3, so 0 can only mean no sync word.
  return header >> 13 == kSyncWord ? (header & 0x1FFF) + kLoasHeaderSize : 0;
}

Result<AacStream> parse_frame_metadata(ClipReader& clip, uint64_t offset) {
  const ClipBytes start = clip.view(offset, kLatmSignature.size());
  SARN_TRY(start);
  if (const auto adts = parseAdtsHeader(start.bytes)) {
    SARN_LOG(kLogMedium, "getaacformattype ADTS");
    return parseAdtsStream(clip, offset, *adts);
  }
  if (matchesAt(start.bytes, 0, "ADIF")) {
    SARN_LOG(kLogMedium, "getaacformattype ADIF");
    return parse_adif_file_header(clip, offset);
  }
  const bool hasSignature = matchesAt(start.bytes, 0, kLatmSignature);
  if (!hasSignature && loasFrameLength(start.bytes) == 0) return PARSER_ErrorUnknownFormat;
  SARN_LOG(kLogMedium, "getaacformattype LOAS");
  // With the signature at offset 0, the first frame is looked for at 10, behind the signature's 9
  // bytes and the one after them.
  return parse_loas_file_header(clip, hasSignature && offset == 0 ? kLatmSignatureSize : offset);
}

}  // namespace sarn
