// Matroska and WebM.
#pragma once

#include "filebase.h"
#include "log.h"
#include "mkavparser.h"

namespace sarn {

/// A track's id is its TrackNumber, and all times are microseconds.
class MKAVFile final : public ClipFile {
 public:
  explicit MKAVFile(const OpenRequest& request);

  bool parseHTTPStream() override;
  PARSER_ERRORTYPE GetFileFormat(FileSourceFileFormat& format) override;
  // Counts every track that the parser lists, also those past kMaxReadableTracks, so a clip of
  // eight tracks reports 8 though only six can be read. It is 0 until the open has succeeded,
  // because tracks() is empty before that.
  int32_t getNumTracks() override { return static_cast<int32_t>(m_parser.tracks().size()); }
  uint32_t getTrackWholeIDList(uint32_t* ids) override;
  uint64_t getMovieDuration() const override;
  uint32_t getMovieTimescale() const override { return kMicrosecondsPerSecond; }

  // m_parser keeps a single reading position for the whole clip, so reading one track moves the
  // place from which the others go on.
  PARSER_ERRORTYPE getNextMediaSample(uint32_t trackId, uint8_t* buf, uint32_t* size, uint32_t& extra) override;
  PARSER_ERRORTYPE peekCurSample(uint32_t trackId, file_sample_info_type* info) override;
  uint64_t getMediaTimestampForCurrentSample(uint32_t trackId) override;
  bool isExtraMetaPresent(uint32_t trackId) override { return track(trackId).video.pHDR10PlusInfo != nullptr; }

  // The question has an effect: prepareRandomAccess gets the parser ready to seek, and access
  // counts as denied when that fails.
  bool randomAccessDenied() override { return !m_parser.prepareRandomAccess(); }
  /// Unlike other parsers, it returns the time reached in microseconds.
  uint64_t resetPlayback(uint64_t timeMs, uint32_t trackId, bool toSync, bool* failed, uint64_t currentTimeMs,
                         FS_SEEK_MODE mode) override;

  uint8_t getTrackOTIType(uint32_t trackId) override;
  // Every id, even an unknown one, gets the duration of the whole clip, in the same microseconds
  // that the timescale below announces.
  uint64_t getTrackMediaDuration(uint32_t /*trackId*/) override { return getMovieDuration(); }
  uint32_t getTrackMediaTimescale(uint32_t /*trackId*/) override { return kMicrosecondsPerSecond; }
  int32_t getTrackMaxBufferSizeDB(uint32_t trackId) override;
  void getTrackLanguage(uint32_t trackId, uint8_t* language) override;

  float getTrackVideoFrameRate(uint32_t trackId) override;
  uint32_t getTrackVideoFrameWidth(uint32_t trackId) override;
  uint32_t getTrackVideoFrameHeight(uint32_t trackId) override;

  // Saturating keeps an oversized value from the clip at the limit of the return type. A plain
  // cast would wrap it, so that 4294967298 came out as a believable 2.
  uint32_t getTrackAudioSamplingFreq(uint32_t id) override { return saturate<uint32_t>(audio(id).ullSamplingFreq); }
  // The limit here is the signed one, 2147483647, so a huge count cannot turn negative.
  int32_t GetNumAudioChannels(uint32_t id) override { return saturate<int32_t>(audio(id).ullChannels); }
  uint32_t GetAudioBitsPerSample(uint32_t id) override { return saturate<uint32_t>(audio(id).ullBitsPerSample); }
  uint32_t GetAudioChannelMask(uint32_t id) override { return saturate<uint32_t>(audio(id).ullChannelMask); }
  uint16_t GetFormatTag(uint32_t id) override { return audio(id).usFormatTag; }
  uint32_t GetBlockAlign(uint32_t id) override { return audio(id).usBlockAlign; }
  // The same field as GetBlockAlign, so the two answers always agree.
  uint32_t GetAudioVirtualPacketSize(uint32_t id) override { return audio(id).usBlockAlign; }
  uint32_t GetFixedAsfAudioPacketSize(uint32_t id) override { return getTrackMaxBufferSizeDB(id); }
  uint32_t getTrackAverageBitrate(uint32_t id) override { return audio(id).ulBitRate; }
  uint32_t getTrackMaxBitrate(uint32_t id) override { return audio(id).ulMaxBitRate; }
  uint32_t GetAudioEncoderOptions(uint32_t id) override { return audio(id).usEncodeOptions; }
  uint16_t GetAudioAdvancedEncodeOptions(uint32_t id) override { return audio(id).usAdvancedEncodeOptions; }
  uint32_t GetAudioAdvancedEncodeOptions2(uint32_t id) override { return audio(id).ulAdvancedEncodeOptions2; }
  uint8_t GetAACAudioFormat(uint32_t trackId) override;
  uint8_t GetAACAudioProfile(uint32_t trackId) override;

