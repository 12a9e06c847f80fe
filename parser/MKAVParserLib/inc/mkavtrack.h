// A Matroska track: what its TrackEntry says, and what its codec's private data adds.
#pragma once

#include <array>
#include <optional>

#include "codecbyte.h"
#include "ebml.h"
#include "sarnparser/streamparameters.h"

namespace sarn::mkav {

enum MKAV_CODEC_TYPE : uint32_t {
  MKAV_CODEC_UNKNOWN = 0,
  MKAV_CODEC_VFW = 1,
  MKAV_CODEC_MPEG4_SP = 3,
  MKAV_CODEC_MPEG4_ASP = 4,
  MKAV_CODEC_MPEG4_AP = 5,
  MKAV_CODEC_AVC = 6,
  MKAV_CODEC_MPEG2 = 8,
  MKAV_CODEC_MPEG1 = 9,
  MKAV_CODEC_FLV1 = 10,
  MKAV_CODEC_SVQ1 = 11,
  MKAV_CODEC_VP8 = 12,
  MKAV_CODEC_VP9 = 13,
  MKAV_CODEC_AV1 = 14,
  MKAV_CODEC_H263 = 15,
  MKAV_CODEC_MPEG4_VFW = 16,
  MKAV_CODEC_WMVA = 17,
  MKAV_CODEC_WVC1 = 18,
  MKAV_CODEC_WMV1 = 19,
  MKAV_CODEC_WMV2 = 20,
  MKAV_CODEC_WMV3 = 21,
  MKAV_CODEC_HEVC = 22,
  MKAV_CODEC_MP3 = 24,
  MKAV_CODEC_MP2 = 25,
  MKAV_CODEC_MP1 = 26,
  MKAV_CODEC_PCM_BIG = 27,
  MKAV_CODEC_PCM_LITTLE = 28,
  MKAV_CODEC_MS_ADPCM = 30,
  MKAV_CODEC_IMA_ADPCM = 31,
  MKAV_CODEC_AC3 = 32,
  MKAV_CODEC_EAC3 = 33,
  MKAV_CODEC_AC3_BSID9 = 34,
  MKAV_CODEC_DTS = 35,
  MKAV_CODEC_FLAC = 36,
  MKAV_CODEC_VORBIS = 37,
  MKAV_CODEC_AAC = 38,
  MKAV_CODEC_ACM = 39,
  MKAV_CODEC_WMA = 40,
  MKAV_CODEC_WMA_PRO = 41,
  MKAV_CODEC_WMA_LOSSLESS = 42,
  MKAV_CODEC_WMA_VOICE = 43,
  MKAV_CODEC_OPUS = 44,
  MKAV_CODEC_TEXT_UTF8 = 45,
  MKAV_CODEC_SSA = 46,
  MKAV_CODEC_ASS = 47,
  MKAV_CODEC_USF = 48,
  MKAV_CODEC_VOBSUB = 49,
  MKAV_CODEC_BMP = 50,
  MKAV_CODEC_KATE = 51,
};

/// The dynamic metadata (SMPTE ST 2094-40) that came with the latest VP9 frame to have any.
struct HDR10PlusInfo {
  static constexpr size_t kMaxSize = 1023;

  /// Changes nothing unless `data` is HDR10+.
  void setData(ByteSpan data);
  bool valid() const { return m_size != 0; }
  ByteSpan bytes() const { return slice(ByteSpan(m_bytes), 0, m_size); }

 private:
  std::array<uint8_t, kMaxSize> m_bytes{};
  size_t m_size = 0;
};

struct _mkav_video_info_t {
  uint64_t ullPixelWidth = 0;
  uint64_t ullPixelHeight = 0;
  uint64_t ullDisplayWidth = 0;
  uint64_t ullDisplayHeight = 0;
  std::optional<FileSourceColorInfo> colour;
  std::optional<FileSourceHDRStaticInfo> masteringMetadata;
  Tracked<HDR10PlusInfo> pHDR10PlusInfo;
};

struct _mkav_audio_info_t {
  flac_format_data flac{};
  uint64_t ullSamplingFreq = 0;
  uint64_t ullChannels = 0;
  uint64_t ullChannelMask = 0;
  uint64_t ullBitsPerSample = 0;
  uint16_t usFormatTag = 0;
  uint16_t usBlockAlign = 0;
  uint32_t ulBitRate = 0;
  uint32_t ulMaxBitRate = 0;
  uint16_t usEncodeOptions = 0;
  uint16_t usAdvancedEncodeOptions = 0;
  uint32_t ulAdvancedEncodeOptions2 = 0;
};

/// The sample of a track that was last handed out, or that a seek reached.
struct _mkav_stream_sample_info_ {
  uint64_t ullOffset = 0;
  uint64_t ullTimestamp = 0;     // microseconds
  uint64_t ullSamplesToEnd = 0;  // Vorbis only
  uint32_t nSampleCount = 0;
  uint32_t nSize = 0;
  bool bSync = false;
};

struct _track_entry_info_t {
  static constexpr uint64_t kVideo = 1;
  static constexpr uint64_t kAudio = 2;

  uint64_t ullTrackNumber = 0;
  uint64_t eTrackType = 0;
  MKAV_CODEC_TYPE eCodecType = MKAV_CODEC_UNKNOWN;
  std::array<uint8_t, 4> language{};
  uint64_t ullDefaultDuration = 0;  // nanoseconds, like the next two
  uint64_t ullCodecDelay = 0;
  uint64_t ullSeekPreRoll = 0;
  _mkav_video_info_t video;  // empty unless the track is of that type
  _mkav_audio_info_t audio;

  SharedBytes pCodecName;
  SharedBytes pCodecPrivate;
  ByteSpan codecHeader;           // the part of pCodecPrivate that is for the decoder
  TrackedBytes pConvertedHeader;  // parameter sets with start codes, or the head of the first MPEG-4 frame
  uint32_t nalLengthSize = 0;     // 0 when frames need no start codes

  TrackedBytes pHeaderStrip;  // the bytes that the muxer took off the front of every frame
  TrackedBytes keyId;         // of an encrypted track

  _mkav_stream_sample_info_ sample;

  bool isVideo() const { return eTrackType == kVideo; }
  bool isAudio() const { return eTrackType == kAudio; }
};

using Track = _track_entry_info_t;

/// An error that is not transient means that the track cannot be played, and the others may.
Result<Track> ParseTrackEntryElement(ClipReader& clip, const Element& entry);

MKAV_CODEC_TYPE MapMKAVCodecID(std::string_view codecId);
/// Takes the codec, the decoder's configuration and the audio properties out of the private data.
PARSER_ERRORTYPE UpdateCodecDetails(Track& track);
/// The configuration with which an MPEG-4 Visual frame begins; empty when it has none.
ByteSpan findMpeg4Configuration(ByteSpan frame);
/// kCodecNone for a codec that is not served.
CodecByte codecByteOf(MKAV_CODEC_TYPE codec);

/// 0 for a width or a height that no picture has.
constexpr uint32_t pictureExtent(uint64_t pixels) { return pixels < INT32_MAX ? static_cast<uint32_t>(pixels) : 0; }

}  // namespace sarn::mkav
