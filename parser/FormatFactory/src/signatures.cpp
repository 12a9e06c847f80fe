#include "signatures.h"

#include <algorithm>
#include <array>

#include "codecrecords.h"
#include "framechains.h"
#include "id3.h"
#include "log.h"
#include "mhasparser.h"

namespace sarn {
namespace {

using namespace std::string_view_literals;

bool isAsf(ByteSpan head) {
  return matchesAt(head, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv);
}
bool isAvi(ByteSpan head) { return matchesAt(head, 0, "RIFF") && matchesAt(head, 8, "AVI "); }
bool isEbml(ByteSpan head) { return matchesAt(head, 0, "\x1A\x45\xDF\xA3"); }

// Opus is taken only when the client names the format.
bool isOgg(ByteSpan head) {
  constexpr uint8_t kFirstPage = 0x02;
  const bool beginsOpus = (ByteReader(head, 5).u8() & kFirstPage) != 0 && matchesAt(head, 28, "Opus");
  return matchesAt(head, 0, "OggS") && !beginsOpus;
}

// ISO base media

bool hasFileType(ByteSpan head) { return matchesAt(head, 4, "ftyp"); }
uint32_t majorBrand(ByteSpan head) { return ByteReader(head, 8).be32(); }

// Whether one of `brands` stands in the 'ftyp' box between two offsets.
bool hasBrand(ByteSpan head, size_t from, size_t to, std::initializer_list<uint32_t> brands) {
  const size_t end = std::min<size_t>({ByteReader(head).be32(), head.size(), to});
  for (size_t at = from; at < end; at += 4) {
    if (isOneOf(ByteReader(head, at).be32(), brands)) return true;
  }
  return false;
}

constexpr size_t kCompatibleBrands = 16;

// A file of the brand 'dash', as a DASH packager or a player that saves a stream whole leaves it, is a fragmented MP4
// like any other. Media segments ('msdh') and smooth streaming ('isml', 'piff') are left to a format hint.
bool IsMP4_3GPFile(ByteSpan head) {
  if (!hasFileType(head)) return matchesAt(head, 4, "moov") || matchesAt(head, 4, "mdat");
  const auto others = {fourCC("msdh"), fourCC("isml"), fourCC("piff"), fourCC("qt  ")};
  if (!isOneOf(majorBrand(head), others) && !hasBrand(head, kCompatibleBrands, SIZE_MAX, others)) return true;
  SARN_LOG(kLogMedium, "'DASH/MSDH/ISML/PIFF/QT' brand is found");
  return false;
}

bool IsMOVFile(ByteSpan head) {
  if (hasFileType(head) && majorBrand(head) == fourCC("qt  ")) {
    return hasBrand(head, kCompatibleBrands, SIZE_MAX, {fourCC("qt  ")});
  }
  SARN_LOG(kLogMedium, "'QT' brand is not found");
  return false;
}

bool Is3GPP2File(ByteSpan head) {
  constexpr size_t kFrom = 8;
  constexpr size_t kTo = 72;
  if (!hasFileType(head)) return false;
  if (hasBrand(head, kFrom, kTo, {fourCC("dash")})) {
    SARN_LOG(kLogMedium, "'DASH' brand is found");
    return false;
  }
  return hasBrand(head, kFrom, kTo, {fourCC("3g2a"), fourCC("3g2b"), fourCC("3g2c"), fourCC("hvc1")});
}

// MPEG-2 systems

bool hasStartCode(ByteSpan head) { return matchesAt(head, 0, "\0\0\1"sv); }

bool isProgramStream(ByteSpan head) {
  if (!hasStartCode(head)) return false;
  if (ByteReader(head, 4).u8() >> 6 == 1) return true;
  SARN_LOG(kLogError, "PS video is not supported");
  return false;
}

bool isMpeg1ProgramStream(ByteSpan head) {
  if (!hasStartCode(head) || ByteReader(head, 4).u8() >> 4 != 2) return false;
  SARN_LOG(kLogHigh, " MPEG1 Video not supported for PS");
  return true;
}

// The packets of M2TS have a four-byte time code before the sync byte.
bool isTransportStream(ByteSpan head) {
  constexpr uint8_t kSyncByte = 0x47;
  constexpr size_t kPacketSize = 188;
  if (hasStartCode(head)) return false;
  const size_t prefix = ByteReader(head).u8() == kSyncByte ? 0 : 4;
  for (size_t packet = 0; packet < 4; ++packet) {
    if (ByteReader(head, prefix + packet * (prefix + kPacketSize)).u8() != kSyncByte) return false;
  }
  return true;
}

// A recording or a capture may begin inside a packet: its first packet is where four sync bytes follow in step.
bool isTransportStreamCutInAPacket(ByteSpan head) {
  constexpr uint8_t kSyncByte = 0x47;
  constexpr size_t kSyncsInStep = 4;
  for (const size_t stride : {188, 192}) {
    for (size_t offset = 0; offset < stride && offset + (kSyncsInStep - 1) * stride < head.size(); ++offset) {
      size_t n = 0;
      while (n < kSyncsInStep && head[offset + n * stride] == kSyncByte) ++n;
      if (n == kSyncsInStep) return true;
    }
  }
  return false;
}

bool IsMPEG2File(ByteSpan head) { return isProgramStream(head) || isTransportStream(head); }

// Audio

bool IsWAVADPCMFile(ByteSpan head) {
  if (!matchesAt(head, 0, "RIFF") || !matchesAt(head, 8, "WAVE")) return false;
  ByteReader in(head, 12);
  if (!in.accept("fmt ")) return true;
  const uint32_t size = in.le32();
  const auto format = parseWaveFormat(in.rest());
  if (size < 16 || !format) {
    if (!format) SARN_LOG(kLogFatal, "Invalid input parameter/Buffer size not enough");
    SARN_LOG(kLogError, "IsWAVADPCMFile: Invalid Chunk-Size %u", size);
    return false;
  }
  const bool extensible = format->tag == kWaveExtensible;
  if (!extensible &&
      !isOneOf(format->tag, {kWavePcm, kWaveAlaw, kWaveMulaw, kWaveImaAdpcm, kWaveG723, kWaveGsm610, kWaveG721})) {
    SARN_LOG(kLogError, "IsWAVADPCMFile: Error unknown format tag %u", format->tag);
    return false;
  }
  const uint32_t bits = format->bitsPerSample;
  // 32-bit integers are played, as ffmpeg writes them; 32-bit floats are not.
  const bool floats = extensible && format->subFormat() != kWavePcm;
  if ((bits == 32 && floats) || (bits == 20 && (extensible || format->tag == kWavePcm))) {
    SARN_LOG(kLogError, "IsWAVADPCMFile: Unsupported bit depth  %u", bits);
    return false;
  }
  return true;
}

bool IsDTSFile(ByteSpan head) {
  constexpr size_t kWaveHeaderSize = 44;
  // The core in 16 and in 14 bits, the extension substream and LBR, each in both byte orders.
  const std::initializer_list<uint32_t> syncWords = {0x7FFE8001, 0xFE7F0180, 0x1FFFE800, 0xFF1F00E8,
                                                     0x64582025, 0x58642520, 0x0A801921, 0x800A2119};
  // A head that still begins with a tag is the tag's, whatever it holds.
  if (isContainer(head) || ID3v2::fromBytes(head)) return false;
  const size_t start = IsWAVADPCMFile(head) ? kWaveHeaderSize : 0;
  if (start != 0) SARN_LOG(kLogMedium, "RIFF chunk found, data chunk starts at %llu", start);
  uint32_t previous = 0;
  for (ByteReader in(head, start); in.remaining() >= 7;) {
    if (in.accept("DTSHDHDR")) return true;
    const uint32_t word = in.be32();
    if (!isOneOf(word, syncWords)) continue;
    if (word == previous) return true;
    previous = word;
  }
  return false;
}

bool isMhas(ByteSpan head) {
  BufferStream stream(head);
  return static_cast<bool>(MHASParser::resync(stream));
}

struct Signature {
  FileSourceFileFormat format;
  bool (*matches)(ByteSpan head);
};

// In the order in which they are tried: DTS, for one, may hide in a WAV file.
constexpr auto kSniffed = std::to_array<Signature>({
    {FILE_SOURCE_ASF, isAsf},
    {FILE_SOURCE_AVI, isAvi},
    {FILE_SOURCE_AMR_NB, [](ByteSpan head) { return matchesAt(head, 0, "#!AMR\n"); }},
    {FILE_SOURCE_AMR_WB, [](ByteSpan head) { return matchesAt(head, 0, "#!AMR-WB\n"); }},
    {FILE_SOURCE_DTS, IsDTSFile},
    {FILE_SOURCE_APE, [](ByteSpan head) { return matchesAt(head, 0, "MAC "); }},
    {FILE_SOURCE_QCP, [](ByteSpan head) { return matchesAt(head, 0, "RIFF") && matchesAt(head, 8, "QLCM"); }},
    {FILE_SOURCE_WAV, IsWAVADPCMFile},
    {FILE_SOURCE_AIFF, [](ByteSpan head) { return matchesAt(head, 0, "FORM") && matchesAt(head, 8, "AIFF"); }},
    {FILE_SOURCE_DSDIFF, [](ByteSpan head) { return matchesAt(head, 0, "FRM8") && matchesAt(head, 12, "DSD "); }},
    {FILE_SOURCE_DSF, [](ByteSpan head) { return matchesAt(head, 0, "DSD ") && matchesAt(head, 28, "fmt "); }},
    {FILE_SOURCE_MP2PS, isProgramStream},
    {FILE_SOURCE_MP2TS, isTransportStream},
    {FILE_SOURCE_OGG, isOgg},
    {FILE_SOURCE_FLAC, [](ByteSpan head) { return matchesAt(head, 0, "fLaC"); }},
    {FILE_SOURCE_MPEG4, IsMP4_3GPFile},
    {FILE_SOURCE_MOV, IsMOVFile},
    {FILE_SOURCE_MKV, isEbml},
    {FILE_SOURCE_FLV, [](ByteSpan head) { return matchesAt(head, 0, "FLV"); }},
    {FILE_SOURCE_MP2TS, isTransportStreamCutInAPacket},
});

// Tested only when a client asks.
constexpr auto kChecked = std::to_array<Signature>({
    {FILE_SOURCE_AC3,
     [](ByteSpan head) {
       return isOneOf(ByteReader(head).be16(), {0x0B77, 0x770B});
     }},
    {FILE_SOURCE_AAC, hasAacFrames},
    {FILE_SOURCE_MP3, [](ByteSpan head) { return !isContainer(head) && hasMpegAudioFrames(head); }},
    {FILE_SOURCE_EVRCB, [](ByteSpan head) { return matchesAt(head, 0, "#!EVRC-B\n"); }},
    {FILE_SOURCE_EVRC_WB, [](ByteSpan head) { return matchesAt(head, 0, "#!EVCWB\n"); }},
    {FILE_SOURCE_MHAS, isMhas},
    {FILE_SOURCE_3G2, Is3GPP2File},
    {FILE_SOURCE_MP2TS_WFD, isTransportStream},
    {FILE_SOURCE_MP2TS_LIVE, isTransportStream},
});

const Signature* findSignature(std::span<const Signature> table, FileSourceFileFormat format) {
  const auto found = std::ranges::find(table, format, &Signature::format);
  return found != table.end() ? &*found : nullptr;
}

}  // namespace

FileSourceFileFormat sniffFormat(ByteSpan head) {
  const auto* found =
      std::ranges::find_if(kSniffed, [&](const Signature& signature) { return signature.matches(head); });
  return found != kSniffed.end() ? found->format : FILE_SOURCE_UNKNOWN;
}

// These carry audio frames in the clear, so a search for sync words must not look inside them. An ISO file of any
// brand counts, also one that no signature takes.
bool isContainer(ByteSpan head) {
  return isEbml(head) || hasFileType(head) || IsMP4_3GPFile(head) || IsMPEG2File(head) || isAsf(head) || isAvi(head) ||
         isMpeg1ProgramStream(head);
}

FileSourceStatus checkFormat(FileSourceFileFormat format, ByteSpan head) {
  const Signature* signature = findSignature(kSniffed, format);
  if (signature == nullptr) signature = findSignature(kChecked, format);
  if (signature == nullptr) return FILE_SOURCE_NOTAVAILABLE;
  if (signature->matches(head)) return FILE_SOURCE_SUCCESS;
  return format == FILE_SOURCE_AVI ? FILE_SOURCE_INVALID : FILE_SOURCE_FAIL;
}

}  // namespace sarn
