// MPEG-2 transport streams of 188 and 192 bytes, and program streams.
#pragma once

#include "mp2streamparser.h"

namespace sarn {

/// Track ids are PIDs, or the stream_id values of a program stream. Times are microseconds.
class MP2Stream final : public ClipFile {
 public:
  /// The clip of a port is not parsed before parseHTTPStream.
  explicit MP2Stream(const OpenRequest& request);

  bool parseHTTPStream() override;
  PARSER_ERRORTYPE GetFileFormat(FileSourceFileFormat& format) override;
  bool isM2TSFileInstance() override { return true; }
  int32_t getNumTracks() override;
  uint32_t getTrackWholeIDList(uint32_t* ids) override;
  uint64_t getMovieDuration() const override {
    m_parser.readEndTimesOnceArrived();
    return m_parser.durationUs();
  }
  uint32_t getMovieTimescale() const override { return kMicrosecondsPerSecond; }

  PARSER_ERRORTYPE getNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size, uint32_t& extra) override;
  /// The same, less the ADTS header with which the sample begins if headers are to be stripped.
  PARSER_ERRORTYPE getNextADTSAudioSample(uint32_t trackId, uint8_t* buf, uint32_t* size);
  PARSER_ERRORTYPE peekCurSample(uint32_t trackId, file_sample_info_type* info) override;
  uint64_t getMediaTimestampForCurrentSample(uint32_t trackId) override { return track(trackId).sample.sampleTime; }
  uint64_t GetLastRetrievedSampleOffset(uint32_t trackId) override;
  uint64_t resetPlayback(uint64_t timeMs, uint32_t trackId, bool toSync, bool* failed, uint64_t currentTimeMs,
                         FS_SEEK_MODE mode) override;

  uint8_t getTrackOTIType(uint32_t trackId) override;
  uint64_t getTrackMediaDuration(uint32_t /*trackId*/) override { return getMovieDuration(); }
  uint32_t getTrackMediaTimescale(uint32_t /*trackId*/) override { return kMicrosecondsPerSecond; }
  int32_t getTrackMaxBufferSizeDB(uint32_t trackId) override;
  uint32_t getTrackAverageBitrate(uint32_t trackId) override { return track(trackId).bitRate; }
  bool getBaseTime(uint32_t trackId, uint64_t* time) override;
  bool setBaseTime(uint32_t trackId, uint64_t time) override;
  PARSER_ERRORTYPE getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) override;

  float getTrackVideoFrameRate(uint32_t trackId) override;
  uint32_t getTrackVideoFrameWidth(uint32_t trackId) override { return track(trackId).picture.width; }
  uint32_t getTrackVideoFrameHeight(uint32_t trackId) override { return track(trackId).picture.height; }
  bool UpdateImageTrackInfo(uint32_t trackId, FileSourceImageInfo* info) override;

  uint32_t getTrackAudioSamplingFreq(uint32_t trackId) override { return track(trackId).audio.sampleRate; }
  int32_t GetNumAudioChannels(uint32_t trackId) override { return track(trackId).audio.channels; }
  uint32_t GetAudioBitsPerSample(uint32_t trackId) override { return track(trackId).audio.bitsPerSample; }
  uint8_t GetAACAudioProfile(uint32_t trackId) override { return track(trackId).audio.audioObjectType; }
  uint8_t GetAACAudioFormat(uint32_t trackId) override;

  FileSourceStatus SetAudioOutputMode(FileSourceConfigItemEnum item) override;
  FileSourceStatus GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) override;
  FileSourceStatus SetConfiguration(FileSourceConfigItemEnum item) override;
  PARSER_ERRORTYPE GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) override;
  PARSER_ERRORTYPE SetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) override;

  bool IsDRMProtection() override { return m_parser.IsDRMProtection(); }
  PARSER_ERRORTYPE GetDRMType(FileSourceDrmType& type) override;

 private:
  bool ParseMetaData();
  /// An empty entry for an id that is not listed.
  const mp2::StreamInfo& track(uint32_t trackId);
  /// Null for a kind that these clips do not have.
  mp2::Timeline::Clock* clockOf(FileSourceMjMediaType kind);

  // Asking for the duration of a download whose end has come since the open reads the end's time stamps.
  mutable mp2::MP2StreamParser m_parser;
  const mp2::StreamInfo m_noTrack{};
};

}  // namespace sarn
