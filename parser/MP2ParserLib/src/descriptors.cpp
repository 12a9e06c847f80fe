/*
 * Turns the descriptors of a program map entry into a codec and, for audio and images, into stream
 * parameters. Identification comes first: a private stream_type is swapped for one that the codec
 * lookup knows, chosen by what the descriptors announce. Description then works from the entry's
 * own stream_type, picks one descriptor tag for it and parses the bodies that carry this tag. Each
 * audio parser returns a verdict: true completes the entry, false leaves it incomplete, and
 * nothing keeps the state it had.
 */
#include "descriptors.h"

#include <bit>

#include "audioheaders.h"
#include "bitreader.h"
#include "codecparameters.h"

namespace sarn::mp2 {
namespace {

constexpr uint8_t kDtsHdExtension = 0x0E;
constexpr uint8_t kPreselectionExtension = 0x19;

// Whether a descriptor gave all of a stream's parameters. Nothing: it had no say.
using Verdict = std::optional<bool>;

// DVB announces DTS by a descriptor of its own rather than by registration (ETSI EN 300 468, annex G).
bool announcesDtsCore(const DescriptorList& list) {
  return list.registers("DTS1") || list.registers("DTS2") || list.registers("DTS3") || list.has(kDtsDescriptor);
}

bool announcesDtsHd(const DescriptorList& list) {
  // The first body byte of an extension descriptor is its extension tag, here the value of
  // kDtsHdExtension.
  return list.registers("DTSH") || list.has(kExtensionDescriptor, "\x0E");
}

// The order decides when several codecs are announced: AC-3 goes before E-AC-3, and both before
// DTS. Without a match the type comes back unchanged, so the second lookup in `identifyStream`
// finds no codec either.
uint8_t streamTypeByDescriptors(uint8_t streamType, const DescriptorList& list) {
  if (list.registers("AC-3") || list.has(kAtscAc3Descriptor) || list.has(kDvbAc3Descriptor)) return 0x81;
  if (list.registers("EAC3") || list.registers("CE-3") || list.has(kDvbEac3Descriptor)) return 0x87;
  if (announcesDtsHd(list) || announcesDtsCore(list)) return 0x82;
  if (list.registers("VC-1")) return 0xEA;
  if (list.registers("HEVC")) return 0x24;
  return streamType == kPrivateDataStreamType && list.announcesAc4() ? 0xA0 : streamType;
}

// Blu-ray assigns some of these types differently, hence `hdmv`: 0x83 is described by an AC-3
// descriptor there and by an LPCM descriptor elsewhere. With kNoDescriptor, `parseAudioDescriptor`
// has no say and the entry stays as it was.
DescriptorTag audioDescriptorTag(uint8_t streamType, const DescriptorList& list, bool hdmv) {
  switch (streamType) {
    case kPrivateDataStreamType:
      // If both kinds of DTS are announced, the core's descriptor is the one read.
      if (announcesDtsCore(list)) return kDtsDescriptor;
      return announcesDtsHd(list) || list.announcesAc4() ? kExtensionDescriptor : kNoDescriptor;
    case 0x80: return hdmv ? kRegistrationDescriptor : kNoDescriptor;
    case 0x81: return kAtscAc3Descriptor;
    case 0x82: return kDtsDescriptor;
    case 0x83: return hdmv ? kAtscAc3Descriptor : kLpcmDescriptor;
    case 0x84: return hdmv ? kAtscAc3Descriptor : kNoDescriptor;
    case 0x85: return hdmv ? kExtensionDescriptor : kNoDescriptor;
    case 0x86: return kExtensionDescriptor;
    default: return kNoDescriptor;
  }
}

Verdict parseHdmvRegistration(ByteSpan body, audio_info_& audio) {
  // Byte 5 must be 0x80, the stream_type for which this tag is chosen; bytes 6 and 7 hold the
  // format.
  if (body.size() != 8 || !matchesAt(body, 0, "HDMV") || body[5] != 0x80) return false;
  parseHdmvLpcmFormat(audio, body.subspan(6));
  return true;
}

// Reads 37 bits, so a body of fewer than five bytes is refused. All checks come before the first
// write, and a refused body changes neither the parameters nor the completeness.
Verdict parseDtsDescriptor(ByteSpan body, audio_info_& audio) {
  constexpr uint32_t kSampleRates[16] = {0,     8000,  16000, 32000, 64000, 0,     11025, 22050,
                                         44100, 88200, 0,     12000, 24000, 48000, 96000, 0};
  constexpr uint8_t kChannels[] = {1, 0, 2, 2, 2, 3, 3, 0, 4, 5};
  BitReader in(body);
  const uint32_t sampleRateCode = in.ReadBits(4);
  // The top one of the six bits is dropped: 100101 and 000101 both give code 5, the lowest
  // accepted.
  const uint32_t bitRateCode = in.ReadBits(6) & 31;
  in.skip(21);
  const uint32_t surroundMode = in.ReadBits(6);
  if (!in.ok() || sampleRateCode == 15 || bitRateCode < 5 || bitRateCode > 24 || surroundMode >= std::size(kChannels)) {
    return std::nullopt;
  }
  audio.sampleRate = kSampleRates[sampleRateCode];
  audio.bitRate = dtsBitRate(bitRateCode);
  audio.channels = kChannels[surroundMode];
  return true;
}

Verdict parseDtsHdDescriptor(ByteSpan body, audio_info_& audio) {
  constexpr uint32_t kSampleRates[16] = {8000, 16000, 32000, 64000, 0,     22050, 44100, 88200,
                                         0,    0,     12000, 24000, 48000, 96000, 0,     0};
  ByteReader in(body, 1);
  // Cleared first because the channels are summed over the substreams and the first known sample
  // rate is kept.
  audio.channels = 0;
  audio.sampleRate = 0;
  Verdict verdict;
  // Each of the upper five bits that is set stands for one substream, which starts with its own
  // length byte.
  for (int substreams = std::popcount(in.u8() & 0xF8U); substreams > 0; --substreams) {
    ByteReader substream(in.bytes(in.u8()));
    const uint32_t fields = substream.be16();
    if (!substream.ok()) break;
    // With fields 0x0660, bits 8 to 12 add 6 channels and bits 3 to 6 give index 12, which is
    // 48000 Hz.
    audio.channels = static_cast<uint8_t>(audio.channels + (fields >> 8 & 31));
    if (audio.sampleRate == 0) audio.sampleRate = kSampleRates[fields >> 3 & 15];
    verdict = true;
  }
  return verdict;
}

// Walks the preselections only to see that their optional fields end within the body; no value is
// kept. The low four flag bits tell which fields follow, in this order.
bool preselectionsFit(ByteSpan body) {
  ByteReader in(body, 1);
  for (int count = in.u8() >> 3; count > 0; --count) {
    const uint32_t flags = in.be16();
    if ((flags & 8) != 0) in.skip(3);
    if ((flags & 4) != 0) in.skip(1);
    if ((flags & 2) != 0) in.skip(in.u8() >> 5);
    if ((flags & 1) != 0) in.skip(in.u8() & 31);
  }
  return in.ok();
}

Verdict parseExtensionDescriptor(ByteSpan body, audio_info_& audio, ByteSpan& preselection) {
  constexpr size_t kLeastPreselectionSize = 9;
  const uint8_t extension = ByteReader(body).u8();
  if (extension == kDtsHdExtension) return parseDtsHdDescriptor(body, audio);
  if (extension != kPreselectionExtension || body.size() < kLeastPreselectionSize) return std::nullopt;
  if (!preselectionsFit(body)) return false;
  // Still a view of the descriptor; `ParseDescriptor` makes the copy that the entry owns.
  preselection = body;
  return true;
}

// Its values may be mere upper limits, so the first frame has the last word.
Verdict parseAc3Descriptor(ByteSpan body, audio_info_& audio) {
  constexpr uint32_t kSampleRates[8] = {48000, 44100, 32000, 0, 48000, 48000, 44100, 48000};
  if (body.size() < 4) return false;
  // Codes 4 to 7 each allow several rates, of which the table holds one, so the result is
  // provisional.
  audio.sampleRate = kSampleRates[body[0] >> 5];
  audio.bitRate = ac3BitRate(body[1] >> 2 & 31);
  // Modes from 8 up are not channel layouts of their own, so they leave the channel count alone.
  const uint32_t mode = body[2] >> 1 & 15;
  if (mode < 8) audio.channels = static_cast<uint8_t>(ac3ChannelCount(mode, false));
  return false;
}

Verdict parseLpcmDescriptor(ByteSpan body, audio_info_& audio) {
  if (body.size() != 2) return false;
  // Codes not listed here leave the field untouched. A first byte of 0x40 gives 48000 Hz and 16
  // bits.
  if (body[0] >> 5 == 1) audio.sampleRate = 44100;
  if (body[0] >> 5 == 2) audio.sampleRate = 48000;
  if ((body[0] & 0x18) == 0) audio.bitsPerSample = 16;
  if (body[1] < 64) audio.channels = 2;
  return true;
}

Verdict parseAudioDescriptor(DescriptorTag tag, ByteSpan body, audio_info_& audio, ByteSpan& preselection) {
  switch (tag) {
    case kRegistrationDescriptor: return parseHdmvRegistration(body, audio);
    case kDtsDescriptor: return parseDtsDescriptor(body, audio);
    case kExtensionDescriptor: return parseExtensionDescriptor(body, audio, preselection);
    case kAtscAc3Descriptor: return parseAc3Descriptor(body, audio);
    case kLpcmDescriptor: return parseLpcmDescriptor(body, audio);
    default: return std::nullopt;
  }
}

PARSER_ERRORTYPE ParseDescriptor(const DescriptorList& list, DescriptorTag tag, StreamInfo& entry) {
  ByteSpan preselection;
  list.forEach(tag, [&](ByteSpan body) {
    // A parser without a say keeps the completeness reached so far; otherwise the last matching
    // descriptor decides.
    entry.complete = parseAudioDescriptor(tag, body, entry.audio, preselection).value_or(entry.complete);
  });
  if (preselection.empty()) return PARSER_ErrorNone;
  entry.preselection = TrackedBytes::copyOf(preselection);
  return entry.preselection ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

void parseImageDescriptor(ByteSpan body, PictureInfo& picture) {
  ByteReader in(body);
  // Braced initialisers are evaluated from left to right, so the reads follow the byte order. The
  // picture is replaced only if all six bytes were there.
  const PictureInfo described{.width = in.be16(), .height = in.be16(), .imageValues = {in.u8(), in.u8()}};
  if (in.ok()) picture = described;
}

}  // namespace

bool DescriptorList::has(uint8_t tag, std::string_view beginning) const {
  bool found = false;
  forEach(tag, [&](ByteSpan body) { found = found || matchesAt(body, 0, beginning); });
  return found;
}

Codec identifyStream(uint8_t streamType, const DescriptorList& descriptors, bool hdmv) {
  const Codec codec = codecOfStreamType(streamType, hdmv);
  // Descriptors may decide only for 0x06 and for 0x40 to 0xFE; an unknown type outside these stays
  // without a codec.
  const bool isPrivate = streamType == kPrivateDataStreamType || (streamType >= 0x40 && streamType != 0xFF);
  if (codec != Codec::kNone || !isPrivate) return codec;
  return codecOfStreamType(streamTypeByDescriptors(streamType, descriptors), hdmv);
}

PARSER_ERRORTYPE describeFromDescriptors(StreamInfo& entry, const DescriptorList& descriptors, bool hdmv) {
  // Must come before the return below, which ends the work for everything but audio.
  if (entry.codec == Codec::kImage93) {
    descriptors.forEach(kImageDescriptor, [&](ByteSpan body) { parseImageDescriptor(body, entry.picture); });
  }
  if (entry.type != TrackType::kAudio || entry.complete) return PARSER_ErrorNone;
  return ParseDescriptor(descriptors, audioDescriptorTag(entry.streamType, descriptors, hdmv), entry);
}

}  // namespace sarn::mp2
