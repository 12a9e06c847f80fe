// ASF clips: WMA, WMV and VC-1.
#pragma once

#include <optional>

#include "filebase.h"
#include "pcm.h"
#include "simpleindex.h"
#include "wmfdecode.h"

namespace sarn {

/// Lists the clip's first six streams by their stream numbers, and reads the first of its own media type. Times are
/// milliseconds.
class ASFFile final : public ClipFile {
 public:
  explicit ASFFile(const OpenRequest& request);

  // Samples and seeks: asffile.cpp
  PARSER_ERRORTYPE getNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size, uint32_t& extra) override;
  PARSER_ERRORTYPE peekCurSample(uint32_t trackId, file_sample_info_type* info) override;
  uint64_t getMediaTimestampForCurrentSample(uint32_t trackId) override;
  uint64_t GetLastRetrievedSampleOffset(uint32_t trackId) override;
  FileSourceStatus SetConfiguration(FileSourceConfigItemEnum item) override;
  bool randomAccessDenied() override;
  uint64_t resetPlayback(uint64_t timeMs, uint32_t trackId, bool toSync, bool* failed, uint64_t currentTimeMs,
                         FS_SEEK_MODE mode) override;

  // Progressive download: asffile_open.cpp
  bool parseHTTPStream() override;
  void updateBufferWritePtr(uint64_t offset) override { m_download.writeOffset = offset; }
  bool CanPlayTracks(uint64_t playbackTimeMs) override;

