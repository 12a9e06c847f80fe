#include "flvtag.h"

#include <algorithm>

#include "log.h"
#include "nalunits.h"

namespace sarn::flv {
namespace {

constexpr uint32_t kTagHeaderSize = 15;
constexpr uint32_t kLargestMediaHeader = 5;

FLV_CODEC_TYPE audioCodec(uint32_t soundFormat) {
  switch (soundFormat) {
    case 0: return FLV_CODEC_PCM;
    case 1: return FLV_CODEC_ADPCM;
    case 2: return FLV_CODEC_MP3;
    case 5:
    case 6: return FLV_CODEC_NELLYMOSER;
    case 10: return FLV_CODEC_AAC;
    default: return FLV_CODEC_UNKNOWN;
  }
}

FLV_CODEC_TYPE videoCodec(uint32_t codecId) {
  switch (codecId) {
    case 2: return FLV_CODEC_SORENSON_H263;
    case 3: return FLV_CODEC_SCREEN_VIDEO;
    case 4: return FLV_CODEC_VP6;
    case 5: return FLV_CODEC_VP6_ALPHA;
    case 6: return FLV_CODEC_SCREEN_VIDEO_2;
    case 7: return FLV_CODEC_AVC;
    default: return FLV_CODEC_UNKNOWN;
  }
}

// Both return the size of the media header.
uint32_t parseAudioHeader(ByteReader in, _tag_info_t& tag) {
  tag.ucMediaHeader = in.u8();
  tag.codec = audioCodec(tag.ucMediaHeader >> 4);
  if (tag.codec != FLV_CODEC_AAC) return 1;
  tag.ucPacketType = in.u8();
  return 2;
}

uint32_t parseVideoHeader(ByteReader in, _tag_info_t& tag) {
  constexpr uint32_t kKeyFrame = 1;
  constexpr uint32_t kDisposableFrame = 3;
  constexpr int64_t kSignBit = 0x800000;
  tag.ucMediaHeader = in.u8();
  tag.codec = videoCodec(tag.ucMediaHeader & 15U);
  const uint32_t frameType = tag.ucMediaHeader >> 4;
  switch (tag.codec) {
    case FLV_CODEC_SORENSON_H263: tag.bKeyFrame = frameType != kDisposableFrame; return 1;
    case FLV_CODEC_VP6:
    case FLV_CODEC_VP6_ALPHA: return 2;
    case FLV_CODEC_AVC: {
      tag.bKeyFrame = frameType == kKeyFrame;
      tag.ucPacketType = in.u8();
      const int64_t compositionTime = (int64_t{in.be24()} ^ kSignBit) - kSignBit;
      tag.ullTime = saturate<uint64_t>(static_cast<int64_t>(tag.ullTime) + compositionTime);
      return kLargestMediaHeader;
    }
    default: return 0;
  }
}

}  // namespace

Result<_tag_info_t> ParseFLVTag(ClipReader& clip, uint64_t offset) {
  SARN_LOG(kLogMedium, "ParseFLVTag @ %llu", offset);
  const ClipBytes header = clip.viewAtLeast(offset, kTagHeaderSize);
  if (header.error() == PARSER_ErrorEndOfFile) {
    SARN_LOG(kLogHigh, "ParseFLVTag EOF reached @ %llu", offset);
  } else if (!header) {
    SARN_LOG(kLogHigh, "ParseFLVTag FLVCallbakGetData failed...");
  }
  SARN_TRY(header);
  ByteReader in(header.bytes);
  _tag_info_t tag{.ullTagOffset = offset, .nPrevTagSize = in.be32(), .ucTagType = in.u8()};
  const uint32_t dataSize = in.be24();
  tag.ullTime = in.be24();
  tag.ullTime |= uint64_t{in.u8()} << 24;

  uint32_t mediaHeaderSize = 0;
  if (tag.ucTagType == kAudioTag || tag.ucTagType == kVideoTag) {
    // The window nearly always holds the media header too.
    const uint64_t wanted = kTagHeaderSize + std::min(dataSize, kLargestMediaHeader);
    const ClipBytes whole = header.bytes.size() >= wanted ? header : clip.view(offset, wanted);
    SARN_TRY(whole);
    const ByteReader data(whole.bytes.first(wanted), kTagHeaderSize);
    const uint32_t due = tag.ucTagType == kAudioTag ? parseAudioHeader(data, tag) : parseVideoHeader(data, tag);
    mediaHeaderSize = std::min(due, dataSize);
  }
  tag.ucHeaderSize = static_cast<uint8_t>(kTagHeaderSize + mediaHeaderSize);
  tag.nPayloadSize = dataSize - mediaHeaderSize;
  return tag;
}

Result<bool> IsKeyFrame(ClipReader& clip, const _tag_info_t& tag, uint32_t nalLengthSize) {
  constexpr uint8_t kNonIdrSlice = 1;
  for (uint64_t offset = tag.payloadOffset(); offset < tag.end();) {
    if (!fitsWithin(offset, nalLengthSize + 1, tag.end())) return false;
    const ClipBytes head = clip.view(offset, nalLengthSize + 1);
    SARN_TRY(head);
    ByteReader in(head.bytes);
    const uint64_t length = in.be(nalLengthSize);
    const uint8_t type = length != 0 ? nalUnitType(in.u8(), false) : 0;
    offset += nalLengthSize + length;
    if (offset > tag.end() || type == kNonIdrSlice) return false;
    if (isRandomAccessNalUnit(type, false)) {
      SARN_LOG(kLogMedium, "FLVParser::IsKeyFrame true at offset %llu", tag.ullTagOffset);
      return true;
    }
  }
  return tag.bKeyFrame;
}

}  // namespace sarn::flv
