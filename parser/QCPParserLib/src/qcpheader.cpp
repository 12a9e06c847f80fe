/*
 * Parses the chunks in front of a QCP clip's packets into a QcpHeader. parse_file_header runs a
 * table of stages over one reader, whose offset moves on only when the chunk found there has the
 * wanted id, so the order of the table is the order demanded of the clip. The riff, fmt and data
 * stages must find their chunks, while vrat, labl and offs may be absent. The first stage to fail
 * is logged and its error ends the parse.
 */
#include "qcpheader.h"

#include <algorithm>

#include "chunkwalker.h"
#include "log.h"

namespace sarn {
namespace {

// A GUID behind its first field, as it is stored.
using GuidTail = std::array<uint8_t, 12>;
constexpr GuidTail kQcelpTail = {0x15, 0xB1, 0xD0, 0x11, 0xBA, 0x91, 0x00, 0x80, 0x5F, 0xB4, 0xB9, 0x7E};
constexpr GuidTail kEvrcTail = {0x76, 0x90, 0xB5, 0x46, 0x91, 0xEF, 0x73, 0x6A, 0x51, 0x00, 0xCE, 0xB4};
constexpr uint32_t kEvrcData1 = 0xE689D48D;

// Behind the first, each field may be that of either codec.
bool readCodecGuid(ByteReader& in, bool& evrc) {
  const uint32_t data1 = in.le32();
  evrc = data1 == kEvrcData1;
  bool known = evrc || data1 == 0x5E7F6D41 || data1 == 0x5E7F6D42;
  ByteReader qcelpFields(kQcelpTail);
  ByteReader evrcFields(kEvrcTail);
  // The widths add up to the 12 bytes of a tail, and the loop runs on after a mismatch, so all
  // three readers stay in step and the input ends up behind the GUID either way.
  for (const size_t width : {2, 2, 1, 1, 1, 1, 1, 1, 1, 1}) {
    const std::array allowed = {qcelpFields.le(width), evrcFields.le(width)};
    if (std::ranges::count(allowed, in.le(width)) == 0) known = false;
  }
  return known;
}

// Takes the chunks in the one order that the format allows.
class HeaderReader {
 public:
  HeaderReader(ClipReader& clip, QcpHeader& header) : m_clip(clip), m_header(header) {}

  PARSER_ERRORTYPE read_riff_chunk();
  PARSER_ERRORTYPE read_fmt_chunk();
  PARSER_ERRORTYPE read_vrat_chunk();
  // An absent chunk is no error here, because take() then succeeds with an empty optional.
  PARSER_ERRORTYPE read_labl_chunk() { return take(fourCC("labl")).error(); }
  PARSER_ERRORTYPE read_offs_chunk() { return take(fourCC("offs")).error(); }
  PARSER_ERRORTYPE read_data_chunk();

 private:
  /// Passes over the next chunk if it has this id.
  Result<std::optional<Chunk>> take(uint32_t id);

