/*
 * Turns a stream's header and format record into its codec, its clock and its durations, and reads
 * track numbers out of chunk ids. The stream's type and header have to be set before loadFormat,
 * which fills the format fields that codec detection and audio timing rely on and may turn a video
 * stream into a subtitle one. Times start from a count of chunks or bytes and are computed in
 * floating point, then saturated to whole milliseconds. A rate of 0 gives time 0, not an error.
 */
#include "avistream.h"

#include <algorithm>
#include <array>

#include "log.h"

namespace sarn::avi {
namespace {

constexpr float kMillisecond = kMillisecondsPerSecond;
constexpr uint16_t kWaveAacFaad = 0x706D;

// The values are bit flags, so a row marked kEither matches through whichever of the two fields
// holds its code.
enum Field : uint8_t { kHandler = 1, kCompression = 2, kEither = kHandler | kCompression };

struct VideoCodec {
  uint32_t code;
  Field field;
  CodecByte codec;
};

// The first row that matches holds.
constexpr auto kVideoCodecs = std::to_array<VideoCodec>({
    {fourCC("YV12"), kEither, kCodecMPEG4},         {fourCC("yv12"), kEither, kCodecMPEG4},
    {fourCC("FMP4"), kEither, kCodecMPEG4},         {fourCC("fmp4"), kEither, kCodecMPEG4},
    {fourCC("MP4V"), kEither, kCodecMPEG4},         {fourCC("mp4v"), kEither, kCodecMPEG4},
    {fourCC("mpg4"), kEither, kCodecMPEG4MS},       {fourCC("h263"), kEither, kCodecH263},
    {fourCC("H263"), kEither, kCodecH263},          {fourCC("H264"), kEither, kCodecH264},
    {fourCC("h264"), kEither, kCodecH264},          {fourCC("VSSH"), kEither, kCodecH264},
    {fourCC("vssh"), kEither, kCodecH264},          {fourCC("AVC1"), kCompression, kCodecH264},
    {fourCC("avc1"), kCompression, kCodecH264},     {fourCC("X264"), kCompression, kCodecH264},
    {fourCC("vp6f"), kEither, kCodecVP6},           {fourCC("VP6F"), kEither, kCodecVP6},
    {fourCC("flv1"), kEither, kCodecSorensonSpark}, {fourCC("FLV1"), kEither, kCodecSorensonSpark},
    {fourCC("WMV2"), kHandler, kCodecWMV2},         {fourCC("wmv2"), kCompression, kCodecWMV2},
    {fourCC("wmv3"), kEither, kCodecWMV3},          {fourCC("WMV3"), kEither, kCodecWMV3},
    {fourCC("WVC1"), kHandler, kCodecVC1},          {fourCC("wvc1"), kHandler, kCodecVC1},
    {fourCC("MPG1"), kHandler, kCodecMPEG1},        {fourCC("mpg1"), kHandler, kCodecMPEG1},
    {fourCC("mpg2"), kHandler, kCodecMPEG2},        {fourCC("MPG2"), kHandler, kCodecMPEG2},
    {fourCC("MPEG"), kHandler, kCodecMPEG2},        {fourCC("mjpg"), kEither, kCodecMJPEG},
    {fourCC("MJPG"), kEither, kCodecMJPEG},
});

// "MPEG4", whose fifth character has spilled into the next field.
uint32_t withSpilledDigit(uint32_t code, uint32_t nextField) {
  // The next field is read as little-endian, which puts the spilled character in its lowest byte.
  // Without this step a handler of "MPEG4" would match the "MPEG" row and pass for MPEG-2.
  return code == fourCC("MPEG") && (nextField & 0xFF) == '4' ? fourCC("mpg4") : code;
}

CodecByte videoCodec(const StreamHeader& header, const BitmapInfo& bitmap) {
  const uint32_t handler = withSpilledDigit(header.fccHandler, header.dwFlags);
  const uint32_t compression = withSpilledDigit(bitmap.compression, bitmap.imageSize);
  // Table order outranks the choice of field: a handler of "MJPG" with a compression of "H264"
  // gives H.264, whose row comes first.
  for (const auto& [code, field, codec] : kVideoCodecs) {
    if (((field & kHandler) != 0 && code == handler) || ((field & kCompression) != 0 && code == compression)) {
      return codec;
    }
  }
  return kCodecNone;
}

// The codings whose streams need nothing from the format's extra data.
CodecByte selfContainedCodec(uint16_t tag) {
  switch (tag) {
    case kWavePcm: return kCodecPCM;
    case kWaveMpegAudio: return kCodecMP2;
    case kWaveMp3: return kCodecMP3;
    case kWaveAc3: return kCodecAC3;
    case kWaveDts: return kCodecDTS;
    default: return kCodecNone;
  }
}

// The extension holds 2 bytes of sample information and a 4-byte channel mask before the
// sub-format, a 16-byte GUID that begins with the coding's tag. Hence 6 here, and 6 + 16 = 22 for
// the whole.
constexpr size_t kSubFormatAt = 6;
constexpr size_t kExtensionSize = 22;

bool isAac(uint16_t tag) { return tag == kWaveAac || tag == kWaveAacFaad; }

// Writers give audio of more than two channels this tag, and the coding's own tag in the sub-format.
uint16_t codingOf(const WaveFormat& wave) {
  return wave.tag == kWaveExtensible ? ByteReader(wave.extraData(), kSubFormatAt).le16() : wave.tag;
}

CodecByte audioCodec(const WaveFormat& wave, ByteSpan aacConfiguration) {
  const uint16_t coding = codingOf(wave);
  // AAC without a configuration is taken to be ADTS, where each frame carries its own parameters
  // in its header.
  if (isAac(coding)) return aacConfiguration.empty() ? kCodecAACADTS : kCodecAAC;
  switch (wave.tag) {
    case kWaveWma2: return kCodecWMA;
    case kWaveWmaPro: return kCodecWMAPro;
    default: return selfContainedCodec(coding);
  }
}

float quotient(uint64_t dividend, uint64_t divisor) {
  return divisor != 0 ? static_cast<float>(dividend) / static_cast<float>(divisor) : 0;
}

}  // namespace

// The number stands in the id's first two characters: "01wb" gives 1 and "12dc" gives 12. If only
// one of the two is a digit, it counts alone; if neither is, the result is kNoStream.
uint32_t ascii_2_short_int(uint32_t chunkId) {
  const auto isDigit = [](uint32_t character) { return character >= '0' && character <= '9'; };
  const uint32_t first = chunkId >> 24;
  const uint32_t second = chunkId >> 16 & 0xFF;
  const uint32_t partial = isDigit(first) ? first - '0' : 0;
  if (isDigit(second)) return partial * 10 + (second - '0');
  if (isDigit(first)) return partial;
  // An id whose upper two bytes are both zero gives kNoStream without a log entry.
  if (chunkId >> 16 != 0) {
    SARN_LOG(kLogError, "ascii_2_short_int could not locate ASCII CHARS *ptr %x", chunkId >> 16);
    SARN_LOG(kLogError, "trackId returned not correct,PLEASE CHECK..");
  }
  return kNoStream;
}

Result<uint32_t> readListType(ClipReader& clip, const Chunk& list) {
  const ClipBytes type = clip.view(list.dataOffset, kFourCCSize);
  SARN_TRY(type);
  // Read as big-endian, the type compares directly with fourCC() values.
  return ByteReader(type.bytes).be32();
}

StreamHeader parseStreamHeader(ByteSpan strh) {
  ByteReader in(strh);
  // Each read moves the reader on, so the order must be that of the record. Braced initializers
  // are evaluated from left to right, which keeps these three in step.
  StreamHeader header{.fccType = in.be32(), .fccHandler = in.be32(), .dwFlags = in.le32()};
  in.skip(4);  // wPriority, wLanguage
  header.dwInitialFrames = in.le32();
  header.dwScale = in.le32();
  header.dwRate = in.le32();
  header.dwStart = in.le32();
  header.dwLength = in.le32();
  header.dwSuggestedBufferSize = in.le32();
  in.skip(4);  // dwQuality
  header.dwSampleSize = in.le32();
  return header;
}

PARSER_ERRORTYPE Stream::loadFormat(ClipReader& clip, const Chunk& strf) {
  const size_t fixedSize = type == AVI_CHUNK_AUDIO ? WaveFormat::kSize : BitmapInfo::kSize;
  // The cap leaves room for the fixed fields and 65535 bytes of extra data, so a corrupt chunk
  // size cannot cause a huge allocation.
  const size_t stored = std::min<uint64_t>(strf.size, fixedSize + UINT16_MAX);
  // The fields that an older, shorter form of the record lacks read as 0.
  auto bytes = TrackedBytes::allocate(std::max(stored, fixedSize));
  if (!bytes) return PARSER_ErrorMemAllocFail;
  SARN_TRY(clip.read(strf.dataOffset, bytes.span().first(stored)));
  // The bytes are kept only after a complete read, so a failed one leaves the previous format in
  // place.
  format = std::move(bytes);
  if (type == AVI_CHUNK_AUDIO) {
    // A record that cannot be parsed becomes a default one, and the load still succeeds.
    wave = parseWaveFormat(format).value_or(WaveFormat());
    return PARSER_ErrorNone;
  }
  bitmap = parseBitmapInfo(format).value_or(BitmapInfo());
  // These subtitles are stored as video streams and show only in the compression code, so the type
  // is not final until this has run.
  if (bitmap.compression == fourCC("DXSB") || bitmap.compression == fourCC("DXSA")) type = AVI_CHUNK_SUBTITLE;
  return PARSER_ErrorNone;
}

CodecByte Stream::identifyCodec() const {
  switch (type) {
    case AVI_CHUNK_AUDIO: return audioCodec(wave, aacConfiguration());
    case AVI_CHUNK_VIDEO: return videoCodec(header, bitmap);
    case AVI_CHUNK_SUBTITLE: return kCodecAVISubtitle6;
    default: return kCodecNone;
  }
}

// In the extensible format, the configuration follows the extension.
ByteSpan Stream::aacConfiguration() const {
  return wave.tag == kWaveExtensible ? slice(wave.extraData(), kExtensionSize) : wave.extraData();
}

bool Stream::isVBR() const {
  // Writers of variable-rate MP3 mark it by giving the samples of a frame as the block alignment.
  return header.dwSampleSize == 0 && (wave.tag != kWaveMp3 || wave.blockAlign == 576 || wave.blockAlign == 1152);
}

float Stream::secondsPerChunk() const { return quotient(header.dwScale, header.dwRate); }

uint64_t Stream::timeAt(const Progress& before) const {
  const auto chunks = static_cast<float>(before.chunks);
  // At scale 1 and rate 25, 50 chunks give 2000 ms.
  if (type == AVI_CHUNK_VIDEO) return saturate<uint64_t>(secondsPerChunk() * chunks * kMillisecond);
  if (type != AVI_CHUNK_AUDIO) return 0;
  if (isVBR()) return saturate<uint64_t>(secondsPerChunk() * kMillisecond * chunks);
  // Constant-rate audio goes by bytes, not chunks: 40000 bytes at 16000 per second give 2500 ms.
  return saturate<uint64_t>(quotient(before.bytes, wave.bytesPerSecond) * kMillisecond);
}

uint64_t Stream::chunkDuration(const Progress& before, uint64_t chunkSize) const {
  if (type == AVI_CHUNK_VIDEO) return timeAt({.chunks = 1});
  // As the difference of two clock readings, the durations of successive chunks add up to the
  // clock itself, without rounding drift.
  return saturatingSub(timeAt(before.after(chunkSize)), timeAt(before));
}

uint64_t Stream::durationOf(std::optional<uint64_t> length) const {
  const uint64_t units = length.value_or(header.dwLength);
  if (type != AVI_CHUNK_AUDIO || isVBR()) return timeAt({.chunks = units});
  // The header's own length is counted in units of scale / rate, whereas a length passed in for
  // constant-rate audio is counted in blocks.
  if (!length) return saturate<uint64_t>(secondsPerChunk() * kMillisecond * static_cast<float>(units));
  // At 176400 bytes per second and 4 bytes per block there are 44100 blocks per second, so 88200
  // blocks last 2000 ms. An alignment of 0 is treated as 1.
  const float blocksPerSecond = quotient(wave.bytesPerSecond, std::max<uint16_t>(wave.blockAlign, 1));
  return blocksPerSecond > 0 ? saturate<uint64_t>(static_cast<float>(units) / blocksPerSecond * kMillisecond) : 0;
}

}  // namespace sarn::avi
