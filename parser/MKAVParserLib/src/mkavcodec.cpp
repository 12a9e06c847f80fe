// Matroska's codec mappings: which codec a track has, and what its private data holds.
#include <algorithm>

#include "audioheaders.h"
#include "codecrecords.h"
#include "log.h"
#include "mkavtrack.h"
#include "nalunits.h"

namespace sarn::mkav {
namespace {

// IDs are compared whole and with their case, so each AAC profile needs its own row. The codecs of
// V_MS/VFW/FOURCC and A_MS/ACM are provisional: UpdateCodecDetails looks for the real one in the
// private data.
constexpr struct {
  std::string_view id;
  MKAV_CODEC_TYPE codec;
} kCodecIds[] = {
    {"V_MS/VFW/FOURCC", MKAV_CODEC_VFW},
    {"V_MPEG4/ISO/SP", MKAV_CODEC_MPEG4_SP},
    {"V_MPEG4/ISO/ASP", MKAV_CODEC_MPEG4_ASP},
    {"V_MPEG4/ISO/AP", MKAV_CODEC_MPEG4_AP},
    {"V_MPEG4/ISO/AVC", MKAV_CODEC_AVC},
    {"V_MPEG2", MKAV_CODEC_MPEG2},
    {"V_MPEG1", MKAV_CODEC_MPEG1},
    {"V_VP8", MKAV_CODEC_VP8},
    {"V_VP9", MKAV_CODEC_VP9},
    {"V_AV1", MKAV_CODEC_AV1},
    {"V_MPEGH/ISO/HEVC", MKAV_CODEC_HEVC},
    {"A_MPEG/L3", MKAV_CODEC_MP3},
    {"A_MPEG/L2", MKAV_CODEC_MP2},
    {"A_MPEG/L1", MKAV_CODEC_MP1},
    {"A_PCM/INT/BIG", MKAV_CODEC_PCM_BIG},
    {"A_PCM/INT/LIT", MKAV_CODEC_PCM_LITTLE},
    {"A_AC3", MKAV_CODEC_AC3},
    {"A_EAC3", MKAV_CODEC_EAC3},
    {"A_AC3/BSID9", MKAV_CODEC_AC3_BSID9},
    {"A_DTS", MKAV_CODEC_DTS},
    {"A_FLAC", MKAV_CODEC_FLAC},
    {"A_VORBIS", MKAV_CODEC_VORBIS},
    {"A_AAC", MKAV_CODEC_AAC},
    {"A_AAC/MPEG2/MAIN", MKAV_CODEC_AAC},
    {"A_AAC/MPEG2/LC", MKAV_CODEC_AAC},
    {"A_AAC/MPEG2/LC/SBR", MKAV_CODEC_AAC},
    {"A_AAC/MPEG2/SSR", MKAV_CODEC_AAC},
    {"A_AAC/MPEG4/MAIN", MKAV_CODEC_AAC},
    {"A_AAC/MPEG4/LC", MKAV_CODEC_AAC},
    {"A_AAC/MPEG4/LC/SBR", MKAV_CODEC_AAC},
    {"A_AAC/MPEG4/SSR", MKAV_CODEC_AAC},
    {"A_AAC/MPEG4/LTP", MKAV_CODEC_AAC},
    {"A_MS/ACM", MKAV_CODEC_ACM},
    {"A_OPUS", MKAV_CODEC_OPUS},
    {"S_TEXT/UTF8", MKAV_CODEC_TEXT_UTF8},
    {"S_TEXT/SSA", MKAV_CODEC_SSA},
    {"S_TEXT/ASS", MKAV_CODEC_ASS},
    {"S_TEXT/USF", MKAV_CODEC_USF},
    {"S_VOBSUB", MKAV_CODEC_VOBSUB},
    {"S_IMAGE/BMP", MKAV_CODEC_BMP},
    {"S_KATE", MKAV_CODEC_KATE},
};

// The key is a FourCC in one table and a wave format tag in the other.
struct CodecRow {
  uint32_t id;
  MKAV_CODEC_TYPE codec;
};

// MP42 stays with the general MKAV_CODEC_VFW, which has no row in kCodecBytes and so is not
// served.
constexpr CodecRow kFourCCs[] = {
    {fourCC("FLV1"), MKAV_CODEC_FLV1},      {fourCC("SVQ1"), MKAV_CODEC_SVQ1},      {fourCC("H263"), MKAV_CODEC_H263},
    {fourCC("MP4V"), MKAV_CODEC_MPEG4_VFW}, {fourCC("FMP4"), MKAV_CODEC_MPEG4_VFW}, {fourCC("WMVA"), MKAV_CODEC_WMVA},
    {fourCC("WVC1"), MKAV_CODEC_WVC1},      {fourCC("WMV1"), MKAV_CODEC_WMV1},      {fourCC("WMV2"), MKAV_CODEC_WMV2},
    {fourCC("WMV3"), MKAV_CODEC_WMV3},      {fourCC("MP42"), MKAV_CODEC_VFW},
};

// Both versions of WMA share a codec; usFormatTag keeps them apart. A tag that is not listed
// leaves the track at MKAV_CODEC_ACM, for which codecByteOf gives kCodecNone.
constexpr CodecRow kFormatTags[] = {
    {kWavePcm, MKAV_CODEC_PCM_LITTLE},
    {kWaveMsAdpcm, MKAV_CODEC_MS_ADPCM},
    {kWaveImaAdpcm, MKAV_CODEC_IMA_ADPCM},
    {kWaveMpegAudio, MKAV_CODEC_MP2},
    {kWaveMp3, MKAV_CODEC_MP3},
    {kWaveWma1, MKAV_CODEC_WMA},
    {kWaveWma2, MKAV_CODEC_WMA},
    {kWaveWmaPro, MKAV_CODEC_WMA_PRO},
    {kWaveWmaLossless, MKAV_CODEC_WMA_LOSSLESS},
    {kWaveWmaVoice, MKAV_CODEC_WMA_VOICE},
};

// The codecs that are served. Those without a row, such as DTS, WMA Pro and the subtitle formats,
// get kCodecNone from codecByteOf. Several may share a byte, as MPEG-1 does with MPEG-2.
constexpr struct {
  MKAV_CODEC_TYPE id;
  CodecByte byte;
} kCodecBytes[] = {
    {MKAV_CODEC_MPEG4_SP, kCodecMPEG4}, {MKAV_CODEC_MPEG4_ASP, kCodecMPEG4},
    {MKAV_CODEC_MPEG4_AP, kCodecMPEG4}, {MKAV_CODEC_MPEG4_VFW, kCodecMPEG4},
    {MKAV_CODEC_AVC, kCodecH264},       {MKAV_CODEC_MPEG2, kCodecMPEG2},
    {MKAV_CODEC_MPEG1, kCodecMPEG2},    {MKAV_CODEC_FLV1, kCodecSorensonSpark},
    {MKAV_CODEC_VP8, kCodecVP8},        {MKAV_CODEC_VP9, kCodecVP9},
    {MKAV_CODEC_AV1, kCodecAV1},        {MKAV_CODEC_H263, kCodecH263},
    {MKAV_CODEC_WMVA, kCodecVC1},       {MKAV_CODEC_WVC1, kCodecVC1},
    {MKAV_CODEC_WMV1, kCodecWMV1},      {MKAV_CODEC_WMV2, kCodecWMV2},
    {MKAV_CODEC_WMV3, kCodecWMV3},      {MKAV_CODEC_HEVC, kCodecHEVC},
    {MKAV_CODEC_MP3, kCodecMP3},        {MKAV_CODEC_MP2, kCodecMP2},
    {MKAV_CODEC_MP1, kCodecMP1},        {MKAV_CODEC_PCM_BIG, kCodecPCM},
    {MKAV_CODEC_PCM_LITTLE, kCodecPCM}, {MKAV_CODEC_MS_ADPCM, kCodecPCM},
    {MKAV_CODEC_IMA_ADPCM, kCodecPCM},  {MKAV_CODEC_AC3, kCodecAC3},
    {MKAV_CODEC_AC3_BSID9, kCodecAC3},  {MKAV_CODEC_EAC3, kCodecEAC3},
    {MKAV_CODEC_FLAC, kCodecFLAC},      {MKAV_CODEC_VORBIS, kCodecVorbis},
    {MKAV_CODEC_AAC, kCodecAAC},        {MKAV_CODEC_WMA, kCodecWMA},
    {MKAV_CODEC_OPUS, kCodecOpus},
};

// Writes the parameter sets twice: first into a writer without a buffer, which only counts, then
// into memory of exactly that size.
PARSER_ERRORTYPE prepareParameterSets(Track& track, const ParameterSetReader& sets) {
  // A record that cannot be read is not an error; the track goes on without a converted header and
  // with its nalLengthSize unchanged.
  if (!sets.ok()) return PARSER_ErrorNone;
  // Set before the return for empty sets, because the frames need the length size even when the
  // record holds no parameter sets.
  track.nalLengthSize = sets.nalLengthSize();
  ByteWriter measure;
  sets.writeWithStartCodes(measure);
  if (measure.size() == 0) return PARSER_ErrorNone;
  track.pConvertedHeader = TrackedBytes::allocateForOverwrite(measure.size());
  if (!track.pConvertedHeader) return PARSER_ErrorMemAllocFail;
  ByteWriter out(track.pConvertedHeader);
  sets.writeWithStartCodes(out);
  return PARSER_ErrorNone;
}

void applyBitmapInfo(Track& track) {
  const auto bitmap = parseBitmapInfo(track.pCodecPrivate);
  // The track keeps MKAV_CODEC_VFW in this case. The check on headerSize also keeps the
  // subtraction below from wrapping around.
  if (!bitmap || bitmap->headerSize < BitmapInfo::kSize) return;
  const CodecRow* row = findRow(kFourCCs, bitmap->compression);
  track.eCodecType = row != nullptr ? row->codec : MKAV_CODEC_UNKNOWN;
  // headerSize counts the fixed part and what extends it: with a fixed part of 40 bytes, a
  // headerSize of 44 leaves 4 for the decoder. Bytes behind that are not passed on.
  track.codecHeader = slice(bitmap->extension, 0, bitmap->headerSize - BitmapInfo::kSize);
}

// Replaces the audio properties of the track with those of the wave format. If the private data
// does not parse, nothing changes.
void applyWaveFormat(Track& track) {
  const auto format = parseWaveFormat(track.pCodecPrivate);
  if (!format) return;
  if (const CodecRow* row = findRow(kFormatTags, format->tag)) track.eCodecType = row->codec;
  track.codecHeader = format->extraData();

  _mkav_audio_info_t& audio = track.audio;
  audio.ullSamplingFreq = format->sampleRate;
  audio.ullChannels = format->channels;
  audio.ullBitsPerSample = format->bitsPerSample;
  audio.usBlockAlign = format->blockAlign;
  // Multiplied in 64 bits and then capped: 16000 bytes per second give 128000 bits, while
  // 600000000 would overflow 32 bits and gives 4294967295.
  audio.ulBitRate = saturate<uint32_t>(uint64_t{format->bytesPerSecond} * 8);
  audio.usFormatTag = format->tag;
  if (format->tag == kWaveWma2 || format->tag == kWaveWmaVoice) {
    audio.ullBitsPerSample = 16;
    // Zero means that no mask follows from the channel count, and then the mask in the track
    // stays.
    if (const uint32_t mask = impliedChannelMask(format->channels)) audio.ullChannelMask = mask;
  }
  const WmaOptions options = parseWmaOptions(*format);
  if (format->tag == kWaveWma2 || format->tag == kWaveWmaPro) audio.usEncodeOptions = options.encodeOptions;
  // Comes after the general assignments, because for WMA Pro the sample size in the codec's own
  // options replaces the one in the wave format.
  if (format->tag == kWaveWmaPro) {
    audio.ullBitsPerSample = options.validBitsPerSample;
    audio.ullChannelMask = options.channelMask;
    audio.usAdvancedEncodeOptions = options.advancedEncodeOptions;
    audio.ulAdvancedEncodeOptions2 = options.advancedEncodeOptions2;
  }
}

// The decoder gets the stream marker and STREAMINFO, without the other metadata blocks.
void applyFlacStreamInfo(Track& track) {
  constexpr std::string_view kMarker = "fLaC";
  constexpr uint8_t kLastBlock = 0x80;
  ByteReader in(track.pCodecPrivate);
  // Without the marker the loop does not run, and codecHeader stays the whole private data.
  for (bool more = in.accept(kMarker); more;) {
    const size_t start = in.position() - kMarker.size();
    const uint8_t type = in.u8();
    const ByteSpan block = in.bytes(in.be24());
    // Worked out before the `continue` below, so that skipping a block also ends the loop at the
    // last block or where the data runs out.
    more = in.ok() && (type & kLastBlock) == 0;
    // With the flag for the last block masked out, zero is the type of STREAMINFO; blocks of other
    // types are skipped.
    if ((type & ~kLastBlock) != 0) continue;

    const auto info = parseFlacStreamInfo(block);
    if (!info) return;
    SARN_LOG(kLogLow, "Found METADATA_BLOCK_STREAMINFO_TYPE");
    // When STREAMINFO comes first, `start` is 4 - 4 = 0, and the slice takes the marker, the
    // block's header and its content: 4 + 4 + 34 = 42 bytes.
    track.codecHeader = slice(track.codecHeader, start, in.position() - start);
    track.audio.flac = *info;
    track.audio.ullSamplingFreq = info->samplingRate;
    track.audio.ullChannels = info->numChannels;
    track.audio.ullBitsPerSample = info->bitsPerSample;
    return;
  }
}

void applyVorbisIdentification(Track& track) {
  const VorbisHeader header(track.pCodecPrivate);
  const auto identification = parseVorbisIdentification(header.identification);
  // All or nothing: unless the headers are complete and the identification parses, the values from
  // the TrackEntry stay. codecHeader remains the whole private data either way.
  if (!header.complete || !identification) return;
  track.audio.ullChannels = identification->channels;
  track.audio.ullSamplingFreq = identification->sampleRate;
  track.audio.ulMaxBitRate = identification->maxBitRate;
  track.audio.ulBitRate = identification->nominalBitRate;
}

}  // namespace

MKAV_CODEC_TYPE MapMKAVCodecID(std::string_view codecId) {
  for (const auto& row : kCodecIds) {
    if (row.id == codecId) return row.codec;
  }
  return MKAV_CODEC_UNKNOWN;
}

CodecByte codecByteOf(MKAV_CODEC_TYPE codec) {
  const auto* row = findRow(kCodecBytes, codec);
  return row != nullptr ? row->byte : kCodecNone;
}

// Needs eCodecType and pCodecPrivate to be set. Private data that does not parse is not reported;
// the error that can come from here is a failed allocation for the parameter sets.
PARSER_ERRORTYPE UpdateCodecDetails(Track& track) {
  if (!track.isAudio() && !track.isVideo()) return PARSER_ErrorNone;
  // The default, which the helpers below may narrow. It is a view into pCodecPrivate and owns
  // nothing, so it must not outlive those bytes.
  track.codecHeader = track.pCodecPrivate;
  if (track.isAudio()) {
    if (track.eCodecType == MKAV_CODEC_FLAC) applyFlacStreamInfo(track);
    if (track.eCodecType == MKAV_CODEC_VORBIS) applyVorbisIdentification(track);
    if (track.eCodecType == MKAV_CODEC_ACM) applyWaveFormat(track);
    // Muxers store the input's rate here, which is not the rate that Opus decodes at.
    if (track.eCodecType == MKAV_CODEC_OPUS) track.audio.ullSamplingFreq = kOpusSampleRate;
  } else if (track.eCodecType == MKAV_CODEC_VFW) {
    // May change eCodecType. The branches below are not tried again afterwards, and no row of
    // kFourCCs leads to AVC or HEVC.
    applyBitmapInfo(track);
  } else if (track.eCodecType == MKAV_CODEC_AVC) {
    SARN_LOG(kLogHigh, "PrepareAVCCodecInfo");
    return prepareParameterSets(track, ParameterSetReader::ofAvcC(track.pCodecPrivate));
  } else if (track.eCodecType == MKAV_CODEC_HEVC) {
    SARN_LOG(kLogMedium, "PrepareHEVCCodecInfo");
    return prepareParameterSets(track, ParameterSetReader::ofHvcC(track.pCodecPrivate));
  }
  return PARSER_ErrorNone;
}

// Finds the start codes in this order, each search going on from the match before, and returns the
// bytes from the first code up to the first picture. If one is missing, the result is empty.
ByteSpan findMpeg4Configuration(ByteSpan frame) {
  constexpr size_t kMaxSize = 1024;
  // Visual object sequence, visual object, video object, video object layer, and the first picture.
  constexpr uint8_t kStartCodes[] = {0xB0, 0xB5, 0x00, 0x20, 0xB6};
  size_t start = kNotFound;
  size_t position = 0;
  for (const uint8_t code : kStartCodes) {
    const uint8_t pattern[] = {0, 0, 1, code};
    position = GetNextPattern(frame, pattern, position);
    if (position == kNotFound) {
      SARN_LOG(kLogError, " Failure Status  NULL Ptr");
      return {};
    }
    // Positions do not decrease, so this keeps the first one. With codes at 0, 5, 14, 18 and 60,
    // the result is the 60 bytes before the picture.
    start = std::min(start, position);
  }
  return position - start <= kMaxSize ? slice(frame, start, position - start) : ByteSpan();
}

void HDR10PlusInfo::setData(ByteSpan data) {
  // ITU-T T.35 country, provider and provider-oriented codes, then application 4 in version 0.
  constexpr uint64_t kHeader = 0xB5'003C'0001'04'00;
  ByteReader in(data);
  // The seven bytes are 1 for the country, 2 for the provider, 2 for its own code, and 1 each for
  // application and version.
  const bool isHdr10Plus = in.be(7) == kHeader;
  // The number of windows is in the top two bits of the next byte: 0x40 >> 6 is 1, the one count
  // that is accepted.
  const uint32_t windows = in.u8() >> 6;
  if (isHdr10Plus && windows == 1) {
    // The copy starts at the front of `data`, so the header checked above is kept with it. A size
    // other than zero is what makes valid() true.
    m_size = copyBytes(data, m_bytes);
  } else {
    SARN_LOG(kLogError, "HDR10PlusInfo::setData error parsing data");
  }
}

}  // namespace sarn::mkav
