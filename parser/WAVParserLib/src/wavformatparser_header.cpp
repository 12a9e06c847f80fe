// The chunks of a WAV clip, up to its data.
#include "codecrecords.h"
#include "imaadpcm.h"
#include "log.h"
#include "wavformatparser.h"

namespace sarn {
namespace {

constexpr uint64_t kRiffHeaderSize = 12;
constexpr uint64_t kLeastFormatSize = 16;
constexpr uint64_t kExtensibleFormatSize = 40;
constexpr uint16_t kMostExtensibleChannels = 8;
constexpr ChunkLayout kWaveChunks{.padding = ChunkLayout::kPaddedIfZero};

// Writers end these ids with a blank or with a zero byte.
bool hasPrefix(const Chunk& chunk, uint32_t id) { return chunk.id >> 8 == id >> 8; }

// A header that the clip's end cuts off is damage, not the end of a track.
PARSER_ERRORTYPE headerError(PARSER_ERRORTYPE error) { return isTransient(error) ? error : PARSER_ErrorStreamCorrupt; }

bool hasUsableDepth(const WaveFormat& format) {
  const bool wholeBytes = format.bitsPerSample % 8 == 0 && format.bitsPerSample >= 8 && format.bitsPerSample <= 32;
  switch (format.tag) {
    case kWavePcm: return wholeBytes;
    case kWaveExtensible: return wholeBytes && format.channels <= kMostExtensibleChannels;
    case kWaveAlaw:
    case kWaveMulaw: return format.bitsPerSample == 8;
    case kWaveGsm610: return format.bitsPerSample == 0;
    default: return true;
  }
}

bool isUsable(const WaveFormat& format) {
  if (format.tag == 0) {
    SARN_LOG(kLogError, "read_fmt_chunk: Error in header-unknown format tag %u", format.tag);
  } else if (format.channels == 0) {
    SARN_LOG(kLogError, "read_fmt_chunk: Error in header-channels %u", format.channels);
  } else if (format.sampleRate == 0) {
    SARN_LOG(kLogError, "read_fmt_chunk: Error in header-sample_rate %u", format.sampleRate);
  } else {
    return hasUsableDepth(format);
  }
  return false;
}

tech_data_wav describe(const WaveFormat& stored) {
  tech_data_wav format{
      .valid = 1,
      .channels = stored.channels,
      .sampleRate = stored.sampleRate,
      .bytesPerSecond = stored.bytesPerSecond,
      .bitsPerSample = stored.bitsPerSample,
      .tag = stored.tag,
      .blockAlign = stored.blockAlign,
  };
  if (stored.tag == kWaveExtensible) {
    format.channelMask = stored.channelMask();
    if (stored.subFormat() > kWavePcm) format.tag = stored.subFormat();
  }
  if (stored.tag == kWaveImaAdpcm && stored.extraSize == 2 && stored.extension.size() >= 2) {
    format.adpcmTag = kWaveImaAdpcm;
    format.samplesPerBlock = ByteReader(stored.extension).le16();
  }
  if (format.bytesPerSecond == 0) {
    format.bytesPerSecond =
        saturate<uint32_t>(uint64_t{format.sampleRate} * format.channels * (format.bitsPerSample / 8));
  }
  return format;
}

}  // namespace

PARSER_ERRORTYPE wavformatParser::StartParsing() {
  m_format = {};
  const auto clipSize = read_riff_chunk();
  if (!clipSize) {
    SARN_LOG(kLogError, "wavformatParser::parse_file_header: not a wave chunk");
    return clipSize.error();
  }
  const auto data = findDataChunk(*clipSize);
  SARN_TRY(data);
  const auto dataSize = sizeOfData(*data, *clipSize);
  if (!dataSize) return PARSER_ErrorStreamCorrupt;

  m_dataStart = data->dataOffset;
  m_dataSize = *dataSize;
  // IMA ADPCM expands a last block that is cut short.
  const uint64_t whole = m_format.tag == kWaveImaAdpcm ? m_dataSize : roundDown(m_dataSize, blockAlign());
  m_cursor = {.offset = m_dataStart, .end = m_dataStart + whole, .frameSize = frameSize()};
  return PARSER_ErrorNone;
}

// Gives the size of the clip, which only this header knows when a port does not.
Result<uint64_t> wavformatParser::read_riff_chunk() {
  const ClipBytes header = m_clip.view(0, kRiffHeaderSize);
  if (!header) {
    SARN_LOG(kLogError, "wavformatParser::read_riff_chunk:could not read from the file!");
    return headerError(header.error());
  }
  ByteReader in(header.bytes);
  if (!in.accept("RIFF")) {
    SARN_LOG(kLogError, "wavformatParser::read_riff_chunk: no 'RIFF' ID not wave chunk");
    return PARSER_ErrorStreamCorrupt;
  }
  const uint64_t declaredSize = uint64_t{in.le32()} + kWaveChunks.headerSize();
  if (!in.accept("WAVE")) {
    SARN_LOG(kLogError, "wavformatParser::read_riff_chunk: no 'WAVE'tag,not wave chunk");
    return PARSER_ErrorStreamCorrupt;
  }
  if (m_clip.hasKnownSize()) return m_clip.size();
  SARN_LOG(kLogMedium, "wavformatParser::parse_file_header: FileSize=%llu", declaredSize);
  return declaredSize;
}

// Writers that stream leave the size at 0 or at 0xFFFFFFFF, and a recorder that stopped leaves one past the end.
// In a clip whose size is known, such data runs to its end.
std::optional<uint64_t> wavformatParser::sizeOfData(const Chunk& data, uint64_t clipSize) const {
  const bool unsure = data.size == 0 || data.size == UINT32_MAX || data.end() > clipSize;
  if (unsure && m_clip.hasKnownSize()) return clipSize - std::min(data.dataOffset, clipSize);
  if (data.size >= clipSize) return std::nullopt;
  return data.size;
}

Result<Chunk> wavformatParser::findDataChunk(uint64_t clipSize) {
  ChunkWalker chunks(m_clip, kWaveChunks, kRiffHeaderSize, clipSize);
  while (true) {
    const auto chunk = chunks.next();
    if (!chunk) {
      SARN_LOG(kLogError, "wavformatParser::parse_file_header: could not read WAV_CHUNK_HEADER_SIZE");
      return headerError(chunk.error());
    }
    if (chunk->id == fourCC("data")) return chunk;
    if (chunk->end() > UINT32_MAX) return PARSER_ErrorStreamCorrupt;
    if (hasPrefix(*chunk, fourCC("fmt "))) {
      const PARSER_ERRORTYPE error = read_fmt_chunk(*chunk, clipSize);
      if (error != PARSER_ErrorNone) {
        SARN_LOG(kLogError, "wavformatParser::parse_file_header: unable to get format for fmt");
      }
      SARN_TRY(error);
    } else if (chunk->id != fourCC("fact") && !hasPrefix(*chunk, fourCC("PAD "))) {
      SARN_LOG(kLogMedium, "wavformatParser::unknown list_size %llu", chunk->size);
    }
  }
}

PARSER_ERRORTYPE wavformatParser::read_fmt_chunk(const Chunk& chunk, uint64_t clipSize) {
  if (chunk.size < kLeastFormatSize) {
    SARN_LOG(kLogError, "wavformatParser::parse_file_header: fmt_size = %llu", chunk.size);
    return PARSER_ErrorStreamCorrupt;
  }
  if (chunk.size > clipSize) {
    SARN_LOG(kLogError, " fmt_size %llu > m_nFileSize %llu", chunk.size, clipSize);
    return PARSER_ErrorStreamCorrupt;
  }
  const ClipBytes payload = m_clip.view(chunk.dataOffset, std::min(chunk.size, kExtensibleFormatSize));
  if (!payload) {
    SARN_LOG(kLogError, "wavformatParser::read_fmt_chunk:could not read fmt size worth of data");
    return headerError(payload.error());
  }
  const auto stored = parseWaveFormat(payload.bytes);
  if (!stored || !isUsable(*stored)) return PARSER_ErrorStreamCorrupt;
  m_format = describe(*stored);
  const bool decodable = m_format.tag != kWaveImaAdpcm || isImaBlockLayout(m_format.blockAlign, m_format.channels);
  if (!decodable && m_format.blockAlign < 4U * m_format.channels) {
    SARN_LOG(kLogError, "nBlockSize < %u when #Channels ==%u", 4U * m_format.channels, m_format.channels);
  }
  return decodable ? PARSER_ErrorNone : PARSER_ErrorStreamCorrupt;
}

}  // namespace sarn