  ClipReader& m_clip;
  QcpHeader& m_header;
  // Behind the RIFF id, the size and the form type; read_riff_chunk also uses it as the number of
  // bytes to view.
  uint64_t m_offset = 12;
};

Result<std::optional<Chunk>> HeaderReader::take(uint32_t id) {
  const Result<Chunk> chunk = readChunkHeader(m_clip, kRiffChunks, m_offset);
  SARN_TRY(chunk);
  // The offset stays put, so the next stage looks at this same chunk.
  if (chunk->id != id) return std::optional<Chunk>();
  // A data chunk may claim more than the clip holds, since read_data_chunk cuts it to the clip's
  // size; any other chunk that overruns is corrupt.
  if (id != fourCC("data") && chunk->end() > m_clip.size()) return PARSER_ErrorFileCorrupt;
  m_offset = chunk->end();
  return std::optional(*chunk);
}

PARSER_ERRORTYPE HeaderReader::read_riff_chunk() {
  const ClipBytes riff = m_clip.view(0, m_offset);
  if (!riff) {
    SARN_LOG(kLogFatal, "qcpformatparser::read_riff_chunk:could not read from File!");
    return riff.error();
  }
  if (!matchesAt(riff.bytes, 0, "RIFF")) {
    SARN_LOG(kLogFatal, "qcpformatparser::read_riff_chunk: no 'RIFF' ID not wave chunk");
    return PARSER_ErrorStreamCorrupt;
  }
  if (!matchesAt(riff.bytes, 8, "QLCM")) {
    SARN_LOG(kLogFatal, "qcpformatparser::read_riff_chunk: no 'QLCM'tag,not qcp chunk");
    return PARSER_ErrorStreamCorrupt;
  }
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE HeaderReader::read_fmt_chunk() {
  // 2 bytes of version, 16 of GUID, 2 of codec version, 80 of name, 8 for four 16-bit fields, 6
  // skipped and 16 for eight rate map pairs make 130. A longer chunk is accepted and its rest
  // ignored.
  constexpr size_t kFieldsSize = 130;
  constexpr size_t kCodecNameSize = 80;
  constexpr uint16_t kVersion = 0x0100;
  const auto taken = take(fourCC("fmt "));
  SARN_TRY(taken);
  const std::optional<Chunk>& chunk = *taken;
  if (!chunk) {
    SARN_LOG(kLogFatal, "qcpformatparser::read_fmt_chunk: no 'fmt ' ID");
    return PARSER_ErrorStreamCorrupt;
  }
  if (chunk->size < kFieldsSize || !m_clip.hasKnownSize()) return PARSER_ErrorFileCorrupt;
  const ClipBytes body = m_clip.view(chunk->dataOffset, kFieldsSize);
  if (!body) {
    SARN_LOG(kLogFatal, "qcpformatparser::read_fmt_chunk: could not read from File!");
    return body.error();
  }

  ByteReader in(body.bytes);
  // The version is read big-endian, so the bytes 1 and 0 match 0x0100; the fields behind it are
  // little-endian.
  if (in.be16() != kVersion || !readCodecGuid(in, m_header.evrc)) {
    SARN_LOG(kLogFatal, "qcpformatparser::read_fmt_chunk: This is Not a Valid QCP File");
    return PARSER_ErrorInvalidFrame;
  }
  m_header.codecVersion = in.le16();
  in.skip(kCodecNameSize);
  m_header.averageBitRate = in.le16();
  m_header.packetSize = in.le16();
  in.skip(2);  // block size
  m_header.sampleRate = in.le16();
  in.skip(6);  // sample size and number of rates
  // All eight pairs are taken, whatever number of rates the chunk states. The stored size leaves
  // out the octet itself, so the pair 34 and 4 puts 35 under octet 4. A later pair for the same
  // octet replaces the earlier one.
  while (!in.atEnd()) {
    const uint8_t rateSize = in.u8();
    m_header.sizeByRateOctet[in.u8()] = static_cast<uint16_t>(rateSize + 1);
  }
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE HeaderReader::read_vrat_chunk() {
  const auto taken = take(fourCC("vrat"));
  SARN_TRY(taken);
  const std::optional<Chunk>& chunk = *taken;
  // Without this chunk the rate flag keeps its 0, so the clip counts as one of fixed rate.
  if (!chunk) {
    SARN_LOG(kLogHigh, "NO VRAT chunk detected...");
    return PARSER_ErrorNone;
  }
  const ClipBytes body = m_clip.view(chunk->dataOffset, 8);
  if (!body) {
    SARN_LOG(kLogFatal, "qcpformatparser::read_vrat_chunk: could not read from the file!");
    return body.error();
  }
  ByteReader in(body.bytes);
  m_header.varRateFlag = in.le32();
  m_header.sizeInPackets = in.le32();
  if (m_header.varRateFlag > QcpHeader::kUnsizedRate) {
    SARN_LOG(kLogFatal, "qcpformatparser::read_vrat_chunk: Var_Rate_Flag is not defined !");
    return PARSER_ErrorStreamCorrupt;
  }
  if (m_header.varRateFlag != QcpHeader::kUnsizedRate) {
    SARN_LOG(kLogHigh, "qcpformatparser::read_vrat_chunk: It is a %s Rate File!",
             m_header.isFixedRate() ? "Fixed" : "Variable");
  }
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE HeaderReader::read_data_chunk() {
  const auto taken = take(fourCC("data"));
  SARN_TRY(taken);
  const std::optional<Chunk>& chunk = *taken;
  if (!chunk) {
    SARN_LOG(kLogFatal, "qcpformatparser::read_data_chunk: no 'data' chunk");
    return PARSER_ErrorInvalidFrame;
  }
  m_header.dataStart = chunk->dataOffset;
  m_header.dataEnd = std::min(chunk->end(), m_clip.size());
  // Only a fixed rate lets the count be worked out from the length, and the test for 0 guards the
  // division. With packets of 35 bytes, 3510 bytes of data give 100 packets, and the 10 bytes left
  // over are not counted.
  if (m_header.sizeInPackets == 0 && m_header.isFixedRate() && m_header.packetSize != 0) {
    const auto length = static_cast<uint32_t>(m_header.dataEnd - m_header.dataStart);
    m_header.sizeInPackets = length / m_header.packetSize;
    SARN_LOG(kLogHigh,
             "parse_file_header:Calculated size_in_packet %u using data chunk length %u    and Packet_size %d",
             m_header.sizeInPackets, length, m_header.packetSize);
  }
  return PARSER_ErrorNone;
}

// One step of the parse, with the words that logFailure puts into its messages.
struct Stage {
  PARSER_ERRORTYPE (HeaderReader::*read)();
  const char* chunk;
  const char* failure;
  bool formatKnown = true;  // when the stage begins
};

// The "cnfg" and "text" chunks behind the packets hold nothing of use, and are not looked for.
constexpr auto kStages = std::to_array<Stage>({
    {&HeaderReader::read_riff_chunk, "riff", "not a qcp-riff chunk", false},
    {&HeaderReader::read_fmt_chunk, "fmt", "unable to get fmt chunk info properly", false},
    {&HeaderReader::read_vrat_chunk, "vrat", "unable to get vrat chunk properly", false},
    {&HeaderReader::read_labl_chunk, "labl", "unable to get [labl] chunk "},
    {&HeaderReader::read_offs_chunk, "offs", "unable to get [offs] chunk "},
    {&HeaderReader::read_data_chunk, "data", "unable to find data chunk properly"},
});

void logFailure(const Stage& stage, PARSER_ERRORTYPE error) {
  if (error == PARSER_ErrorReadFail || isBeyondTheData(error)) {
    SARN_LOG(kLogFatal, "qcpformatparser::read_%s_chunk : file read failed", stage.chunk);
  }
  SARN_LOG(kLogFatal, "qcpformatparser::parse_file_header: %s", stage.failure);
  SARN_LOG(kLogFatal, "Corrupt Header type QCP_PARSE_ERROR");
  if (!stage.formatKnown) SARN_LOG(kLogFatal, "qcpformatparser::get_seek_function_defined: Bad state, format not set!");
}

}  // namespace

PARSER_ERRORTYPE parse_file_header(ClipReader& clip, QcpHeader& header) {
  // Clears what an earlier parse left, above all rate map entries, which the fmt stage overwrites
  // only for the octets that the clip names.
  header = {};
  HeaderReader reader(clip, header);
  for (const Stage& stage : kStages) {
    const PARSER_ERRORTYPE error = (reader.*stage.read)();
    if (error == PARSER_ErrorNone) continue;
    logFailure(stage, error);
    return error;
  }
  return PARSER_ErrorNone;
}

}  // namespace sarn
