// The chunks of an AIFF clip (Audio Interchange File Format 1.3).
#include <cmath>

#include "aiffparser.h"
#include "log.h"

namespace sarn {
namespace {

// The id "FORM", a 32-bit size and the form type, four bytes each.
constexpr uint64_t kFormHeaderSize = 12;
constexpr uint64_t kChunkHeaderSize = 8;
// The largest even number that a signed 32-bit size can hold.
constexpr uint64_t kLargestChunk = 0x7FFFFFFE;
constexpr uint32_t kLeastBufferSize = 8192;
// The client's buffer holds at least 20 ms.
constexpr uint32_t kBuffersPerSecond = 50;

struct TextChunk {
  uint32_t id;
  FileSourceMetaDataType type;
};

constexpr auto kTextChunks = std::to_array<TextChunk>({
    {fourCC("NAME"), FILE_SOURCE_MD_TITLE},
    {fourCC("ANNO"), FILE_SOURCE_MD_DESCRIPTION},
    {fourCC("(c) "), FILE_SOURCE_MD_COPYRIGHT},
    {fourCC("AUTH"), FILE_SOURCE_MD_ARTIST},
});

// An 80-bit extended float, with single precision. A rate that is no positive 31-bit number gives 0.
uint32_t readSampleRate(ByteReader& in) {
  // The 64-bit mantissa is read as two words with its top bit worth 1, so the high word scales by
  // 2^(e - 16383 - 31) and the low word by 32 powers less. 44100 is stored as 400E AC44 0000 and
  // four zero bytes: 16398 - 16414 = -16, and 0xAC440000 / 65536 = 44100.
  constexpr int kBiasOfHighWord = 16383 + 31;
  const uint16_t signAndExponent = in.be16();
  const int exponent = (signAndExponent & 0x7FFF) - kBiasOfHighWord;
  // The two words are read in statements of their own because the operands of one sum could be
  // evaluated in either order, which would swap them.
  const float high = std::ldexp(static_cast<float>(in.be32()), exponent);
  const float low = std::ldexp(static_cast<float>(in.be32()), exponent - 32);
  const auto rate = saturate<uint32_t>(high + low);
  // The sign is tested apart since the exponent's mask has dropped it; without this a negative
  // rate would pass as a positive one.
  return signAndExponent >> 15 == 0 && rate <= INT32_MAX ? rate : 0;
}

}  // namespace

// Sound and tags are emptied first, so that a repeated call does not mix in what an earlier one
// gathered. ParseFORMChunk has to precede parseChunks, because it sets m_cutShort, by which
// ParseSoundChunk judges a sound that ends past the clip.
PARSER_ERRORTYPE CAiffParser::parseHeader() {
  m_sound = {};
  m_tags = {};
  if (const PARSER_ERRORTYPE error = ParseFORMChunk(); error != PARSER_ErrorNone) {
    SARN_LOG(kLogError, "Valid FORM chunk is not found exiting with error %x", error);
    return error;
  }
  SARN_TRY(parseChunks());
  // From here on the values derive from the format and the sound's bounds, so they can be set only
  // after the walk over the chunks.
  m_track.duration = timeOfBytes(m_sound.chunkSize);
  m_track.maxBufferSize = kLeastBufferSize;
  // The bytes of 20 ms: 176400 bytes a second give 3528.
  m_track.claimedBufferSize = bytesPerSecond() / kBuffersPerSecond;  // by the header's rate
  m_cursor = {.offset = m_sound.start, .end = m_sound.end, .frameSize = frameSize()};
  return PARSER_ErrorNone;
}

// Reads the first 12 bytes and leaves the walk to parseChunks. A bad size is refused before the
// form type is looked at.
PARSER_ERRORTYPE CAiffParser::ParseFORMChunk() {
  const ClipBytes header = m_clip.view(0, kFormHeaderSize);
  if (!header) SARN_LOG(kLogFatal, "ParseFORMChunk: Failed to read FORM chunk data");
  SARN_TRY(header);
  ByteReader in(header.bytes);
  if (!in.accept("FORM")) {
    SARN_LOG(kLogFatal, "ParseAIFFChunk: no 'FORM' chunk is not found");
    return PARSER_ErrorFileCorrupt;
  }
  const uint32_t size = in.be32();
  // A clip whose size is unknown is accepted only while streaming.
  if ((!m_clip.hasKnownSize() && !m_clip.isStreaming()) || size == 0 || size > kLargestChunk) {
    SARN_LOG(kLogFatal, "Wrong FORM chunk size %d filesize %llu", size, m_clip.size());
    return PARSER_ErrorStreamCorrupt;
  }
  // The FORM size leaves out its own id and size field, hence the 8 bytes more: a size of 1000
  // describes a clip of 1008 bytes, and one of 900 bytes is cut short. The sum is 64 bits wide and
  // cannot wrap.
  m_cutShort = m_clip.hasKnownSize() && kChunkHeaderSize + size > m_clip.size();
  // Both types are tried on the same four bytes, so a refused accept must not move the reader.
  if (in.accept("AIFF")) {
    SARN_LOG(kLogMedium, "ParseFORMChunk: 'AIFF' tag is found");
    return PARSER_ErrorNone;
  }
  if (in.accept("AIFC")) {
    SARN_LOG(kLogError, "ParseFORMChunk: 'AIFC' tag is found");
    return PARSER_ErrorUnsupported;
  }
  SARN_LOG(kLogError, "ParseFORMChunk:  no compatible tag is found");
  return PARSER_ErrorStreamCorrupt;
}

// Taggers append chunks without mending the FORM size, so the walk runs to the clip's end. Once the format and the
// sound are known, what follows cannot spoil them: a tag larger than its chunk, a text that runs past the end or a
// chunk without its pad byte ends the walk.
PARSER_ERRORTYPE CAiffParser::parseChunks() {
  // The walker keeps its own position. The offset below only bounds the loop and serves the log,
  // and must advance in step with it.
  ChunkWalker chunks(m_clip, kIffChunks, kFormHeaderSize);
  for (uint64_t offset = kFormHeaderSize; offset < m_clip.size();) {
    // Judged anew for each chunk, as COMM and SSND may come in either order. Until both have been
    // read, an error from any chunk fails the parse.
    const bool playable = m_track.codec != kCodecNone && m_sound.end != 0;
    if (offset >= UINT32_MAX) {
      SARN_LOG(kLogError, "File offset is wrong %llu", offset);
      return playable ? PARSER_ErrorNone : PARSER_ErrorDefault;
    }
    const auto chunk = chunks.next();
    if (playable && isBeyondTheData(chunk.error())) break;
    if (!chunk) SARN_LOG(kLogError, "ReadChunkHeader: Read Failure!!");
    if (const PARSER_ERRORTYPE error = chunk ? parseChunk(*chunk) : chunk.error(); error != PARSER_ErrorNone) {
      SARN_LOG(kLogError, "failed to read chunk at offset %llu with Error %d", offset, error);
      // A transient error is returned even for a playable clip; ending the walk here would drop
      // the tags that have yet to be read.
      if (playable && !isTransient(error)) break;
      return error;
    }
    // A chunk of odd size is followed by a pad byte that its size does not count: data of 5 bytes
    // from 20 ends at 25, and the next chunk begins at 26.
    offset = chunk->end() + chunk->size % 2;
  }
  return PARSER_ErrorNone;
}

// Sends a chunk to its reader by id. An unknown id is logged and counts as success, so the walk
// goes on past it.
PARSER_ERRORTYPE CAiffParser::parseChunk(const Chunk& chunk) {
  if (chunk.size > kLargestChunk) return PARSER_ErrorStreamCorrupt;
  if (chunk.id == fourCC("COMM")) return ParseCommonChunk(chunk);
  if (chunk.id == fourCC("SSND")) return ParseSoundChunk(chunk);
  if (chunk.id == fourCC("ID3 ")) return m_tags.ParseID3Chunk(m_clip, chunk);
  if (const auto* text = std::ranges::find(kTextChunks, chunk.id, &TextChunk::id); text != kTextChunks.end()) {
    return m_tags.addText(text->type, m_clip, chunk.dataOffset, chunk.size);
  }
  SARN_LOG(kLogMedium, "CkType=%x ckSize= %llu start_offset= %llu", chunk.id, chunk.size, chunk.offset);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE CAiffParser::ParseCommonChunk(const Chunk& chunk) {
  // Channels (2 bytes), frame count (4), bits per sample (2) and the 80-bit rate (10). A longer
  // chunk is accepted, and its remainder is not read.
  constexpr uint64_t kCommonSize = 18;
  constexpr uint32_t kMostBitsPerSample = 32;
  if (chunk.size < kCommonSize) {
    SARN_LOG(kLogError, "ParseCommonChunk: common Chunk size %llu not enough data", chunk.size);
    return PARSER_ErrorStreamCorrupt;
  }
  const ClipBytes body = m_clip.view(chunk.dataOffset, kCommonSize);
  SARN_TRY(body);
  ByteReader in(body.bytes);
  // Only the low byte counts: 0x0102 gives 2 channels, while 0x0100 gives 0 and is refused below.
  m_track.channels = in.be16() & 0xFF;
  // The frame count is passed over; the duration comes from the size of the sound.
  in.skip(4);
  m_track.bitsPerSample = in.be16() & 0xFF;
  m_track.sampleRate = readSampleRate(in);

  if (m_track.channels == 0) {
    SARN_LOG(kLogError, "ParseCommonChunk: The channel count dat corrupted %u", m_track.channels);
    return PARSER_ErrorStreamCorrupt;
  }
  if (m_track.bitsPerSample == 0 || m_track.bitsPerSample > kMostBitsPerSample) {
    SARN_LOG(kLogError, "ParseCommonChunk: BitsPerSample %u not as per specs", m_track.bitsPerSample);
    return PARSER_ErrorUnsupported;
  }
  if (m_track.sampleRate == 0) {
    SARN_LOG(kLogError, "ParseCommonChunk: SampleRate %u is corrupted", m_track.sampleRate);
    return PARSER_ErrorStreamCorrupt;
  }
  // Set last, because parseChunks takes a codec as the sign that the format is known. A refused
  // chunk returns before this.
  m_track.codec = kCodecPCMBigEndian;
  return PARSER_ErrorNone;
}

// Records where the samples lie without reading them. m_sound is assigned only when all checks
// pass, so a nonzero end tells parseChunks that a sound was found.
PARSER_ERRORTYPE CAiffParser::ParseSoundChunk(const Chunk& chunk) {
  constexpr uint64_t kSoundHeaderSize = 8;
  const ClipBytes header = m_clip.view(chunk.dataOffset, kSoundHeaderSize);
  if (!header) SARN_LOG(kLogError, "ParseSoundChunk: read failed at chunk header %llu", chunk.offset);
  SARN_TRY(header);
  ByteReader in(header.bytes);
  const uint32_t gap = in.be32();
  const uint32_t blockSize = in.be32();
  if (gap == UINT32_MAX) {
    SARN_LOG(kLogError, "ParseSoundChunk: wrong sound chunk start offset %u", gap);
  } else if (blockSize == UINT32_MAX) {
    SARN_LOG(kLogError, "ParseSoundChunk: wrong Block size %u", blockSize);
  } else if (chunk.end() > m_clip.size() && !m_cutShort) {
    SARN_LOG(kLogError, "ParseSoundChunk: Sound chunk end %llu is greater than                     filesize %llu",
             chunk.end(), m_clip.size());
  } else {
    // In a truncated clip the sound ends with the clip. With data at 54, a chunk size of 1008, no
    // gap and a clip of 900 bytes, the sound runs from 62 to 900 instead of to 1062.
    const uint64_t end = std::min(chunk.end(), m_clip.size());
    m_sound = {.start = chunk.dataOffset + kSoundHeaderSize + gap, .end = end, .chunkSize = end - chunk.dataOffset};
    return PARSER_ErrorNone;
  }
  return PARSER_ErrorStreamCorrupt;
}

}  // namespace sarn
