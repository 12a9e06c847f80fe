// The parser of ISO base media files: MP4, 3GP, QuickTime and HEIF. It is the client of the box reader.
#pragma once

#include <array>

#include "clipmetadata.h"
#include "clipprotection.h"
#include "filebase.h"
#include "heifparser.h"
#include "mpeg4state.h"
#include "mpeghaudio.h"
#include "sampledescriptions.h"

namespace sarn {

/// Everything but the movement between movie fragments, which Mp4FragmentFile adds. Each group of members names the
/// file that holds it.
class Mpeg4File : public ClipFile {
 public:
  using Track = video_fmt_stream_info_type;
  using Sample = video_fmt_sample_info_type;

  /// Added to the id of a Dolby Vision track to name its base layer.
  static constexpr uint32_t kSecondViewId = 100;
  /// PCM has a sample for each frame, so this many are delivered at once.
  static constexpr uint32_t kPcmBatchFrames = 1536;

  ~Mpeg4File() override;

  // Opening: mpeg4file.cpp

  PARSER_ERRORTYPE GetFileFormat(FileSourceFileFormat& format) override;
  bool parseHTTPStream() override;
  bool isFileFragmented() const { return m_isFragmentedFile; }

  // The list of tracks: mpeg4file_tracks.cpp

  int32_t getNumTracks() override;
  uint32_t getTrackWholeIDList(uint32_t* ids) override;
  uint8_t getTrackOTIType(uint32_t trackId) override;
  /// Null for an image and for an unknown id.
  Track* getTrackInfoForID(uint32_t trackId);

  // Their properties: mpeg4file_queries.cpp

  uint32_t getMovieTimescale() const override { return kMillisecondsPerSecond; }
  bool randomAccessDenied() override { return movie().rand != 0; }
  uint8_t trackRandomAccessDenied(uint32_t trackId) { return record(trackId).track_rand; }
  uint32_t trackDependsOn(uint32_t trackId);
  uint64_t getTrackMediaDuration(uint32_t trackId) override;
  uint32_t getTrackMediaTimescale(uint32_t trackId) override { return record(trackId).media_timescale; }
  int32_t getTrackMaxBufferSizeDB(uint32_t trackId) override;
  uint32_t getLargestFrameSize(uint32_t trackId) override;
  uint32_t getTotalNumberOfFrames(uint32_t trackId) override;
  uint32_t getTrackAverageBitrate(uint32_t trackId) override;
  uint32_t getTrackMaxBitrate(uint32_t trackId) override;
  void getTrackLanguage(uint32_t trackId, uint8_t* language) override;
  bool getBaseTime(uint32_t trackId, uint64_t* time) override;
  bool setBaseTime(uint32_t trackId, uint64_t time) override;

  float getTrackVideoFrameRate(uint32_t trackId) override { return video(trackId).frame_rate; }
  float getTrackVideoCapturedFrameRate(uint32_t /*trackId*/) override { return m_metaData.captureFrameRate(); }
  uint32_t getTrackVideoFrameWidth(uint32_t trackId) override;
  uint32_t getTrackVideoFrameHeight(uint32_t trackId) override;
  uint32_t getTrackVideoDisplayWidth(uint32_t trackId) override { return record(trackId).display_width >> 16; }
  uint32_t getTrackVideoDisplayHeight(uint32_t trackId) override { return record(trackId).display_height >> 16; }
  uint32_t getRotationDegrees(uint32_t trackId) override { return video(trackId).rotation; }
  bool UpdateImageTrackInfo(uint32_t trackId, FileSourceImageInfo* info) override;

