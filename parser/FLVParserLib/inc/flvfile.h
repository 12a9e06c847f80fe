// Flash video.
#pragma once

#include <array>

#include "filebase.h"
#include "flvparser.h"

namespace sarn {

/// The audio track, if there is one, has the id 0 and the video track the next. All times are milliseconds.
class FLVFile final : public ClipFile {
 public:
  explicit FLVFile(const OpenRequest& request);

  bool parseHTTPStream() override;
  PARSER_ERRORTYPE GetFileFormat(FileSourceFileFormat& format) override;
  // The ids run from 0 to one less than this count, and serve directly as indexes into tracks().
  int32_t getNumTracks() override { return static_cast<int32_t>(m_parser.tracks().size()); }
  uint32_t getTrackWholeIDList(uint32_t* ids) override;
  uint64_t getMovieDuration() const override;
  uint32_t getMovieTimescale() const override { return kMillisecondsPerSecond; }

  PARSER_ERRORTYPE getNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size, uint32_t& extra) override;
  PARSER_ERRORTYPE peekCurSample(uint32_t trackId, file_sample_info_type* info) override;
  // The id has to be checked first, since m_samples is indexed without a check of its own. An
  // unknown id gives 0.
  uint64_t getMediaTimestampForCurrentSample(uint32_t id) override { return knows(id) ? m_samples[id].sampleTime : 0; }

  bool randomAccessDenied() override { return !m_parser.prepareRandomAccess(); }
  uint64_t resetPlayback(uint64_t timeMs, uint32_t trackId, bool toSync, bool* failed, uint64_t currentTimeMs,
                         FS_SEEK_MODE mode) override;

  uint8_t getTrackOTIType(uint32_t trackId) override;
  // Both tracks report the duration of the whole clip, whichever id is asked for.
  uint64_t getTrackMediaDuration(uint32_t /*trackId*/) override { return getMovieDuration(); }
  uint32_t getTrackMediaTimescale(uint32_t /*trackId*/) override { return kMillisecondsPerSecond; }
  int32_t getTrackMaxBufferSizeDB(uint32_t trackId) override;
  PARSER_ERRORTYPE getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) override;

  // The rate and the frame size come from the clip's metadata and not from a track, so the id
  // plays no part.
  float getTrackVideoFrameRate(uint32_t /*trackId*/) override { return m_parser.metadata().framerate; }
  uint32_t getTrackVideoFrameWidth(uint32_t /*trackId*/) override { return m_parser.metadata().width; }
  uint32_t getTrackVideoFrameHeight(uint32_t /*trackId*/) override { return m_parser.metadata().height; }

  uint32_t getTrackAudioSamplingFreq(uint32_t trackId) override;
  int32_t GetNumAudioChannels(uint32_t trackId) override { return track(trackId).channels; }

 private:
  void ParseMetaData();
  // Must hold before an id is used as an index.
  bool knows(uint32_t trackId) const;
  /// An unknown id gives an empty track.
  const flv::Track& track(uint32_t trackId) const { return knows(trackId) ? m_parser.tracks()[trackId] : m_noTrack; }

  flv::FLVParser m_parser;
  // A member rather than a temporary, because track() returns a reference that has to outlive the
  // call.
  const flv::Track m_noTrack{};
  bool m_openEnded = false;
  // Indexed by track id like tracks(), with room for one audio and one video track. Without audio
  // the video track uses the first entry.
  std::array<SampleFields, 2> m_samples;
};

}  // namespace sarn