  // Tracks: asffile_tracks.cpp
  PARSER_ERRORTYPE GetFileFormat(FileSourceFileFormat& format) override;
  int32_t getNumTracks() override { return static_cast<int32_t>(tracks().size()); }
  uint32_t getTrackWholeIDList(uint32_t* ids) override;
  uint64_t getMovieDuration() const override { return header().playDuration(); }
  uint32_t getMovieTimescale() const override { return kMillisecondsPerSecond; }
  uint32_t getTrackMediaTimescale(uint32_t /*trackId*/) override { return kMillisecondsPerSecond; }
  uint64_t getTrackMediaDuration(uint32_t trackId) override;
  uint8_t getTrackOTIType(uint32_t trackId) override;
  int32_t getTrackMaxBufferSizeDB(uint32_t trackId) override;
  uint32_t getTrackAverageBitrate(uint32_t trackId) override;
  uint32_t getTrackMaxBitrate(uint32_t trackId) override;
  PARSER_ERRORTYPE getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) override;
  PARSER_ERRORTYPE GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) override;

  float getTrackVideoFrameRate(uint32_t trackId) override;
  uint32_t getTrackVideoFrameWidth(uint32_t trackId) override { return streamOf(trackId).bitmap.width; }
  uint32_t getTrackVideoFrameHeight(uint32_t trackId) override { return streamOf(trackId).bitmap.height; }

  uint8_t getTrackAudioFormat(uint32_t /*trackId*/) override { return UINT8_MAX; }
  uint32_t getTrackAudioSamplingFreq(uint32_t trackId) override { return streamOf(trackId).wave.sampleRate; }
  int32_t GetNumAudioChannels(uint32_t trackId) override { return streamOf(trackId).wave.channels; }
  uint32_t GetAudioBitsPerSample(uint32_t trackId) override { return streamOf(trackId).wave.bitsPerSample; }
  uint16_t GetFormatTag(uint32_t trackId) override { return streamOf(trackId).wave.tag; }
  uint32_t GetBlockAlign(uint32_t trackId) override { return streamOf(trackId).wave.blockAlign; }
  uint32_t GetAudioChannelMask(uint32_t trackId) override { return streamOf(trackId).options.channelMask; }
  uint32_t GetAudioEncoderOptions(uint32_t trackId) override { return streamOf(trackId).options.encodeOptions; }
  uint16_t GetAudioAdvancedEncodeOptions(uint32_t trackId) override;
  uint32_t GetAudioAdvancedEncodeOptions2(uint32_t trackId) override;
  uint32_t GetFixedAsfAudioPacketSize(uint32_t /*trackId*/) override { return header().cbPacketSize; }
  uint32_t GetAudioVirtualPacketSize(uint32_t trackId) override;
  uint32_t GetAudioASFPacketDuration(uint32_t trackId) override;

  // Metadata and protection: asffile_metadata.cpp
  PARSER_ERRORTYPE GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) override;
  PARSER_ERRORTYPE getAlbumArt(wchar_t* buf, uint32_t* size) override;
  bool IsDRMProtection() override;
  PARSER_ERRORTYPE GetDRMType(FileSourceDrmType& type) override;
  PARSER_ERRORTYPE GetNumberOfDRMSupported(uint32_t* count) override;
  FileSourceStatus GetJanusDRMInfo(void* data, uint32_t* size) override;

 private:
  static constexpr size_t kMaxTracks = 6;

  enum ParserState { PARSER_READY, PARSER_PAUSE, PARSER_FAILED };

  struct Download {
    ParserState m_eParserState = PARSER_PAUSE;
    uint64_t writeOffset = 0;  // as the source layer last reported it
    /// How far the download must come before playback starts, or resumes after an under-run.
    std::optional<uint64_t> m_HttpDataBufferMinOffsetRequired;
  };

  /// Of the track that is read.
  struct Playback {
    SampleFields sample;
    uint64_t qwUnitSampleId = 0;
    uint32_t m_nRequiredBufSize = 0;  // of a unit that did not fit the client's buffer
    uint64_t m_nLastSampleTime = 0;   // the latest of any video frame
    bool m_bWaitForSyncFrame = false;
    std::optional<uint64_t> audioEndedAt;  // the time of a seek that went past the last unit
    PcmConversion conversion;
  };

  const asf::HeaderInfo& header() const { return m_context.tHeaderInfo; }
  std::span<const asf::StreamInfo> tracks() const { return slice(m_context.streams.span(), 0, kMaxTracks); }
  const asf::StreamInfo* findTrack(uint32_t trackId) const;
  /// An unknown track reads as a binary stream of which nothing is known.
  const asf::StreamInfo& streamOf(uint32_t trackId) const;
  bool isRead(uint32_t trackId) const { return m_demux && m_demux->stream().wStreamNumber == trackId; }

  Result<uint32_t> getMetaDataSize();
  PARSER_ERRORTYPE ParseMetaData(uint32_t headerSize);
  void selectStream();
  PARSER_ERRORTYPE parseDownloadedHeader();
  uint64_t bufferingTarget(uint64_t playbackTimeMs);

  PARSER_ERRORTYPE refuseRead(uint32_t trackId) const;
  PARSER_ERRORTYPE GetStandardAudioFrame(asf::Demultiplexer& demux, MutableByteSpan out, uint32_t& size);
  PARSER_ERRORTYPE GetVideoFrame(asf::Demultiplexer& demux, MutableByteSpan out, uint32_t& size);
  void recordUnit(const asf::UnitHeader& unit);
  Result<uint64_t> SetTimeStampedSample(asf::Demultiplexer& demux, uint64_t timeMs, uint64_t currentTimeMs);
  Result<uint64_t> seekVideo(asf::Demultiplexer& demux, uint64_t timeMs, uint64_t currentTimeMs);
  Result<uint64_t> seekAudio(asf::Demultiplexer& demux, uint64_t timeMs);
  const asf::SimpleIndex* simpleIndex();

  PARSER_ERRORTYPE getAudioParameter(const asf::StreamInfo& stream, uint32_t paramIndex, void* param);
  PARSER_ERRORTYPE getProtectionParameter(uint32_t paramIndex, void* param);

  bool m_playAudio;
  bool m_playVideo;
  TrackedBytes m_headerBytes;
  asf::WMCDecoderContext m_context;  // empty until the header is accepted
  std::optional<asf::Demultiplexer> m_demux;
  /// Looked for at the first video seek once the whole clip is there.
  std::optional<std::optional<asf::SimpleIndex>> m_simpleIndex;
  Playback m_playback;
  Download m_download;
  uint32_t m_nAudioPacketDuration = 0;
  /// The size of the PlayReady header that the client was told, by which it sized the buffer that the header goes to.
  std::optional<size_t> m_playReadySizeTold;
};

}  // namespace sarn
