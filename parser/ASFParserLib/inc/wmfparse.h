// The Header Object of an ASF clip, and what is kept of it.
#pragma once

#include <array>
#include <optional>

#include "bytes.h"
#include "checked.h"
#include "codecrecords.h"
#include "ztl.h"

namespace sarn::asf {

enum WMCResult : uint32_t {
  WMCDec_Succeeded = 0,
  WMCDec_BadAsfHeader = 1,
  WMCDec_BadMemory = 3,
  WMCDec_Unsupported = 29,
  WMCDec_BufferTooSmall = 30,  // a field does not fit in its object
};

constexpr size_t MAX_STREAM_INFO_ARRAY_LENGTH = 127;
constexpr size_t VIDEO_STREAM_INFO_ADDITIONAL_INFO_MAX_SIZE = 1023;
constexpr uint8_t kStreamNumberMask = 0x7F;
constexpr uint64_t kTicksPerMillisecond = 10'000;
/// The fixed parts of the Header Object and of the Data Object, which the packets follow.
constexpr size_t kHeaderObjectHeadSize = 30;
constexpr size_t kDataObjectHeadSize = 50;
/// The object size and the presentation time, with which replicated data begins. Payload extensions follow them.
constexpr size_t kReplicatedHeadSize = 8;

/// In the order in which tracks are listed.
enum class StreamType : uint8_t { kAudio, kVideo, kBinary };

/// Where a payload's replicated data holds the encryption sample ID.
struct SampleIdField {
  static constexpr uint16_t kVariableSize = 0xFFFF;

  uint16_t wSampleIdSize = 0;  // 0 when there is none
  uint32_t dwSampleIdOffset = 0;
};

struct ExtendedStreamProperties {
  uint64_t msStart = 0;
  uint64_t msEnd = 0;
  uint32_t dwDataBitrate = 0;
  uint32_t dwAlternateDataBitrate = 0;
  uint16_t wStreamNumber = 0;
  uint64_t u64AvTimePerFrame = 0;  // in units of 100 ns
  SampleIdField sampleId;
};

struct StreamInfo {
  StreamType type = StreamType::kBinary;
  uint8_t wStreamNumber = 0;
  ByteSpan codecData;
  std::optional<ExtendedStreamProperties> extended;

  WaveFormat wave;
  WmaOptions options;
  uint16_t wVirtualPacketLength = 0;

  BitmapInfo bitmap;

  bool isAudio() const { return type == StreamType::kAudio; }
  bool isVideo() const { return type == StreamType::kVideo; }
  SampleIdField sampleIdField() const { return extended ? extended->sampleId : SampleIdField(); }
};

/// The File Properties Object.
struct HeaderInfo {
  uint64_t cbFirstPacketOffset = 0;
  uint32_t cbPacketSize = 0;
  uint32_t dwPacketCount = 0;
  uint64_t u64CreationTime = 0;  // in units of 100 ns since 1601
  uint64_t msDuration = 0;       // this and the times of payloads include the preroll
  uint64_t msPreroll = 0;
  uint32_t dwFileFlags = 0;
  uint32_t dwMaxBitrate = 0;  // or, where the header does not know it, that of the data packets

  /// The packet count of a broadcast means nothing.
  bool isBroadcast() const { return (dwFileFlags & 1) != 0; }
  bool isSeekable() const { return (dwFileFlags & 2) != 0; }
  uint64_t withoutPreroll(uint64_t time) const { return saturatingSub(time, msPreroll); }
  uint64_t playDuration() const { return withoutPreroll(msDuration); }
  uint64_t packetOffset(uint64_t packet) const { return cbFirstPacketOffset + packet * cbPacketSize; }
};

enum class DrmKind : uint8_t { kNone, kExtendedContentEncryption, kPlayReady };

/// Everything that the header tells. The spans are views of the header's bytes.
struct WMCDecoderContext {
  HeaderInfo tHeaderInfo;
  /// Audio, then video, then the rest, each in the order of the header.
  ZArray<StreamInfo> streams;
  /// The records of the Stream Bitrate Properties Object, if there is one.
  std::optional<ByteSpan> tBitrateRecord;

  bool bProtected = false;
  DrmKind dwDrmKind = DrmKind::kNone;
  ByteSpan enhData;  // of the Extended Content Encryption Object
  ByteSpan playReadyHeader;

  /// Title, author, copyright, description and rating, in UTF-16.
  std::array<ByteSpan, 5> contentDescription;
  ByteSpan extendedContentDescription;
  /// The body of the Metadata or Metadata Library Object that comes first.
  ByteSpan metadata;

  bool isPlayReady() const { return dwDrmKind == DrmKind::kPlayReady; }
  const StreamInfo* firstStream(StreamType type) const;
  /// The average bit rate of the first record whose flags, under `mask`, are the stream's number.
  std::optional<uint32_t> recordedBitRate(const StreamInfo& stream, uint16_t mask = UINT16_MAX) const;
  /// The rate that an audio or video stream declares of its own. Video without one takes a share of the clip's.
  std::optional<uint64_t> ownBitRate(const StreamInfo& stream) const;
};

/// The size of the Header Object that begins with these kHeaderObjectHeadSize bytes.
std::optional<uint32_t> headerObjectSize(ByteSpan head);

/// Fills an empty context from the whole Header Object, which must outlive it.
WMCResult ParseAsfHeader(ByteSpan header, WMCDecoderContext& context);

}  // namespace sarn::asf
