// The engine behind FLVFile: the open, the walk over the tags, and seeks.
#pragma once

#include "flvmetadata.h"
#include "flvseektable.h"
#include "flvtag.h"

namespace sarn::flv {

/// An AudioSpecificConfig or an AVCDecoderConfigurationRecord, and where its tag is.
struct Configuration {
  uint64_t offset = 0;
  SharedBytes bytes;
};

struct Track {
  uint8_t tagType = 0;
  FLV_CODEC_TYPE codec = FLV_CODEC_UNKNOWN;
  uint64_t startOffset = 0;
  SharedBytes configuration;      // the one in force
  ZArray<Configuration> changes;  // each one met so far, in the clip's order, from the open's on
  uint32_t nalLengthSize = 0;
  bool changeDue = false;  // to be told before the next sample
  bool setsDue = false;    // the parameter sets of a new configuration, for the next frame
  uint32_t samplingRate = 0;
  uint8_t channels = 0;
};

struct Sample {
  uint64_t time = 0;  // milliseconds
  uint32_t payloadSize = 0;
  bool sync = false;
};

/// The tracks of one parser share the reading position.
class FLVParser {
 public:
  FLVParser(ClipReader& clip, bool playAudio);
  ~FLVParser();

  /// Starts afresh at each call, and keeps no track of a walk that failed.
  PARSER_ERRORTYPE StartParsing();

  /// The audio track if there is one, then the video track. A track's id is its place here.
  std::span<const Track> tracks() const { return m_tracks; }
  const _flv_metadata_t& metadata() const { return m_metadata; }

  /// `size` gets the bytes written, which are none for an AVC tag whose lengths do not add up, or with
  /// PARSER_ErrorInsufficientBufSize those needed. PARSER_ErrorCodecInfoChanged tells of a new configuration of the
  /// track, which the next sample follows. `trackId` is a place in tracks().
  Result<Sample> GetCurrentSample(uint32_t trackId, MutableByteSpan out, uint32_t& size);

  /// Whether the clip can be sought. Without a key-frame table, the coarse index starts to fill from here on.
  bool prepareRandomAccess();
  /// Returns the time reached, or fails and moves nothing. The configuration in force there comes with the next sample.
  Result<uint64_t> Seek(uint32_t trackId, uint64_t timeMs);

 private:
  using Place = _flv_keyframe_entry_t;

  PARSER_ERRORTYPE parseClip();
  Result<uint8_t> ParseFLVHeader();
  PARSER_ERRORTYPE ParseMetaData();
  PARSER_ERRORTYPE ParseAudioInfo();
  PARSER_ERRORTYPE findSoundFormat(Track& track, const _tag_info_t& first);
  PARSER_ERRORTYPE ParseVideoInfo();
  Result<SharedBytes> loadConfiguration(const _tag_info_t& tag);
  PARSER_ERRORTYPE takeConfiguration(Track& track, const _tag_info_t& tag);

  Result<_tag_info_t> nextSampleTag(const Track& track);
  Result<bool> followConfiguration(Track& track, const _tag_info_t& tag);
  void putInForce(Track& track, const SharedBytes& configuration);
  PARSER_ERRORTYPE readAvcPayload(Track& track, const _tag_info_t& tag, MutableByteSpan out, uint32_t& size);
  PARSER_ERRORTYPE readAvcFrame(const Track& track, const _tag_info_t& tag, MutableByteSpan out, uint32_t& size);
  void offerToIndex(const _tag_info_t& tag, bool keyFrame);

  /// Walks from `from` where it is given.
  Result<Place> findPlace(const Track& track, uint64_t timeMs, std::optional<uint64_t> from = std::nullopt);
  Result<bool> isKeyFrameAt(const Track& track, uint64_t offset);
  Result<Place> walkToNearest(const Track& track, _tag_info_t tag, uint64_t timeMs, bool forward,
                              std::optional<Place> before);
  Result<Place> lastUsableBefore(const Track& track, uint64_t timeMs);
  Result<_tag_info_t> tagBefore(const _tag_info_t& tag);
  Result<bool> isUsable(const Track& track, const _tag_info_t& tag);
  std::optional<Place> keyFrameBefore(uint64_t timeMs) const;

  ClipReader& m_clip;
  const bool m_bPlayAudio;
  ZArray<Track> m_tracks;
  _flv_metadata_t m_metadata;
  CustomSeekTable m_sCustomSeekTable;
  uint64_t m_nCurrOffset = 0;
  /// After a seek by the key-frame table, which knows only the video's tags: the time before which to skip.
  uint64_t m_nSeekTime = 0;
};

}  // namespace sarn::flv
