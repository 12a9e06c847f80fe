#pragma once

#include "chunktags.h"
#include "pcm.h"
#include "singletrackfile.h"

namespace sarn {

/// AIFF: big-endian PCM, of which 16 and 24 bits leave little-endian. AIFF-C is refused.
class CAiffParser final : public SingleTrackFile {
 public:
  explicit CAiffParser(const OpenRequest& request);

  FileSourceStatus SetConfiguration(FileSourceConfigItemEnum item) override;
  FileSourceStatus SetAudioOutputMode(FileSourceConfigItemEnum item) override { return SetConfiguration(item); }
  FileSourceStatus GetAudioOutputMode(bool* isSet, FileSourceConfigItemEnum item) override;
  PARSER_ERRORTYPE GetClipMetaData(wchar_t* buf, uint32_t* size, FileSourceMetaDataType type) override;
  FS_TEXT_ENCODING_TYPE GetMetaDataEncodingType() override { return m_encoding; }

 private:
  struct SoundData {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t chunkSize = 0;
  };

  PARSER_ERRORTYPE parseHeader() override;
  PARSER_ERRORTYPE readSample(MutableByteSpan out, uint32_t& size) override;
  Result<uint64_t> seekTo(uint64_t timeMs, uint64_t currentTimeMs) override;

  PARSER_ERRORTYPE ParseFORMChunk();
  PARSER_ERRORTYPE parseChunks();
  PARSER_ERRORTYPE parseChunk(const Chunk& chunk);
  PARSER_ERRORTYPE ParseCommonChunk(const Chunk& chunk);
  PARSER_ERRORTYPE ParseSoundChunk(const Chunk& chunk);

  uint32_t frameSize() const { return (m_track.bitsPerSample + 7) / 8 * m_track.channels; }
  uint64_t bytesPerSecond() const { return uint64_t{frameSize()} * m_track.sampleRate; }
  uint64_t timeOfBytes(uint64_t bytes) const { return rescale(bytes, kMillisecondsPerSecond, bytesPerSecond()); }

  SoundData m_sound;
  // A recorder that stopped, or a download that broke off, leaves the FORM claiming more than the clip holds. Its
  // sound then runs to the clip's end.
  bool m_cutShort = false;
  FrameCursor m_cursor;
  FileSourceConfigItemEnum m_outputMode = FILE_SOURCE_MEDIA_DISABLE_PCM_SAMPLE_UPGRADE;
  ChunkTags m_tags;
  FS_TEXT_ENCODING_TYPE m_encoding = FS_ENCODING_TYPE_UNKNOWN;
};

}  // namespace sarn
