// The metadata blocks.
#include "flacparser.h"

#include <algorithm>
#include <array>

#include "codecrecords.h"
#include "log.h"

namespace sarn {
namespace {

// A block's size field has 24 bits and can claim almost 16 MB. This limit bounds what readBlock
// views for STREAMINFO, and parseStreamInfo rejects a block that claims more.
constexpr uint32_t kLargestStreamInfoSize = 65535;
constexpr size_t kHeaderSize = flac_meta_block_t::kHeaderSize;

// An empty block has nothing to allocate, but still counts as the first of its kind.
PARSER_ERRORTYPE keepBlock(ClipReader& clip, uint64_t offset, uint32_t size, std::optional<TrackedBytes>& kept) {
  auto body = size != 0 ? clip.load(offset, size) : TrackedBytes();
  SARN_TRY(body);
  kept = std::move(*body);
  return PARSER_ErrorNone;
}

}  // namespace

flac_meta_block_t flac_meta_block_t::of(ByteSpan header) {
  // The first byte holds the last-block flag in its top bit and the type in the other seven; a
  // 24-bit big-endian size follows. The bytes 84 00 00 28 give last, type 4 and size 40.
  ByteReader in(header);
  const uint8_t first = in.u8();
  const flac_meta_block_t block{.size = in.be24(), .last = first >= 0x80, .type = static_cast<uint8_t>(first & 0x7F)};
  return block;
}

Result<uint64_t> FlacParser::StartParsing(ClipReader& clip, uint64_t offset) {
  const ClipBytes marker = clip.view(offset, kMarker.size());
  SARN_TRY(marker);
  if (textOf(marker.bytes) != kMarker) return PARSER_ErrorStreamCorrupt;
  offset += kMarker.size();

  // The step runs after the last block too, so the returned offset is the first byte behind the
  // metadata. A header at offset 4 with size 34 puts the next one at 42. Blocks of other kinds are
  // stepped over without loading their bodies.
  for (flac_meta_block_t block; !block.last; offset += kHeaderSize + block.size) {
    SARN_LOG(kLogLow, "Parse FLAC Metadata @ %llu", offset);
    const ClipBytes header = clip.view(offset, kHeaderSize);
    if (!header) SARN_LOG(kLogError, "FLAC Metadata Parsing Read Failed @ %llu", offset);
    SARN_TRY(header);
    block = flac_meta_block_t::of(header.bytes);
    SARN_LOG(kLogLow, "StartParsing metadata_block_type %d islastblock %d metadatasize %u", block.type, block.last,
             block.size);
    const PARSER_ERRORTYPE error = readBlock(clip, block, offset);
    if (error != PARSER_ErrorNone) SARN_LOG(kLogHigh, "FLAC:ParseMetaData failed @ %llu", offset);
    SARN_TRY(error);
  }
  SARN_TRY(finishMetadata());
  SARN_LOG(kLogHigh, "FLACPARSER_READY m_nCurrOffset %llu, metadata parsing completed", offset);
  return offset;
}

// Only the first block of each kind counts.
PARSER_ERRORTYPE FlacParser::readBlock(ClipReader& clip, const flac_meta_block_t& block, uint64_t offset) {
  const uint64_t body = offset + kHeaderSize;
  if (block.type == flac_meta_block_t::kStreamInfo && !hasStreamInfo()) {
    SARN_LOG(kLogMedium, "FLAC ParseMetaData: StreamInfo @ %llu", offset);
    // The view starts at the header, not at the body, because the codec data keeps both. Only the
    // view is capped: parseStreamInfo reads the full size from the header again and so still sees
    // an oversized claim.
    const ClipBytes whole = clip.view(offset, kHeaderSize + std::min(block.size, kLargestStreamInfoSize));
    SARN_TRY(whole);
    return parseStreamInfo(whole.bytes);
  }
  if (block.type == flac_meta_block_t::kVorbisComment && !m_commentBlock) {
    SARN_LOG(kLogLow, "FLAC:ParseMetaData Comment Block @ %llu", offset);
    SARN_TRY(keepBlock(clip, body, block.size, m_commentBlock));
    // A short block is only logged. It stays the kept comment block, and parsing goes on.
    if (block.size < VorbisComments::kLeastSize) {
      SARN_LOG(kLogError, "ParseCommentHeader invalid block size %u", block.size);
    }
    if (m_commentBlock) m_comments = VorbisComments(*m_commentBlock);
  } else if (block.type == flac_meta_block_t::kPicture && !m_pictureBlock) {
    SARN_LOG(kLogLow, "FLAC:ParseMetaData Picture Block @ offset %llu", offset);
    SARN_LOG(kLogMedium, "ParsePictureMetaBlock Offset %llu, pic Size %u FileSize %llu", body, block.size, clip.size());
    return keepBlock(clip, body, block.size, m_pictureBlock);
  }
  return PARSER_ErrorNone;
}

// Takes one metadata block per packet, without the stream marker. A packet too short for a header
// is ignored, and comments and pictures are not kept on this path.
PARSER_ERRORTYPE FlacParser::StartParsing(ByteSpan packet) {
  if (packet.size() < kHeaderSize) return PARSER_ErrorNone;
  const auto block = flac_meta_block_t::of(packet);
  if (block.type == flac_meta_block_t::kStreamInfo && !hasStreamInfo()) SARN_TRY(parseStreamInfo(packet));
  return block.last ? finishMetadata() : PARSER_ErrorNone;
}

PARSER_ERRORTYPE FlacParser::parseStreamInfo(ByteSpan block) {
  const uint32_t size = flac_meta_block_t::of(block).size;
  const ByteSpan body = ByteReader(block, kHeaderSize).bytes(size);
  const auto info = parseFlacStreamInfo(body);
  // All checks come before the first change of state, so a rejected block leaves neither codec
  // data nor m_info behind.
  if (body.size() < kFlacStreamInfoSize || size > kLargestStreamInfoSize || !info || info->samplingRate == 0) {
    return PARSER_ErrorStreamCorrupt;
  }
  // The packet may hold more than the block, so it is cut to header plus body. Appending comes
  // before m_info is set, since the append can fail for want of memory.
  SARN_TRY(UpdateCodecData(block.first(kHeaderSize + size)));
  m_info = *info;
  SARN_LOG(kLogMedium,
           "ParseStreamInfoMetaBlock nMinBlockSize %d nMaxBlockSize %d                  nMinFrameSize %u "
           "nMaxFrameSize %u",
           m_info.minBlockSize, m_info.maxBlockSize, m_info.minFrameSize, m_info.maxFrameSize);
  SARN_LOG(kLogMedium,
           "ParseStreamInfoMetaBlock SamplingRate %u #Channels %d                  Bits/Sample %d Total#Samples %llu "
           "m_nClipDuration %llu",
           m_info.samplingRate, m_info.numChannels, m_info.bitsPerSample, m_info.totalSamples, durationMs());
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE FlacParser::finishMetadata() {
  constexpr std::array<uint8_t, kHeaderSize> kEmptyLastBlock = {0xFF, 0, 0, 0};
  if (!hasStreamInfo()) return PARSER_ErrorStreamCorrupt;
  // The codec data starts with the STREAMINFO block. If that was the last block of the stream, its
  // flag already ends the list. Otherwise the blocks after it were left out, and an empty block
  // with the flag set has to close the list for a decoder.
  if (!flac_meta_block_t::of(codecData()).last) SARN_TRY(UpdateCodecData(kEmptyLastBlock));
  m_ready = true;
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE FlacParser::UpdateCodecData(ByteSpan block) {
  return m_codecData.append(block) ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

bool FlacParser::GetFlacCodecData(flac_format_data* data) const {
  // On false, `*data` is left as it was.
  if (data == nullptr || !hasStreamInfo()) return false;
  *data = m_info;
  return true;
}

uint32_t FlacParser::claimedFrameSize() const {
  // The size of a block as plain samples: 4096 samples, 2 channels and 16 bits give 16384 bytes.
  // It also stands in when STREAMINFO states 0, meaning unknown, as the largest frame size.
  const uint32_t decodedSize = uint32_t{m_info.maxBlockSize} * m_info.numChannels * (m_info.bitsPerSample / 8);
  return std::max(decodedSize, m_info.maxFrameSize);
}

uint32_t FlacParser::largestFrameSize(uint64_t clipSize) const {
  // The clip's size caps the claim first and the lower bound is applied last, so even a tiny clip
  // gets kLeastLargestFrameSize. The cast loses nothing, as the minimum is never above the 32-bit
  // claim.
  return std::max(kLeastLargestFrameSize, static_cast<uint32_t>(std::min<uint64_t>(claimedFrameSize(), clipSize)));
}

std::optional<FlacPicture> FlacParser::picture() const {
  if (!m_pictureBlock) return std::nullopt;
  // The block is parsed anew on each call. A malformed one still gives a picture, with `complete`
  // telling whether all of it was read.
  return FlacPicture(*m_pictureBlock);
}

}  // namespace sarn