  // Merely stores the choice; nothing is read or converted at this point.
  void getCodecDatainRawFormat(bool raw) override { m_rawCodecData = raw; }
  PARSER_ERRORTYPE getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) override;
  PARSER_ERRORTYPE getTrackCSD(uint32_t trackId, uint8_t* buf, uint32_t* size, FS_FORMAT_DATA_TYPE kind) override;

  FileSourceStatus SetAudioOutputMode(FileSourceConfigItemEnum item) override;
  FileSourceStatus GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) override;
  PARSER_ERRORTYPE GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) override;
  PARSER_ERRORTYPE SetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) override;
  PARSER_ERRORTYPE GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) override;

  bool IsDRMProtection() override { return m_protected; }
  PARSER_ERRORTYPE GetDRMType(FileSourceDrmType& type) override;

 private:
  /// Later tracks are listed, but can be neither read nor sought.
  static constexpr size_t kMaxReadableTracks = 6;

  void ParseMetaData();
  /// Nothing for a track that is unknown or not readable. Each sample asks three times, so it is inline: a call
  /// built the answer on the stack, and its caller waited to read it back.
  std::optional<size_t> MapTrackIdToIndex(uint32_t trackId) {
    // The cut comes before the search, so the seventh track is not found even when its number
    // matches. An index returned is therefore always below kMaxReadableTracks and fits m_samples.
    const auto readable = slice(m_parser.tracks(), 0, kMaxReadableTracks);
    // With TrackNumbers 1, 2 and 5, id 5 stops at index 2, while id 3 runs on to 3, the size,
    // which means not found. Of two tracks with the same number the first wins.
    size_t index = 0;
    while (index < readable.size() && readable[index].ullTrackNumber != trackId) ++index;
    // The status logged is 1 for an id that was not found and 0 for one that was.
    SARN_LOG(kLogLow, "MKAVFile::MapTrackIdToIndex status %d for trackid %u", index == readable.size(), trackId);
    return index < readable.size() ? std::optional(index) : std::nullopt;
  }
  /// An unknown id gives an empty track.
  const mkav::Track& track(uint32_t trackId);
  // Gives a reference for any id, which is why the one-line getters above read fields without a
  // check.
  const mkav::_mkav_audio_info_t& audio(uint32_t trackId);
  // A key ID counts in WebM alone; in other Matroska clips a track that has one is not treated as
  // encrypted here.
  bool isEncrypted(const mkav::Track& entry) const { return m_parser.isWebm() && entry.keyId; }
  ByteSpan segmentString(FileSourceMetaDataType type);

  // Keeps a reference to m_clip, which belongs to the base class and so is built before the parser
  // and outlives it.
  mkav::MKAVParser m_parser{m_clip};
  // What track() can refer to when no track matches. It is const, so no caller can leave data in
  // it for the next unknown id.
  const mkav::Track m_noTrack{};
  bool m_openEnded = false;
  bool m_protected = false;
  bool m_rawCodecData = false;
  bool m_clientSetBufferSize = false;
  std::optional<uint64_t> m_lastSeekPosition;
  // One entry for each readable track; its size and the cut in MapTrackIdToIndex must stay the
  // same constant.
  std::array<SampleFields, kMaxReadableTracks> m_samples;
  FileSourceEncryptionInfo m_encryption{};  // of the last sample of m_encryptionTrack
  std::optional<size_t> m_encryptionTrack;
};

}  // namespace sarn
