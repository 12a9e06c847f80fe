/*
 * Turns the bytes at a clip offset into a tag record, searches for the next believable tag where
 * those bytes are none, and tells whether a tag's NAL units start at a random access point.
 * Offsets point at the PreviousTagSize in front of a tag, so a header here is 15 bytes: 4 of that
 * size and 11 of tag fields. ParseTagAtOrAfter() parses first and searches only if the result is
 * implausible. IsKeyFrame() takes a parsed tag and reads its payload from the clip.
 */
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
    case 2:
    case kSoundFormatMp3At8kHz: return FLV_CODEC_MP3;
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
  // The upper four bits hold the format: 0xAF gives 10, AAC, which has a second header byte.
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
  // 0x17 splits into frame type 1 and codec 7, an AVC key frame.
  tag.codec = videoCodec(tag.ucMediaHeader & 15U);
  const uint32_t frameType = tag.ucMediaHeader >> 4;
  switch (tag.codec) {
    case FLV_CODEC_SORENSON_H263: tag.bKeyFrame = frameType != kDisposableFrame; return 1;
    case FLV_CODEC_VP6:
    case FLV_CODEC_VP6_ALPHA: return 2;
    case FLV_CODEC_AVC: {
      tag.bKeyFrame = frameType == kKeyFrame;
      tag.ucPacketType = in.u8();
      // Sign-extends 24 bits: 0xFFFFFF becomes 0x7FFFFF, less 0x800000, which is -1. Adding it
      // turns decoding time into presentation time.
      const int64_t compositionTime = (int64_t{in.be24()} ^ kSignBit) - kSignBit;
      tag.ullTime = saturate<uint64_t>(static_cast<int64_t>(tag.ullTime) + compositionTime);
      return kLargestMediaHeader;
    }
    default: return 0;
  }
}

bool isTagType(uint8_t type) { return type == kAudioTag || type == kVideoTag || type == kScriptTag; }

// Where in the bytes a tag header of a known type and of stream 0 could start, or their size.
size_t candidateIn(ByteSpan bytes) {
  constexpr size_t kTypeAt = kPreviousTagSizeBytes;
  constexpr size_t kStreamAt = 12;
  for (size_t at = 0; at + kTagHeaderSize <= bytes.size(); ++at) {
    if (isTagType(bytes[at + kTypeAt]) && ByteReader(bytes, at + kStreamAt).be24() == 0) return at;
  }
  return bytes.size();
}

// The PreviousTagSize behind a tag gives its size again; a tag cut by the clip's end has none.
Result<bool> confirmedAt(ClipReader& clip, uint64_t offset) {
  constexpr uint64_t kTagFields = kTagHeaderSize - kPreviousTagSizeBytes;
  const ClipBytes header = clip.view(offset, kTagHeaderSize);
  SARN_TRY(header);
  const uint32_t dataSize = ByteReader(header.bytes, kPreviousTagSizeBytes + 1).be24();
  const uint64_t end = offset + kTagHeaderSize + dataSize;
  if (!clip.contains(offset, end - offset)) return false;
  const ClipBytes trailer = clip.view(end, kPreviousTagSizeBytes);
  if (trailer.error() == PARSER_ErrorEndOfFile) return true;
  SARN_TRY(trailer);
  // A tag with 100 data bytes must be followed by 111: the 11 bytes of tag fields count, the
  // PreviousTagSize in front does not.
  return ByteReader(trailer.bytes).be32() == kTagFields + dataSize;
}

bool isPlausible(const ClipReader& clip, const _tag_info_t& tag) {
  return isTagType(tag.ucTagType) && clip.contains(tag.ullTagOffset, tag.end() - tag.ullTagOffset);
}

// The first tag past `offset` whose PreviousTagSize behind it confirms its size.
Result<uint64_t> nextTagAfter(ClipReader& clip, uint64_t offset) {
  constexpr uint64_t kWindow = 4096;
  for (uint64_t from = offset + 1;;) {
    const ClipBytes window = clip.viewUpTo(from, kWindow);
    SARN_TRY(window);
    if (window.bytes.size() < kTagHeaderSize) return PARSER_ErrorEndOfFile;
    const size_t at = candidateIn(window.bytes);
    if (at == window.bytes.size()) {
      // The last 14 bytes are looked at again, since a header may start there and run past the
      // window. A full window thus moves on by 4082.
      from += window.bytes.size() - kTagHeaderSize + 1;
      continue;
    }
    const auto confirmed = confirmedAt(clip, from + at);
    SARN_TRY(confirmed);
    if (*confirmed) {
      SARN_LOG(kLogHigh, "FLVParser resumes at the tag @ %llu after bytes that are no tag @ %llu", from + at, offset);
      return from + at;
    }
    // Moves just one byte past a false candidate, as a real tag may start inside it.
    from += at + 1;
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
  // Braced initialisers are evaluated left to right, so the size is read before the type.
  _tag_info_t tag{.ullTagOffset = offset, .nPrevTagSize = in.be32(), .ucTagType = in.u8()};
  const uint32_t dataSize = in.be24();
  tag.ullTime = in.be24();
  // The fourth time byte is the highest: 0x000010 with 0x01 gives 0x01000010.
  tag.ullTime |= uint64_t{in.u8()} << 24;

  uint32_t mediaHeaderSize = 0;
  if (tag.ucTagType == kAudioTag || tag.ucTagType == kVideoTag) {
    // The window nearly always holds the media header too.
    const uint64_t wanted = kTagHeaderSize + std::min(dataSize, kLargestMediaHeader);
    const ClipBytes whole = header.bytes.size() >= wanted ? header : clip.view(offset, wanted);
    SARN_TRY(whole);
    // Cut to this tag's own data, so that a short tag reads zeros and not the fields of the next
    // tag.
    const ByteReader data(whole.bytes.first(wanted), kTagHeaderSize);
    const uint32_t due = tag.ucTagType == kAudioTag ? parseAudioHeader(data, tag) : parseVideoHeader(data, tag);
    // Keeps the payload size from wrapping: an AVC tag with 3 data bytes is due 5, takes 3 and has
    // an empty payload.
    mediaHeaderSize = std::min(due, dataSize);
  }
  tag.ucHeaderSize = static_cast<uint8_t>(kTagHeaderSize + mediaHeaderSize);
  tag.nPayloadSize = dataSize - mediaHeaderSize;
  return tag;
}

Result<_tag_info_t> ParseTagAtOrAfter(ClipReader& clip, uint64_t offset) {
  auto tag = ParseFLVTag(clip, offset);
  // An error goes back as it is, without a search.
  if (!tag || isPlausible(clip, *tag)) return tag;
  const auto next = nextTagAfter(clip, offset);
  SARN_TRY(next);
  return ParseFLVTag(clip, *next);
}

// Walks the length-prefixed NAL units until one decides: a non-IDR slice says no, a random access
// unit yes. Other units are passed over, and if none decides, the flag from the tag header stands.
// nalLengthSize must be at least 1, since it alone moves the walk past an empty unit.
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
    // A unit that overruns the tag gives false before its type can count. With 4-byte lengths, a
    // unit of 10 bytes moves the offset by 14.
    if (offset > tag.end() || type == kNonIdrSlice) return false;
    if (isRandomAccessNalUnit(type, false)) {
      SARN_LOG(kLogMedium, "FLVParser::IsKeyFrame true at offset %llu", tag.ullTagOffset);
      return true;
    }
  }
  return tag.bKeyFrame;
}

}  // namespace sarn::flv
