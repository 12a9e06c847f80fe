/*
 * Presents an Ogg clip through the ClipFile interface: the parser finds streams and packets, and
 * this class keeps what the client sees of each track. The open runs ParseMetaData, and
 * parseHTTPStream repeats it while a download is short of data. Tracks exist only after that has
 * succeeded. From then on, samples, seeks and track questions look up the stream by its id, with
 * all tracks drawing on the parser's single read position.
 */
#pragma once

#include "filebase.h"
#include "oggstreamparser.h"

namespace sarn {

/// Ogg with Vorbis, Opus or FLAC. A track's id is its place among the served streams, and a sample is one packet.
class OGGStream final : public ClipFile {
 public:
  explicit OGGStream(const OpenRequest& request);

  // True once the open needs no more data, which does not mean that it succeeded.
  bool parseHTTPStream() override;

  PARSER_ERRORTYPE getNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size, uint32_t& extra) override;
  PARSER_ERRORTYPE peekCurSample(uint32_t trackId, file_sample_info_type* info) override;
  uint64_t getMediaTimestampForCurrentSample(uint32_t trackId) override;
  uint64_t resetPlayback(uint64_t timeMs, uint32_t trackId, bool toSync, bool* failed, uint64_t currentTimeMs,
                         FS_SEEK_MODE mode) override;

  PARSER_ERRORTYPE GetFileFormat(FileSourceFileFormat& format) override;
  int32_t getNumTracks() override { return static_cast<int32_t>(streams().size()); }
  uint32_t getTrackWholeIDList(uint32_t* ids) override;
  uint64_t getMovieDuration() const override;
  uint32_t getMovieTimescale() const override { return kMillisecondsPerSecond; }
  // Tracks are not timed apart: each gives the duration of the clip.
  uint64_t getTrackMediaDuration(uint32_t /*trackId*/) override { return getMovieDuration(); }
  uint32_t getTrackMediaTimescale(uint32_t /*trackId*/) override { return kMillisecondsPerSecond; }

  uint8_t getTrackOTIType(uint32_t trackId) override;
  uint32_t getTrackAudioSamplingFreq(uint32_t trackId) override { return GetAudioStreamInfo(trackId).sampleRate; }
  int32_t GetNumAudioChannels(uint32_t trackId) override { return GetAudioStreamInfo(trackId).channels; }
  uint32_t GetAudioBitsPerSample(uint32_t trackId) override { return GetAudioStreamInfo(trackId).bitsPerSample; }
  uint32_t getTrackAverageBitrate(uint32_t trackId) override;
  uint32_t getTrackMaxBitrate(uint32_t trackId) override { return streamOf(trackId).maxBitRate; }
  uint32_t getTrackMinBitrate(uint32_t trackId) override { return streamOf(trackId).minBitRate; }
  float getTrackVideoFrameRate(uint32_t trackId) override;
  uint32_t getTrackVideoFrameWidth(uint32_t trackId) override;
  uint32_t getTrackVideoFrameHeight(uint32_t trackId) override;
  int32_t getTrackMaxBufferSizeDB(uint32_t trackId) override;
  PARSER_ERRORTYPE getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) override;
  PARSER_ERRORTYPE GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) override;
  bool GetFlacCodecData(uint32_t trackId, flac_format_data* data) override;

  PARSER_ERRORTYPE GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) override;
  FS_TEXT_ENCODING_TYPE GetMetaDataEncodingType() override { return m_encoding; }
  PARSER_ERRORTYPE getAlbumArt(wchar_t* buf, uint32_t* size) override;

 private:
  struct Track {
    // Describes the sample given last, or the place reached by a later seek.
    SampleFields sample;
    // Index of the next codec header to hand out as a sample. Only a seek to time 0 sets it back.
    size_t headersDelivered = 0;
  };
  /// Those that the codec lacks are empty, and come last.
  using CodecHeaders = std::array<ByteSpan, 3>;

  void ParseMetaData();
  // Limited by m_trackCount, so streams that the parser gathered in an open that did not finish
  // stay hidden.
  std::span<const OggStreamInfo> streams() const { return m_parser.streams().first(m_trackCount); }
  // Must hold before m_tracks is indexed; streamOf can take an unknown id, but that array cannot.
  bool hasTrack(uint32_t trackId) const { return trackId < m_trackCount; }
  /// An empty record for an unknown id.
  const OggStreamInfo& streamOf(uint32_t trackId) const { return hasTrack(trackId) ? streams()[trackId] : m_noStream; }
  const OggStreamInfo& GetAudioStreamInfo(uint32_t trackId) const;
  CodecHeaders headersOf(const OggStreamInfo& stream) const;
  uint32_t GetCodecHeaderSize(const OggStreamInfo& stream) const;
  PARSER_ERRORTYPE readPacket(uint32_t trackId, MutableByteSpan out, OggPacket& packet);

  // Asking for the duration of a download whose end has come since the open reads its last pages.
  mutable OGGStreamParser m_parser{m_clip};
  // Set when the last attempt ran out of data, and the sole reason to try again.
  bool m_shortOfData = false;
  size_t m_trackCount = 0;
  std::array<Track, OGGStreamParser::kMostStreams> m_tracks;
  const OggStreamInfo m_noStream;
  // Belongs to the last call of GetClipMetaData, so ask for it after the text has been fetched and
  // before another tag is.
  FS_TEXT_ENCODING_TYPE m_encoding = FS_ENCODING_TYPE_UNKNOWN;
};

}  // namespace sarn
