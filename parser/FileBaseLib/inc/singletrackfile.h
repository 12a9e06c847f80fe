// What the parsers of audio files share.
#pragma once

#include "filebase.h"

namespace sarn {

/// The answers to the track getters.
struct AudioTrack {
  CodecByte codec = kCodecNone;
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint32_t bitsPerSample = 0;
  uint32_t channelMask = 0;
  uint32_t averageBitRate = 0;
  uint32_t maxBitRate = 0;
  /// The room that a sample needs at least, or all that is advised where no header's claim is behind it.
  uint32_t maxBufferSize = 0;
  /// The room that follows a header's claims. It is capped at what the clip holds when it is asked for, since through a
  /// port that tells no length that is known only once all of the clip has come.
  uint64_t claimedBufferSize = 0;
  uint64_t duration = 0;  // in the file's timescale
};

/// A clip with one audio track, whose id is 1. A format supplies the three stages below and fills `m_track` and
/// `m_sample`; the opening, the getters and the checks of arguments are here.
class SingleTrackFile : public ClipFile {
 public:
  static constexpr uint32_t kTrackId = 1;

  /// Whether the header parse stopped at data that has not arrived. parseHTTPStream then tries again.
  bool isShortOfData() const { return m_headerError == PARSER_ErrorDataUnderRun; }
  PARSER_ERRORTYPE headerError() const { return m_headerError; }
  bool parseHTTPStream() override;

  PARSER_ERRORTYPE getNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size, uint32_t& extra) override;
  PARSER_ERRORTYPE peekCurSample(uint32_t trackId, file_sample_info_type* info) override;
  /// Without the calls that find a track's record and timescale: there is only one.
  PARSER_ERRORTYPE describeCurrentSample(uint32_t trackId, file_sample_info_type& info, uint32_t& timescale,
                                         uint64_t& time) override;
  uint64_t getMediaTimestampForCurrentSample(uint32_t /*trackId*/) override { return m_sample.sampleTime; }
  uint64_t resetPlayback(uint64_t timeMs, uint32_t trackId, bool toSync, bool* failed, uint64_t currentTimeMs,
                         FS_SEEK_MODE mode) override;

  PARSER_ERRORTYPE GetFileFormat(FileSourceFileFormat& format) override;
  int32_t getNumTracks() override { return _success ? 1 : 0; }
  uint32_t getTrackWholeIDList(uint32_t* ids) override;
  uint64_t getMovieDuration() const override { return m_track.duration; }
  uint32_t getMovieTimescale() const override { return m_timescale; }
  uint64_t getTrackMediaDuration(uint32_t /*trackId*/) override { return getMovieDuration(); }
  uint32_t getTrackMediaTimescale(uint32_t /*trackId*/) override { return m_timescale; }
  uint8_t getTrackOTIType(uint32_t /*trackId*/) override { return m_track.codec; }
  uint32_t getTrackAudioSamplingFreq(uint32_t /*trackId*/) override { return m_track.sampleRate; }
  int32_t GetNumAudioChannels(uint32_t /*trackId*/) override { return saturate<int32_t>(m_track.channels); }
  uint32_t GetAudioBitsPerSample(uint32_t /*trackId*/) override { return m_track.bitsPerSample; }
  uint32_t GetAudioChannelMask(uint32_t /*trackId*/) override { return m_track.channelMask; }
  uint32_t getTrackAverageBitrate(uint32_t /*trackId*/) override { return m_track.averageBitRate; }
  uint32_t getTrackMaxBitrate(uint32_t /*trackId*/) override { return m_track.maxBitRate; }
  int32_t getTrackMaxBufferSizeDB(uint32_t trackId) override;

 protected:
  SingleTrackFile(const OpenRequest& request, FileSourceFileFormat format, uint32_t timescale)
      : ClipFile(request), m_format(format), m_timescale(timescale) {}

  /// Runs parseHeader and records the outcome. The constructor of the final class calls it last.
  void open();

  /// Fills `m_track`. After PARSER_ErrorDataUnderRun it is called again, and starts afresh.
  virtual PARSER_ERRORTYPE parseHeader() = 0;
  /// Fills `out`, which is not empty, and `m_sample`. `size` gets the bytes delivered, or with
  /// PARSER_ErrorInsufficientBufSize the bytes needed. Called only after a successful parse, like seekTo.
  virtual PARSER_ERRORTYPE readSample(MutableByteSpan out, uint32_t& size) = 0;
  /// Returns the time reached in milliseconds, or fails and moves nothing.
  virtual Result<uint64_t> seekTo(uint64_t timeMs, uint64_t currentTimeMs) = 0;

  AudioTrack m_track;
  SampleFields m_sample;

 private:
  FileSourceFileFormat m_format;
  uint32_t m_timescale;
  PARSER_ERRORTYPE m_headerError = PARSER_ErrorDefault;
};

}  // namespace sarn