  uint32_t getTrackAudioSamplingFreq(uint32_t trackId) override { return record(trackId).sample_rate; }
  int32_t GetNumAudioChannels(uint32_t trackId) override;
  uint32_t GetAudioBitsPerSample(uint32_t trackId) override { return record(trackId).bits_per_sample; }
  uint32_t getTrackEncoderDelay(uint32_t trackId) override { return saturate<uint32_t>(audio(trackId).encoder_delay); }
  uint32_t getTrackEncoderPadding(uint32_t trackId) override;
  uint32_t getAudioSamplesPerFrame(uint32_t trackId) override;
  uint8_t getFramesPerSample(uint32_t trackId) override { return audio(trackId).frames_per_sample; }
  uint8_t getTrackAudioFormat(uint32_t trackId) override;
  uint8_t GetAACAudioProfile(uint32_t trackId) override { return record(trackId).audio_object_type; }

  // Stream parameters, tags and protection: mpeg4file_parameters.cpp

  PARSER_ERRORTYPE GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) override;
  PARSER_ERRORTYPE SetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) override;
  PARSER_ERRORTYPE GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) override;
  FS_TEXT_ENCODING_TYPE GetMetaDataEncodingType() override { return m_metaData.GetMetaDataEncodingType(); }
  PARSER_ERRORTYPE getAlbumArt(wchar_t* buf, uint32_t* size) override { return m_metaData.getAlbumArt(buf, size); }
  bool IsDRMProtection() override;
  PARSER_ERRORTYPE GetDRMType(FileSourceDrmType& type) override;
  PARSER_ERRORTYPE GetNumberOfDRMSupported(uint32_t* count) override;
  PARSER_ERRORTYPE GetClipPSSHData(uint8_t* buf, uint32_t* size) override;
  bool RegisterDRMDecryptMethod(FileSourceDecryptMethod decrypt, void* userData) override;
  uint32_t getEncryptionType() override { return m_protection.getEncryptionType(); }
  uint32_t getEncryptionType(uint32_t trackId) override;

  // Codec configuration: mpeg4file_config.cpp

  static constexpr int kParamSetTooLong = -4;

  void getCodecDatainRawFormat(bool raw) override { m_bRawCodecData = raw; }
  PARSER_ERRORTYPE getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) override;
  PARSER_ERRORTYPE getTrackCSD(uint32_t trackId, uint8_t* buf, uint32_t* size, FS_FORMAT_DATA_TYPE kind) override;
  uint8_t getNumSeqParamSet(uint32_t trackId);
  uint8_t getNumPicParamSet(uint32_t trackId);
  /// Copies the next parameter set of an H.264 track and gives its length: 0 after the last, and kParamSetTooLong
  /// unless `out` is longer than the set.
  int getNextParamSetNAL(uint32_t trackId, MutableByteSpan out);
  void resetParamSetNAL() { m_nextParamSet = 0; }
  /// 0 for a track that has no NAL units, or no configuration for them.
  static uint32_t GetSizeOfNALLengthField(const Track& track);

  // Samples: mpeg4file_read.cpp

  PARSER_ERRORTYPE getNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size, uint32_t& extra) override;
  PARSER_ERRORTYPE peekCurSample(uint32_t trackId, file_sample_info_type* info) override;
  uint64_t getMediaTimestampForCurrentSample(uint32_t trackId) override;
  PARSER_ERRORTYPE describeCurrentSample(uint32_t trackId, file_sample_info_type& info, uint32_t& timescale,
                                         uint64_t& time) override;
  uint64_t GetLastRetrievedSampleOffset(uint32_t trackId) override;

  // Seeking: mpeg4file_seek.cpp

  uint64_t resetPlayback(uint64_t timeMs, uint32_t trackId, bool toSync, bool* failed, uint64_t currentTimeMs,
                         FS_SEEK_MODE mode) override;
  uint64_t skipNSyncSamples(int count, uint32_t trackId, bool* failed, uint64_t currentTimeMs) override;
  /// Takes back a seek that no read has followed.
  void resetPlaybackPos(uint32_t trackId);
  /// These put one track, and all, before their first sample.
  bool resetMediaPlayback(uint32_t trackId);
  void resetPlayback();

  // Finding a time without the reader's own search, which knows no fragments: mpeg4file_timesearch.cpp

  /// The sample at which playback resumes. Neither of these moves the track's position.
  virtual Result<Sample> getTimestampedSampleInfo(const Track& track, uint64_t timeMs, bool toSync,
                                                  uint64_t currentTimeMs);
  /// `rewind` says from which side the time is approached.
  virtual Result<Sample> getSampleAtTimestamp(const Track& track, int64_t time, bool rewind);

  // Progressive download: mpeg4file_download.cpp

  void updateBufferWritePtr(uint64_t offset) override;
  bool CanPlayTracks(uint64_t playbackTimeMs) override;
  bool getBufferedDuration(uint32_t trackId, int64_t offset, uint64_t* durationMs) override;
  bool GetOffsetForTime(uint64_t timeMs, uint64_t* offset, uint32_t trackId, uint64_t currentTimeMs,
                        uint64_t& reposTime) override;

 protected:
  explicit Mpeg4File(const OpenRequest& request);

  /// Parses the movie header, and for DASH the first fragment too. The constructor of the final class calls it last.
  void parseFirstFragment();
  /// Builds the table of tracks once the movie header is parsed.
  virtual PARSER_ERRORTYPE process_video_fmt_info();
  /// Frame rates, encoder delays and edits, from as much of each track as is parsed.
  void deriveTiming();
  void takeChannelsOfDtsFrames(Track& track);
  /// Parses the next 'moov' or 'moof' from where the reader stands. PARSER_ErrorEndOfFile when the clip ends first.
  PARSER_ERRORTYPE parseMetaData();

  // The whole of a track, wherever its samples lie. These move the box reader, and answer PARSER_ErrorEndOfFile
  // when there is no such fragment or sample.

  /// Parses the first fragment that is not yet known.
  virtual PARSER_ERRORTYPE ParseStream() = 0;
  /// Brings the sample that a read needs to hand. In DASH mode that may be a later one than it asks for.
  virtual PARSER_ERRORTYPE getSampleInfoError(const Track& track, uint64_t& sample) = 0;
  virtual Result<Sample> findSample(const Track& track, uint64_t sample) = 0;
  virtual Result<Sample> findSyncSample(const Track& track, uint64_t sample, bool rewind) = 0;
  /// Brings to hand the samples among which a time lies, or the track's last ones.
  virtual PARSER_ERRORTYPE findSamplesAround(const Track& track, int64_t time) = 0;
  /// Where the track's fragments after those at hand that lie wholly below `offset` end, as a time of its samples;
  /// nothing without such a fragment. The samples at hand stay so.
  virtual std::optional<int64_t> arrivedFragmentsEnd(const Track& track, uint64_t offset) = 0;

  // Requests for the samples at hand: mpeg4file_requests.cpp

  /// PARSER_ErrorEndOfFile when there is no such sample.
  Result<Sample> getSampleInfo(const Track& track, uint64_t sample);
  /// The same into a record of the caller's, which a copy out of a result would load before it is stored.
  PARSER_ERRORTYPE describeSampleAt(const Track& track, uint64_t sample, Sample& found);
  Result<Sample> getSyncSampleInfo(const Track& track, uint64_t sample, bool rewind);
  Result<video_fmt_tfra_entry_type> getTfraEntryInfo(const Track& track, int count, uint64_t time);

  // Stages of the search for a time: mpeg4file_timesearch.cpp

  /// Neighbours: `before` is not later than a time, and `after` is.
  struct Bracket {
    std::optional<Sample> before;
    std::optional<Sample> after;
  };
  enum Among { kAllSamples, kSyncSamples };

  static bool isMissing(const Result<Sample>& sample) { return sample.error() == PARSER_ErrorEndOfFile; }

  /// Among all samples, as a walk from the current one would meet them.
  Result<Bracket> bracketOnTheWay(const Track& track, int64_t time, bool rewind);
  /// The last sync sample that is not after the time when rewinding, else the first that is not before it. Where
  /// there is none, the nearest end of the track stands in.
  Result<Sample> syncSampleForTime(const Track& track, uint64_t timeMs, bool rewind);
  /// The current sample, or before any read the first that has a size and a duration.
  Result<Sample> seekOrigin(const Track& track);
  /// No true track has more samples than the clip has bytes, so no walk over samples needs more steps than this.
  uint64_t walkLimit() const { return std::min(m_clip.size(), m_clip.availability().offset); }

  static int64_t ticksOf(const Track& track, uint64_t timeMs) {
    return saturate<int64_t>(rescale(timeMs, track.media_timescale, kMillisecondsPerSecond));
  }
  /// A time before zero gives 0.
  static uint64_t millisecondsOf(const Track& track, int64_t time) {
    return rescale(saturate<uint64_t>(time), kMillisecondsPerSecond, track.media_timescale);
  }

  /// Makes `sample` the current one and the next to be read, and gives its time in milliseconds.
  /// PARSER_ErrorSeekFail when the clip ends before the sample's last byte.
  PARSER_ERRORTYPE holds(const Track& track, const Sample& sample);
  uint64_t moveTo(const Track& track, const Sample& sample);
  /// Whether the port has received the range, or all that it will.
  bool hasArrived(uint64_t offset, uint64_t size);
  /// Whether the track is listed, and this instance was opened for its media type.
  bool isPlayed(const Track& track) const;
  bool isDashMode() const { return m_reader != nullptr && m_reader->dash_mode; }
  const video_fmt_file_info_type& movie() const;
  video_fmt_mp4r_stream_type& streamState(const Track& track) {
    return video_fmt_mp4r_stream_state(*m_reader, track.stream_num);
  }
  TrackState& stateOf(const Track& track) { return m_trackStates[track.stream_num]; }

  video_fmt_mp4r_context_type* m_reader = nullptr;
  std::span<Track> m_tracks;  // the reader's records, listed or not; none until the movie header is parsed
  RegionParse m_parse;
  const FileSourceFileFormat m_fileFormat;  // the client's hint
  const bool m_playVideo;
  const bool m_playAudio;
  const bool m_playText;
  const bool m_playMeta;
  bool m_isFragmentedFile = false;

 private:
  // mpeg4file.cpp
  PARSER_ERRORTYPE parseHeaderPatiently();
  PARSER_ERRORTYPE parseHeader();
  PARSER_ERRORTYPE parseMovie();
  PARSER_ERRORTYPE peekMetaDataSize();
  PARSER_ERRORTYPE holdPlayedTables();
  void endReader();
  void finishParse();
  static void mp4ParseStatusCallback(video_fmt_status_type status, void* file, video_fmt_status_cb_info_type_t& info);
  void mp4ParseStatus(video_fmt_status_type status, video_fmt_status_cb_info_type_t& info);

  // mpeg4file_boxes.cpp
  PARSER_ERRORTYPE onBox(const video_fmt_atom_type& box);
  PARSER_ERRORTYPE onFragmentBox(const video_fmt_mp4r_atom_entry_type& moof);
  PARSER_ERRORTYPE onCodecConfig(const video_fmt_atom_type& box);
  PARSER_ERRORTYPE onTextEntry(const video_fmt_text_data_type& entry);

  // mpeg4file_requests.cpp
  struct StreamRequest;
  enum Demand { kAllOfIt, kWhatIsThere };
  static void mp4ReadStatusCallback(video_fmt_status_type status, void* request, video_fmt_status_cb_info_type_t& info);
  template <class Issue>
  Result<uint64_t> runRequest(const Track& track, Issue issue);
  Result<Sample> getSampleInfoAtTimeStamp(const Track& track, uint64_t time);
  /// The file offset of the sample's last byte.
  Result<uint64_t> getSampleAbsOffset(const Track& track, const Sample& sample);
  /// `position` counts within the track's data, like a sample's `offset`.
  PARSER_ERRORTYPE readTrackData(const Track& track, uint64_t position, MutableByteSpan out);
  /// Reads what the box reader has located at hand, and else has it read the range.
  PARSER_ERRORTYPE readAtHand(uint64_t fileOffset, MutableByteSpan out);
  PARSER_ERRORTYPE requestTrackData(const Track& track, uint64_t position, MutableByteSpan out);
  void answerDataRequest(video_fmt_get_data_type& request, Demand demand, ReaderReport& report);
  ClipBytes readClip(uint64_t offset, MutableByteSpan out, Demand demand, bool aside = false);

  // mpeg4file_tracks.cpp
  Result<bool> isPlayable(const Track& track);
  /// These give a record of zeros for an id that names no such track.
  const Track& record(uint32_t trackId);
  const Track& video(uint32_t trackId);
  const Track& audio(uint32_t trackId);

  // mpeg4file_config.cpp
  PARSER_ERRORTYPE getAv1Config(const Track& track, uint8_t* buf, uint32_t& size);
  void getNamedConfig(const Track& track, uint8_t* buf, uint32_t& size, FS_FORMAT_DATA_TYPE kind);

  // mpeg4file_read.cpp
  bool readsInBatches(const Track& track) const;
  PARSER_ERRORTYPE readSample(Track& track, MutableByteSpan out, uint32_t& size);
  PARSER_ERRORTYPE readPcmBatch(Track& track, Sample batch, MutableByteSpan out, uint32_t& size);
  PARSER_ERRORTYPE deliverSample(Track& track, const Sample& sample, MutableByteSpan out, uint32_t& size);
  PARSER_ERRORTYPE refuseSample(Track& track, const Sample& sample, size_t prefixSize, uint32_t& size);
  PARSER_ERRORTYPE refuseBuffer(Track& track, uint64_t needed, uint32_t& size);
  void consume(const Track& track, const Sample& sample, uint64_t count);
  PARSER_ERRORTYPE describeSample(const Track& track, file_sample_info_type& info);
  uint64_t currentTime(const Track& track);

  // mpeg4file_seek.cpp
  struct Landing {
    Sample sample;
    std::optional<int64_t> targetTime;  // of the sample that was asked for, in the modes that report it
  };
  Result<Landing> SeekToTime(const Track& track, uint64_t timeMs, FS_SEEK_MODE mode);
  Result<Landing> seekToSampleNumber(const Track& track, uint64_t number);
  Result<Landing> seekInFragments(const Track& track, uint64_t timeMs, bool toSync, uint64_t currentTimeMs,
                                  FS_SEEK_MODE mode);
  Result<Sample> closestInGroups(const Track& track, const Sample& found, int64_t timeMs);
  Result<Sample> syncSampleForMode(const Track& track, const Sample& target, FS_SEEK_MODE mode);
  Result<Sample> findNthSyncSample(const Track& track, uint64_t from, int count);

  // mpeg4file_timesearch.cpp
  Result<uint64_t> bisectSamplesAtHand(const Track& track, int64_t time);
  Result<uint64_t> estimateSample(const Track& track, int64_t time);
  Result<Bracket> bracketTime(const Track& track, int64_t time, Among among);
  Result<Bracket> bracketBackwards(const Track& track, uint64_t from, int64_t time, Among among);

  // mpeg4file_download.cpp
  bool canPlayTrack(Track& track, uint64_t timeMs);
  bool liesBelow(const Track& track, const Sample& sample, uint64_t offset);
  void walkBufferedSamples(const Track& track, uint64_t from, uint64_t offset);

  HeldBox m_moov;
  HeldBox m_moof;
  Availability m_arrived;     // as the port last told it
  bool m_awaitsData = false;  // something was wanted that lies beyond it
  bool m_bHttpHeaderParsed = false;

  std::array<TrackState, VIDEO_FMT_MAX_MEDIA_STREAMS> m_trackStates;
  bool m_bPlaybackStarted = false;  // a read or a seek has happened
  uint64_t m_pbTime = 0;            // the latest time that CanPlayTracks has agreed to
  bool m_bRawCodecData = false;
  uint32_t m_nextParamSet = 0;

  ClipMetaData m_metaData;
  ClipProtection m_protection;
  SampleDescriptions m_descriptions;
  HEIFParser m_images;
  MPEGHAudio m_mpegh;
};

}  // namespace sarn
