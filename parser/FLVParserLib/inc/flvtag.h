// The tags of an FLV clip.
#pragma once

#include "clipreader.h"

namespace sarn::flv {

enum TagType : uint8_t { kAudioTag = 8, kVideoTag = 9, kScriptTag = 18 };

enum FLV_CODEC_TYPE : uint8_t {
  FLV_CODEC_UNKNOWN = 0,
  FLV_CODEC_PCM = 1,
  FLV_CODEC_ADPCM = 2,
  FLV_CODEC_MP3 = 3,
  FLV_CODEC_NELLYMOSER = 4,
  FLV_CODEC_AAC = 5,
  FLV_CODEC_SORENSON_H263 = 6,
  FLV_CODEC_SCREEN_VIDEO = 7,
  FLV_CODEC_VP6 = 8,
  FLV_CODEC_VP6_ALPHA = 9,
  FLV_CODEC_AVC = 10,
  FLV_CODEC_SCREEN_VIDEO_2 = 11,
};

/// MP3 at 8 kHz, which the tag byte's rate cannot say.
constexpr uint8_t kSoundFormatMp3At8kHz = 14;

/// A tag is counted from the PreviousTagSize in front of it.
constexpr uint32_t kPreviousTagSizeBytes = 4;
constexpr uint64_t kFirstTagOffset = 9;

struct _tag_info_t {
  enum PacketType : uint8_t { kSequenceHeader = 0, kFrame = 1 };

  uint64_t payloadOffset() const { return ullTagOffset + ucHeaderSize; }
  uint64_t end() const { return payloadOffset() + nPayloadSize; }
  bool isSample() const { return ucPacketType == kFrame && nPayloadSize != 0; }

  uint64_t ullTagOffset = 0;
  uint64_t ullTime = 0;  // of presentation, in milliseconds
  uint32_t nPrevTagSize = 0;
  uint32_t nPayloadSize = 0;  // without the media header
  uint8_t ucHeaderSize = 0;   // with it
  uint8_t ucTagType = 0;
  uint8_t ucMediaHeader = 0;      // the first byte of the data
  uint8_t ucPacketType = kFrame;  // only AAC and AVC have others
  FLV_CODEC_TYPE codec = FLV_CODEC_UNKNOWN;
  bool bKeyFrame = true;  // as the header claims
};

/// Needs no byte of the payload.
Result<_tag_info_t> ParseFLVTag(ClipReader& clip, uint64_t offset);

/// The tag at `offset`, or where the bytes there are no tag (of an unknown type, or ending past the clip, as a bad
/// sector or a lost range of a download leaves them) the first one after it whose PreviousTagSize confirms its size.
Result<_tag_info_t> ParseTagAtOrAfter(ClipReader& clip, uint64_t offset);

/// Whether the first slice of an AVC tag is that of an IDR picture. Without a slice the header's claim holds.
Result<bool> IsKeyFrame(ClipReader& clip, const _tag_info_t& tag, uint32_t nalLengthSize);

}  // namespace sarn::flv
