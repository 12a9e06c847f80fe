#include "audioheaders.h"
#include "codecparameters.h"
#include "log.h"

namespace sarn::mp2 {
namespace {

constexpr size_t kDvdLpcmFormatByte = 5;

// From the first twelve set bits within a packet's length.
// Where the first ADTS sync lies in the first packet's length of `data`, or where the search gave up.
size_t adtsSyncOffset(ByteSpan data) {
  const ByteSpan head = slice(data, 0, kTransportPacketSize);
  size_t at = 0;
  while (head.size() - at >= AdtsHeader::kSize && ByteReader(head, at).be16() < 0xFFF0) ++at;
  return at;
}

ByteSpan fromAdtsSync(ByteSpan data) { return slice(slice(data, 0, kTransportPacketSize), adtsSyncOffset(data)); }

bool parseAACHeader(audio_info_& audio, ByteSpan data) {
  constexpr uint32_t kRateIndexes = 12;
  const ByteSpan frame = fromAdtsSync(data);
  const auto header = parseAdtsHeader(frame);
  if (!header) {
    SARN_LOG(kLogMedium, "AAC sync word/layer verification failed...");
    return false;
  }
  SARN_LOG(kLogMedium, "parseAudioMetaData AAC_ADTS_SYNC_WORD");
  if (header->frameLength == 0 || header->sampleRateIndex >= kRateIndexes) {
    SARN_LOG(kLogError, "BitStream is not AAC complaint");
    return false;
  }
  audio.codec = Codec::kAac;
  audio.sampleRate = header->sampleRate();
  audio.channelConfiguration = header->channelConfiguration;
  audio.channels = static_cast<uint8_t>(aacChannelCount(header->channelConfiguration));
  audio.audioObjectType = header->audioObjectType;
  audio.hasCrc = header->hasCrc;
  audio.frameLength = header->frameLength;
  return true;
}

// The bit rate is not looked at, so the free format passes.
bool ParseMPGAudioHeader(audio_info_& audio, ByteSpan data) {
  constexpr Codec kByLayer[] = {Codec::kNone, Codec::kMpegLayer3, Codec::kMpegLayer2, Codec::kMpegLayer1};
  const uint32_t header = ByteReader(data).be32();
  const uint32_t sampleRate = mpegAudioSampleRate(header >> 19 & 3, header >> 10 & 3);
  const Codec codec = kByLayer[header >> 17 & 3];
  if (header < 0xFFE00000 || sampleRate == 0 || codec == Codec::kNone) return false;
  SARN_LOG(kLogMedium, "parseAudioMetaData MPEG AUDIO SYNC WORD");
  audio.codec = codec;
  audio.sampleRate = sampleRate;
  audio.channels = (header >> 6 & 3) == tech_data_mp3::kSingleChannel ? 1 : 2;
  return true;
}

// A PES packet need not begin with a frame: some muxers put an ID3 tag first, others the end of the frame before.
// Sixteen bits are soon found in other data, so away from the start the next frame has to agree, if the payload
// reaches it. A private stream whose descriptors announce another codec has to begin with the frame.
bool parseAC3Header(audio_info_& audio, ByteSpan data, bool announced = true) {
  const size_t last = announced ? data.size() : Ac3Header::kLeastSize;
  for (size_t at = 0; at + Ac3Header::kLeastSize <= last; ++at) {
    const ByteSpan frame = data.subspan(at);
    const auto header = parseAc3FrameHeader(frame);
    if (!header || header->streamType != Ac3Header::kIndependent) continue;
    const ByteSpan next = slice(frame, header->frameSize);
    if (at != 0 && next.size() >= Ac3Header::kLeastSize && !parseAc3FrameHeader(next)) continue;
    audio.codec = Codec::kAc3;
    audio.sampleRate = header->sampleRate;
    audio.bitRate = header->bitRate;
    audio.channels = static_cast<uint8_t>(header->channels());
    return true;
  }
  return false;
}

// The sync word of the core has 32 bits, and is looked for as that of AC-3.
bool parseDTSHeader(audio_info_& audio, ByteSpan data, bool announced = true) {
  constexpr size_t kUsedBytes = 11;
  while (announced && data.size() >= kUsedBytes && ByteReader(data).be32() != DtsCoreHeader::kSyncWord) {
    data = data.subspan(1);
  }
  if (data.size() < kUsedBytes || ByteReader(data).be32() != DtsCoreHeader::kSyncWord) return false;
  const DtsCoreHeader header = parseDtsCoreHeader(data);
  audio.codec = Codec::kDts;
  audio.sampleRate = header.sampleRate;
  audio.bitRate = header.bitRate;
  audio.channels = static_cast<uint8_t>(header.channels());
  return true;
}

bool parseAc4Header(audio_info_& audio, ByteSpan data) {
  const auto header = ParseAC4HeaderInfo(data);
  if (!header) return false;
  audio.codec = Codec::kAc4;
  audio.sampleRate = header->sampleRate;
  audio.channels = 2;
  return true;
}

// The private header of Wi-Fi Display.
bool parseLpcmHeader(audio_info_& audio, ByteSpan data) {
  constexpr uint32_t kSampleRates[] = {0, 44100, 48000, 96000};
  const uint32_t header = ByteReader(data).be32();
  const uint32_t rateCode = header >> 3 & 7;
  if (header >> 27 != 0xA0 >> 3 || rateCode >= std::size(kSampleRates)) return false;
  audio.codec = Codec::kLpcm;
  audio.sampleRate = kSampleRates[rateCode];
  audio.channels = static_cast<uint8_t>((header & 7) + 1);
  audio.bitsPerSample = 16;
  return true;
}

bool parseDvdLpcmHeader(audio_info_& audio, ByteSpan payload) {
  constexpr uint32_t kSampleRates[] = {48000, 96000, 44100, 32000};
  if (isDeepDvdLpcm(payload)) return false;
  const uint8_t format = ByteReader(payload, kDvdLpcmFormatByte).u8();
  audio.codec = Codec::kLpcm;
  audio.sampleRate = kSampleRates[format >> 4 & 3];
  audio.channels = static_cast<uint8_t>((format & 7) + 1);
  audio.bitsPerSample = 16;
  SARN_LOG(kLogMedium, "pLPCMAudioInfo->NumberOfChannels %u", audio.channels);
  SARN_LOG(kLogMedium, "pLPCMAudioInfo->SamplingFrequency %u", audio.sampleRate);
  SARN_LOG(kLogMedium, "pLPCMAudioInfo->NumberOfFrameHeaders %u", ByteReader(payload, 1).u8());
  return true;
}

bool parseFrameHeader(Codec codec, audio_info_& audio, ByteSpan data) {
  switch (codec) {
    case Codec::kAac: return parseAACHeader(audio, data);
    case Codec::kAc3:
    case Codec::kEac3: return parseAC3Header(audio, data);
    case Codec::kAc4: return parseAc4Header(audio, data);
    case Codec::kLpcm: return parseLpcmHeader(audio, data);
    case Codec::kHdmvLpcm: return parseHdmvLpcmFormat(audio, slice(data, 2));
    case Codec::kDts: return parseDTSHeader(audio, data);
    default: return ParseMPGAudioHeader(audio, data);
  }
}

// Twelve set bits are soon found in other data, so the next frame has to begin where this one ends and agree. A frame
// that runs past the payload is taken without that only when `unconfirmed` and the payload begins with it: a packet
// of MPEG audio that begins inside a frame may hold such bits in the frame's tail.
bool parseConfirmedAac(audio_info_& audio, ByteSpan payload, bool unconfirmed) {
  audio_info_ first;
  const ByteSpan frame = slice(payload, adtsSyncOffset(payload));
  if (!parseAACHeader(first, frame)) return false;
  const ByteSpan rest = slice(frame, first.frameLength);
  const bool reaches = rest.size() > AdtsHeader::kSize + 2;
  if (!reaches && !(unconfirmed && frame.size() == payload.size())) return false;
  audio_info_ second = first;
  if (reaches && !(parseAdtsHeader(rest) && parseAACHeader(second, rest))) return false;
  if (second.sampleRate != first.sampleRate || second.audioObjectType != first.audioObjectType) return false;
  audio = first;
  return true;
}

// A packet that begins inside a frame: its first header is the one that the next frame in the payload confirms.
bool parseConfirmedMpegAudio(audio_info_& audio, ByteSpan payload) {
  for (size_t at = 1; at + tech_data_mp3::kSize <= payload.size(); ++at) {
    const auto header = ParseMP3FrameHeader(ByteReader(payload, at).be32());
    if (!header || header->frameLength == 0) continue;
    const auto next = ParseMP3FrameHeader(ByteReader(payload, at + header->frameLength).be32());
    if (next && (next->header & tech_data_mp3::kStreamMask) == (header->header & tech_data_mp3::kStreamMask)) {
      return ParseMPGAudioHeader(audio, payload.subspan(at));
    }
  }
  return false;
}

}  // namespace

bool parseHdmvLpcmFormat(audio_info_& audio, ByteSpan format) {
  constexpr uint32_t kSampleRates[] = {0, 48000, 0, 0, 96000, 192000};
  // By channel_assignment: mono, reserved, 2/0, 3/0, 2/1, 3/1, 2/2, 3/2, 3/2 with LFE, 3/4, 3/4 with LFE.
  constexpr uint8_t kChannels[] = {0, 1, 0, 2, 3, 3, 4, 4, 5, 6, 7, 8};
  constexpr uint8_t kBitsPerSample[] = {0, 16, 24, 24};
  ByteReader in(format);
  const uint32_t layout = in.u8();
  const uint32_t depth = in.u8() >> 6;
  if (!in.ok() || layout >> 4 >= std::size(kChannels) || (layout & 15) >= std::size(kSampleRates)) return false;
  audio.codec = Codec::kHdmvLpcm;
  audio.sampleRate = kSampleRates[layout & 15];
  audio.channels = kChannels[layout >> 4];
  audio.bitsPerSample = kBitsPerSample[depth];
  return true;
}

bool parseAudioMetaData(StreamInfo& entry, ByteSpan payload) {
  SARN_LOG(kLogMedium, "parseAudioMetaData");
  audio_info_& audio = entry.audio;
  const Codec announced = entry.announcedCodec;
  entry.complete = entry.streamType == kPrivateDataStreamType
                       ? parseAc4Header(audio, payload) ||
                             parseAC3Header(audio, payload, announced == Codec::kAc3 || announced == Codec::kEac3) ||
                             parseDTSHeader(audio, payload, announced == Codec::kDts) || parseLpcmHeader(audio, payload)
                       : parseFrameHeader(entry.codec, audio, payload);
  if (!entry.complete) return false;
  entry.codec = audio.codec;
  entry.bitRate = audio.bitRate;
  return true;
}

bool isDeepDvdLpcm(ByteSpan payload) {
  const auto dvd = parseDvdAudio(payload);
  return dvd && dvd->codec == Codec::kLpcm && ByteReader(payload, kDvdLpcmFormatByte).u8() >> 6 != 0;
}

std::optional<audio_info_> identifyProgramAudio(uint8_t streamId, ByteSpan payload) {
  audio_info_ audio;
  bool known = false;
  if (streamId != kPrivateStream1) {
    known = parseConfirmedAac(audio, payload, false) || ParseMPGAudioHeader(audio, payload) ||
            parseConfirmedMpegAudio(audio, payload) || parseConfirmedAac(audio, payload, true);
  } else if (const auto dvd = parseDvdAudio(payload)) {
    if (dvd->codec == Codec::kAc3) {
      SARN_LOG(kLogMedium, "AC3 ucFrameHeaders %d and usFirstAUPtr %u", ByteReader(payload, 1).u8(),
               ByteReader(payload, 2).be16());
    }
    known = dvd->codec == Codec::kLpcm ? parseDvdLpcmHeader(audio, payload)
                                       : parseFrameHeader(dvd->codec, audio, dvd->firstFrame);
  }
  return known ? std::optional(audio) : std::nullopt;
}

}  // namespace sarn::mp2
