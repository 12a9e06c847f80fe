// Streams of frames with ID3 tags before and behind them, timed in microseconds: what MP3 and AAC share.
#pragma once

#include "framedaudiofile.h"
#include "id3tags.h"

namespace sarn {

class TaggedAudioEngine : public AudioEngine {
 public:
  const ID3Tags& tags();
  const metadata_id3v1_type* get_id3v1_info() override { return tags().id3v1(); }
  const metadata_id3v2_type* get_id3v2_info(uint32_t index) override;
  bool hasHlsTimestamp() const override { return m_hasHlsTimestamp; }

 protected:
  using AudioEngine::AudioEngine;

  /// Whether `bytes` begin like one of the tags that are appended to audio.
  static bool beginsTrailingTag(ByteSpan bytes);

  /// Moves the end of m_frames before the tags that close the clip. A download opens without them.
  void findTrailingTags();
  /// Makes up for that, once the download is complete.
  void catchUpOnTrailingTags();

  ID3Tags m_tags;
  bool m_hasHlsTimestamp = false;

 private:
  PARSER_ERRORTYPE readTrailingTags();

  bool m_trailingTagsPending = false;
};

class TaggedAudioFile : public FramedAudioFile {
 public:
  /// An item that no tag has is no error: its size is 0.
  PARSER_ERRORTYPE GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) override;
  FS_TEXT_ENCODING_TYPE GetMetaDataEncodingType() override { return m_metaDataEncoding; }
  PARSER_ERRORTYPE getAlbumArt(wchar_t* buf, uint32_t* size) override;

 protected:
  TaggedAudioFile(const OpenRequest& request, FileSourceFileFormat format)
      : FramedAudioFile(request, format, kMicrosecondsPerSecond) {}

  TaggedAudioEngine& engine() const override = 0;
  /// As ID3Tags::findAlbumArt.
  virtual PARSER_ERRORTYPE findAlbumArt(wchar_t* buf, uint32_t& size) {
    return engine().tags().findAlbumArt(buf, size);
  }

  /// open(), and again while the header has not arrived, as long as the clip's readers may wait for it.
  void openPatiently();

  FS_TEXT_ENCODING_TYPE m_metaDataEncoding = FS_ENCODING_TYPE_UNKNOWN;
};

}  // namespace sarn
