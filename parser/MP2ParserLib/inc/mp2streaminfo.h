// The elementary streams of an MPEG-2 clip.
#pragma once

#include <array>
#include <optional>

#include "bytes.h"
#include "sampleinfo.h"
#include "tracked.h"
#include "ztl.h"

namespace sarn::mp2 {

/// Of a time stamp.
constexpr int64_t kTicksPerMs = 90;

enum class track_type_t : uint8_t { kNone, kAudio, kVideo, kImage };

/// Audio, video and images, in that order: trackTypeOf relies on it.
enum class media_codec_type_ : uint8_t {
  kNone,
  kAac,
  kAc3,
  kEac3,
  kAc4,
  kLpcm,
  kHdmvLpcm,
  kDts,
  kMpegLayer1,
  kMpegLayer2,
  kMpegLayer3,
  kMpeg2Video,
  kH264,
  kHevc,
  kVc1,
  kMpeg4Visual,
  kImage92,
  kImage93,
};

using Codec = media_codec_type_;
using TrackType = track_type_t;

constexpr TrackType trackTypeOf(Codec codec) {
  if (codec >= Codec::kImage92) return TrackType::kImage;
  if (codec >= Codec::kMpeg2Video) return TrackType::kVideo;
  return codec != Codec::kNone ? TrackType::kAudio : TrackType::kNone;
}

constexpr bool isLpcm(Codec codec) { return codec == Codec::kLpcm || codec == Codec::kHdmvLpcm; }
/// H.264 and HEVC, whose pictures come as NAL units.
constexpr bool carriesNalUnits(Codec codec) { return codec == Codec::kH264 || codec == Codec::kHevc; }

/// The codec that a stream_type stands for. Blu-ray (`hdmv`) gives the private types meanings of its own.
Codec codecOfStreamType(uint8_t streamType, bool hdmv);

struct audio_info_ {
  Codec codec = Codec::kNone;
  uint32_t sampleRate = 0;
  uint32_t bitRate = 0;
  uint32_t frameLength = 0;  // this and the next three: of the first ADTS frame
  uint8_t audioObjectType = 0;
  bool hasCrc = false;
  uint8_t channelConfiguration = 0;
  uint8_t channels = 0;
  uint8_t bitsPerSample = 0;
};

/// What the sequence layer of VC-1 says about the syntax of its picture headers.
struct Vc1Sequence {
  bool isAdvancedProfile = false;
  bool hasBFrames = false;
  bool interlace = false;
  bool frameInterpolation = false;
  bool rangeReduction = false;
};

struct PictureInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frameRateCode = 0;
  uint32_t vopTimeResolution = 0;  // ticks a second of MPEG-4's picture times; 0 while no layer header was read
  Vc1Sequence vc1;
  std::array<uint8_t, 2> imageValues{};
};

/// PES_private_data, in which HDCP carries its stream and input counters.
using HdcpCounters = std::array<uint8_t, 16>;

struct _mp2_stream_info_ {
  uint16_t id = 0;         // the PID, or the stream_id of a program stream
  uint8_t streamType = 0;  // as the program map gives it
  uint8_t substream = 0;   // of private stream 1; 0 until one has described the track
  TrackType type = TrackType::kNone;
  Codec announcedCodec = Codec::kNone;
  Codec codec = Codec::kNone;  // as the first frame refines it; none once the stream is given up
  bool complete = false;       // its parameters are known, or this instance does not need them
  uint32_t bitRate = 0;        // bit/s for audio, units of 400 bit/s for MPEG-2 video
  audio_info_ audio;
  PictureInfo picture;
  TrackedBytes preselection;  // the body of AC-4's audio_preselection_descriptor

  SampleFields sample;
  std::optional<HdcpCounters> counters;  // of that sample, if it is protected
};

using StreamInfo = _mp2_stream_info_;

class StreamTable {
 public:
  /// Only the streams of type `described` wait for their parameters.
  explicit StreamTable(TrackType described) : m_described(described) {}

  TrackType described() const { return m_described; }
  std::span<StreamInfo> entries() { return m_entries.span(); }
  std::span<const StreamInfo> entries() const { return m_entries.span(); }

  /// Both give null when there is none.
  StreamInfo* find(uint32_t id);
  StreamInfo* first(TrackType type);

  /// Enters a stream that is not there yet. Null when there is no memory.
  StreamInfo* UpdateStreamInfo(uint16_t id, uint8_t streamType, Codec codec);
  void remove(const StreamInfo& entry);

 private:
  TrackType m_described;
  ZArray<StreamInfo> m_entries;
};

}  // namespace sarn::mp2
