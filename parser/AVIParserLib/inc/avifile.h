// AVI, with the OpenDML extensions.
#pragma once

#include "aviparser.h"
#include "filebase.h"
#include "nalunits.h"
#include "outputmodes.h"

namespace sarn {

/// All times are milliseconds.
class AVIFile final : public ClipFile {
 public:
  explicit AVIFile(const OpenRequest& request);
  ~AVIFile() override;

  bool parseHTTPStream() override;
  PARSER_ERRORTYPE GetFileFormat(FileSourceFileFormat& format) override;
  bool isAviFileInstance() override { return true; }
  int32_t getNumTracks() override { return static_cast<int32_t>(m_parser.streams().size()); }
  uint32_t getTrackWholeIDList(uint32_t* ids) override;
  uint64_t getMovieDuration() const override { return m_parser.GetClipDurationInMsec(); }
  uint32_t getMovieTimescale() const override { return kMillisecondsPerSecond; }
  bool IsDRMProtection() override { return m_parser.IsDRMProtection(); }
  PARSER_ERRORTYPE GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) override;
  FS_TEXT_ENCODING_TYPE GetMetaDataEncodingType() override { return FS_ENCODING_TYPE_UTF8; }

  PARSER_ERRORTYPE getNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size, uint32_t& extra) override;
  PARSER_ERRORTYPE peekCurSample(uint32_t trackId, file_sample_info_type* info) override;
  uint64_t getMediaTimestampForCurrentSample(uint32_t trackId) override;

  /// Subtitles never move, so they leave the answer to the other instances.
  bool randomAccessDenied() override { return m_played != avi::AVI_CHUNK_SUBTITLE && m_parser.randomAccessDenied(); }
  uint64_t resetPlayback(uint64_t timeMs, uint32_t trackId, bool toSync, bool* failed, uint64_t currentTimeMs,
                         FS_SEEK_MODE mode) override;

  uint8_t getTrackOTIType(uint32_t id) override { return stream(id).codec; }
  uint64_t getTrackMediaDuration(uint32_t id) override { return stream(id).duration; }
  uint32_t getTrackMediaTimescale(uint32_t /*trackId*/) override { return kMillisecondsPerSecond; }
  int32_t getTrackMaxBufferSizeDB(uint32_t trackId) override;
  uint32_t getTrackAverageBitrate(uint32_t trackId) override;

  float getTrackVideoFrameRate(uint32_t trackId) override;
  uint32_t getTrackVideoFrameWidth(uint32_t /*trackId*/) override { return m_parser.GetAVIHeader().dwWidth; }
  uint32_t getTrackVideoFrameHeight(uint32_t /*trackId*/) override { return m_parser.GetAVIHeader().dwHeight; }

  uint32_t getTrackAudioSamplingFreq(uint32_t id) override { return stream(id).wave.sampleRate; }
  int32_t GetNumAudioChannels(uint32_t id) override { return stream(id).wave.channels; }
  uint32_t GetAudioBitsPerSample(uint32_t id) override { return stream(id).wave.bitsPerSample; }
  uint16_t GetFormatTag(uint32_t id) override { return stream(id).wave.tag; }
  uint32_t GetBlockAlign(uint32_t id) override { return stream(id).wave.blockAlign; }
  uint32_t GetFixedAsfAudioPacketSize(uint32_t id) override { return audioHeader(id).dwSuggestedBufferSize; }
  uint32_t GetAudioVirtualPacketSize(uint32_t id) override { return audioHeader(id).dwSampleSize; }
  uint32_t GetAudioEncoderOptions(uint32_t id) override { return wmaOptions(id).encodeOptions; }
  uint16_t GetAudioAdvancedEncodeOptions(uint32_t id) override { return wmaOptions(id).advancedEncodeOptions; }
  uint32_t GetAudioAdvancedEncodeOptions2(uint32_t id) override { return wmaOptions(id).advancedEncodeOptions2; }
  uint32_t GetAudioChannelMask(uint32_t id) override { return wmaOptions(id).channelMask; }
  uint8_t GetAACAudioProfile(uint32_t /*trackId*/) override { return m_aacInfo.audioObjectType; }
  uint8_t GetAACAudioFormat(uint32_t /*trackId*/) override { return m_aacInfo.transport; }

  PARSER_ERRORTYPE getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) override;
  PARSER_ERRORTYPE GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) override;

  /// The modes change nothing here: the source layer cuts the frames.
  FileSourceStatus SetAudioOutputMode(FileSourceConfigItemEnum item) override;
  FileSourceStatus GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) override {
    return m_outputModes.confirm(isSet, item);
  }
  FileSourceStatus SetConfiguration(FileSourceConfigItemEnum item) override;

 private:
  /// Known once the client has asked for the codec data.
  struct avi_aac_info {
    uint8_t audioObjectType = 0;
    uint8_t transport = FILE_SOURCE_AAC_FORMAT_UNKNOWN;
  };

  const avi::Stream& stream(uint32_t trackId) const { return m_parser.stream(trackId); }
  bool isReadable(uint32_t trackId) const {
    return trackId < avi::kMaxReadableTracks && stream(trackId).type != avi::AVI_CHUNK_OTHER;
  }
  /// Null when the clip has no track of the kind that this instance plays.
  const avi::Stream* selectedStream() const;
  avi::StreamHeader audioHeader(uint32_t trackId) const;
  WmaOptions wmaOptions(uint32_t trackId) const;

  void ParseMetaData();
  PARSER_ERRORTYPE getNextAVIMediaSample(uint32_t trackId, MutableByteSpan out, uint32_t& size);
  Result<bool> isKeyFrame(uint32_t trackId, const Chunk& chunk, ByteSpan frame);
  PARSER_ERRORTYPE readPayload(const Chunk& chunk, bool widen, MutableByteSpan out);
  void noteRefusedChunk(const avi::Stream& track, uint64_t size);

  /// At most `limit` bytes of the sample at `cursor`, which moves past it. They are a view of the clip.
  ClipBytes viewNextSample(avi::Cursor& cursor, uint32_t trackId, uint64_t limit);
  /// Each gives bytes that last until the next read of the clip, and empty ones when the track has no such data.
  Result<ByteSpan> codecData(uint32_t trackId);
  Result<ByteSpan> GetAVIVolHeader(uint32_t trackId);
  Result<ByteSpan> volHeaderOfFirstFrame(uint32_t trackId);
  Result<ByteSpan> h264ParameterSets(uint32_t trackId);
  Result<ByteSpan> aacConfiguration(uint32_t trackId);

  const avi::cType m_played;
  avi::aviParser m_parser{m_clip, m_played};
  bool m_openEnded = false;
  bool m_justSought = false;
  bool m_widenPcm = false;
  AudioOutputModes m_outputModes;
  uint32_t m_refusedChunkSize = 0;  // the last chunk that did not fit the client's buffer
  std::array<SampleFields, avi::kMaxReadableTracks> m_samples;
  avi_aac_info m_aacInfo;
  std::array<CODEC_CONFIG_INFO_TYPE, avi::kMaxReadableTracks> m_parameterSets;
  std::array<uint8_t, 52> m_builtCodecData{};  // room for the largest, that of "mpg4"
};

}  // namespace sarn
