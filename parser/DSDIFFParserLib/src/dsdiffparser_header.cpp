// The chunks of a DSDIFF clip (Direct Stream Digital Interchange File Format 1.5).
#include "dsdiffparser.h"
#include "log.h"

namespace sarn {
namespace {

constexpr ChunkLayout kDsdiffChunks{.bigEndian = true, .sizeBytes = 8};
constexpr uint32_t kIdSize = 4;
constexpr uint32_t kNewestVersion = 0x01050000;
constexpr uint32_t kFramesPerSecond = 75;
constexpr uint32_t kFramesPerBuffer = 10;

PARSER_ERRORTYPE corruptUnless(bool sound) { return sound ? PARSER_ErrorNone : PARSER_ErrorFileCorrupt; }

}  // namespace

PARSER_ERRORTYPE CDSDIffParser::parseHeader() {
  m_sound = {};
  m_tags = {};
  SARN_TRY(parseFormChunk());
  const PARSER_ERRORTYPE error = parseChunks();
  if (error != PARSER_ErrorNone || m_sound.size == 0 || m_sound.frameSize == 0) {
    SARN_LOG(kLogError, "DSDIFF metadata parsing unsuccessful");
    return isTransient(error) ? error : PARSER_ErrorFileCorrupt;
  }
  SARN_LOG(kLogMedium, "DSDIFF metadata parsed succesfully");
  m_track.codec = kCodecDSD;
  m_track.bitsPerSample = 1;
  m_track.claimedBufferSize = saturatingMul(m_sound.frameSize, uint64_t{kFramesPerBuffer});  // by the channels
  // A recorder that stopped, or a download that broke off, leaves the sound claiming more than the clip holds.
  if (m_clip.hasKnownSize()) m_sound.size = std::min(m_sound.size, saturatingSub(m_clip.size(), m_sound.start));
  m_track.duration = rescale(m_sound.size / m_sound.frameSize, kMicrosecondsPerSecond, kFramesPerSecond);
  // A buffer that is short of a frame gets as many bytes of every channel as fit.
  m_cursor = {.offset = m_sound.start, .end = m_sound.start + m_sound.size, .frameSize = m_track.channels};
  return PARSER_ErrorNone;
}

// The first `width` bytes of a chunk's data, big-endian.
Result<uint32_t> CDSDIffParser::readLeadingField(const Chunk& chunk, uint32_t width) {
  if (chunk.size < width) return PARSER_ErrorFileCorrupt;
  const ClipBytes field = m_clip.view(chunk.dataOffset, width);
  SARN_TRY(field);
  return static_cast<uint32_t>(ByteReader(field.bytes).be(width));
}

PARSER_ERRORTYPE CDSDIffParser::parseFormChunk() {
  const auto form = readChunkHeader(m_clip, kDsdiffChunks, 0);
  if (isTransient(form.error())) return form.error();
  if (!form || form->id != fourCC("FRM8") || form->size == 0) {
    SARN_LOG(kLogError, "Missing 'FRM8' chunk!!");
    return PARSER_ErrorUnsupported;
  }
  const auto type = readLeadingField(*form, kIdSize);
  if (!type) SARN_LOG(kLogError, "ParseDSFIFF:Read Failure!!");
  SARN_TRY(type);
  if (*type != fourCC("DSD ")) {
    SARN_LOG(kLogError, "Unsupported formtype!!");
    return PARSER_ErrorUnsupported;
  }
  m_fileEnd = std::min<uint64_t>(form->end(), INT64_MAX);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE CDSDIffParser::parseChunks() {
  ChunkWalker chunks(m_clip, kDsdiffChunks, kDsdiffChunks.headerSize() + kIdSize, m_fileEnd);
  while (true) {
    const auto chunk = chunks.next();
    if (chunk.error() == PARSER_ErrorEndOfFile || (chunk && chunk->end() > m_fileEnd)) return PARSER_ErrorNone;
    if (m_sound.frameSize != 0 && isBeyondTheData(chunk.error())) return PARSER_ErrorNone;
    if (!chunk) SARN_LOG(kLogError, "ReadChunkHeader: Read Failure!!");
    SARN_TRY(chunk);
    if (const PARSER_ERRORTYPE error = parseChunk(*chunk); error != PARSER_ErrorNone) {
      SARN_LOG(kLogError, "Chunck Parsing failed CkType=%x ckSize= %llu start_offset= %llu", chunk->id, chunk->size,
               chunk->offset);
      return error;
    }
  }
}

PARSER_ERRORTYPE CDSDIffParser::parseChunk(const Chunk& chunk) {
  switch (chunk.id) {
    case fourCC("FVER"): return ParseFVERChunk(chunk);
    case fourCC("PROP"): return parsePropertyChunk(chunk);
    case fourCC("ID3 "): return ParseID3Chunk(chunk);
    case fourCC("DSD "): takeSoundChunk(chunk); return PARSER_ErrorNone;
    case fourCC("DIIN"): {
      SARN_LOG(kLogMedium, "CkType='DIIN' ckSize= %llu start_offset= %llu", chunk.size, chunk.offset);
      const PARSER_ERRORTYPE error =
          parseChildren(chunk.dataOffset, chunk.end(), &CDSDIffParser::parseEditedMasterItem);
      if (error != PARSER_ErrorNone) {
        SARN_LOG(kLogError, "ParseDIINChunk Parsing failed CkType=%x ckSize= %llu start_offset= %llu", chunk.id,
                 chunk.size, chunk.offset);
      }
      return error;
    }
    default:
      SARN_LOG(kLogMedium, "CkType=%x ckSize= %llu start_offset= %llu", chunk.id, chunk.size, chunk.offset);
      return PARSER_ErrorNone;
  }
}

PARSER_ERRORTYPE CDSDIffParser::parseChildren(uint64_t begin, uint64_t end, ChunkParser parseChild) {
  ChunkWalker children(m_clip, kDsdiffChunks, begin, end);
  while (true) {
    const auto child = children.next();
    if (child.error() == PARSER_ErrorEndOfFile) return PARSER_ErrorNone;
    SARN_TRY(child);
    SARN_TRY(child->end() <= end ? (this->*parseChild)(*child) : PARSER_ErrorFileCorrupt);
  }
}

PARSER_ERRORTYPE CDSDIffParser::ParseFVERChunk(const Chunk& chunk) {
  const auto version = readLeadingField(chunk, 4);
  SARN_TRY(version);
  SARN_LOG(kLogMedium, "ParseFVERChunk: CkType=FVER ckSize=%llu Offset=%llu", chunk.size, chunk.offset);
  return corruptUnless(*version <= kNewestVersion);
}

PARSER_ERRORTYPE CDSDIffParser::parsePropertyChunk(const Chunk& chunk) {
  const auto type = readLeadingField(chunk, kIdSize);
  SARN_TRY(type);
  if (*type != fourCC("SND ")) {
    SARN_LOG(kLogError, "Prop type in not 'SND '!!");
    return PARSER_ErrorFileCorrupt;
  }
  SARN_LOG(kLogMedium, "CkType=PROP ckSize= %llu Offset= %llu", chunk.size, chunk.offset);
  const PARSER_ERRORTYPE error = parseChildren(chunk.dataOffset + kIdSize, chunk.end(), &CDSDIffParser::parseProperty);
  if (error != PARSER_ErrorNone) {
    SARN_LOG(kLogError, "Property Chunck Parsing failed CkType=%x ckSize= %llu start_offset= %llu", chunk.id,
             chunk.size, chunk.offset);
  }
  return error;
}

PARSER_ERRORTYPE CDSDIffParser::parseProperty(const Chunk& chunk) {
  switch (chunk.id) {
    case fourCC("FS  "): {
      const auto rate = readLeadingField(chunk, 4);
      SARN_TRY(rate);
      SARN_LOG(kLogMedium, "CkType='FS ' ckSize= %llu Offset= %llu sample_rate %u", chunk.size, chunk.offset, *rate);
      m_track.sampleRate = *rate;
      return corruptUnless(*rate != 0);
    }
    case fourCC("CHNL"): {
      const auto channels = readLeadingField(chunk, 2);
      SARN_TRY(channels);
      SARN_LOG(kLogMedium, "CkType='CHNL ' ckSize= %llu Offset= %llu channels %u", chunk.size, chunk.offset, *channels);
      m_track.channels = *channels;
      return corruptUnless(*channels != 0);
    }
    case fourCC("CMPR"): {
      const auto compression = readLeadingField(chunk, kIdSize);
      SARN_TRY(compression);
      SARN_LOG(kLogMedium, "CkType='CMPR ' ckSize= %llu Offset= %llu CMPR_TYPE %u", chunk.size, chunk.offset,
               *compression);
      return corruptUnless(*compression == fourCC("DSD "));
    }
    case fourCC("ID3 "): return ParseID3Chunk(chunk);
    case fourCC("ABSS"):
    case fourCC("LSCO"):
      SARN_LOG(kLogMedium, "CkType='%s ' ckSize= %llu Offset= %llu Skip this chunk",
               chunk.id == fourCC("ABSS") ? "ABSS" : "LSCO", chunk.size, chunk.offset);
      return PARSER_ErrorNone;
    default: return PARSER_ErrorNone;
  }
}

PARSER_ERRORTYPE CDSDIffParser::parseEditedMasterItem(const Chunk& chunk) {
  constexpr uint32_t kCountSize = 4;
  if (chunk.id != fourCC("DIAR") && chunk.id != fourCC("DITI")) return PARSER_ErrorNone;
  const auto count = readLeadingField(chunk, kCountSize);
  SARN_TRY(count);
  if (*count > chunk.size - kCountSize) return PARSER_ErrorFileCorrupt;
  const FileSourceMetaDataType type = chunk.id == fourCC("DIAR") ? FILE_SOURCE_MD_ARTIST : FILE_SOURCE_MD_TITLE;
  return m_tags.addText(type, m_clip, chunk.dataOffset + kCountSize, *count);
}

PARSER_ERRORTYPE CDSDIffParser::ParseID3Chunk(const Chunk& chunk) {
  SARN_LOG(kLogMedium, "CkType='ID3 ' ckSize= %llu start_offset= %llu", chunk.size, chunk.offset);
  return m_tags.ParseID3Chunk(m_clip, chunk);
}

void CDSDIffParser::takeSoundChunk(const Chunk& chunk) {
  SARN_LOG(kLogMedium, "CkType=DSD ckSize= %llu start_offset= %llu", chunk.size, chunk.offset);
  const uint64_t frameSize = uint64_t{m_track.channels} * (m_track.sampleRate / 8) / kFramesPerSecond;
  // At a rate that is no multiple of 600 Hz, a frame could otherwise end between two channels.
  m_sound = {.start = chunk.dataOffset, .size = chunk.size, .frameSize = roundDown(frameSize, m_track.channels)};
}

}  // namespace sarn
