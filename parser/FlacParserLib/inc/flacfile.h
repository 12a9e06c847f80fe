/*
 * Joins the metadata parser and the frame search to the single-track interface. Opening fills
 * m_parser and finds the first frame; after that, reads in either output mode and seeks all move
 * one position, m_nCurrOffset.
 */
#pragma once

#include "flacframefinder.h"
#include "seekbracket.h"
#include "singletrackfile.h"

namespace sarn {

/// Native FLAC: one track, whose id is 0, and by default one frame in each sample.
class flacfile final : public SingleTrackFile {
 public:
  explicit flacfile(const OpenRequest& request);

  uint32_t getTrackWholeIDList(uint32_t* ids) override;
  FileSourceStatus SetAudioOutputMode(FileSourceConfigItemEnum item) override;
  FileSourceStatus GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) override;

  bool GetFlacCodecData(uint32_t /*trackId*/, flac_format_data* data) override {
    return _success && m_parser.GetFlacCodecData(data);
  }
  PARSER_ERRORTYPE GetStreamParameter(uint32_t trackId, uint32_t paramIndex, void* param) override;
  PARSER_ERRORTYPE getTrackDecoderSpecificInfoContent(uint32_t trackId, uint8_t* buf, uint32_t* size) override;

  PARSER_ERRORTYPE GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) override;
  FS_TEXT_ENCODING_TYPE GetMetaDataEncodingType() override { return m_encoding; }
  PARSER_ERRORTYPE getAlbumArt(wchar_t* buf, uint32_t* size) override;

 private:
  static constexpr uint32_t kFlacTrackId = 0;
  using Place = SeekBracket::Point;

  PARSER_ERRORTYPE parseHeader() override;
  PARSER_ERRORTYPE ParseMetaData();
  PARSER_ERRORTYPE readSample(MutableByteSpan out, uint32_t& size) override;
  PARSER_ERRORTYPE readFrame(MutableByteSpan out, uint32_t& size);
  PARSER_ERRORTYPE readBytes(MutableByteSpan out, uint32_t& size);

  Result<uint64_t> seekTo(uint64_t timeMs, uint64_t currentTimeMs) override;
  // For 1200 ms the mark is 1000 ms, so playback may resume before the requested time; for 1300 ms
  // it is 1500 ms.
  Result<Place> seekToMark(uint64_t timeMs);
  SeekBracket wholeClip(uint64_t timeMs) const;
  // Reports a miss to the bracket as well as a find, so that the search can go on after either.
  Result<Place> probe(SeekBracket& bracket, uint64_t offset);

  FlacParser m_parser;
  // Refers to m_parser itself, so it follows each new parse without being told.
  FlacFrameFinder m_frames{m_clip, m_parser};
  uint64_t m_firstFrameOffset = 0;
  uint64_t m_nCurrOffset = 0;
  FileSourceConfigItemEnum m_outputMode = FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME;
  // Describes the latest GetClipMetaData() answer: UTF-8 once a listed type was answered,
  // otherwise unknown.
  FS_TEXT_ENCODING_TYPE m_encoding = FS_ENCODING_TYPE_UNKNOWN;
};

}  // namespace sarn
