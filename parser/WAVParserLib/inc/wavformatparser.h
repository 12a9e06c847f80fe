#pragma once

#include "chunkwalker.h"
#include "iaudioparser.h"
#include "pcm.h"

namespace sarn {

/// The format of a WAV clip. The client receives these 32 bytes as the track's format block.
struct tech_data_wav {
  uint32_t valid = 0;
  uint16_t channels = 0;
  uint16_t reserved1 = 0;
  uint32_t sampleRate = 0;
  uint32_t bytesPerSecond = 0;
  uint16_t reserved2 = 0;
  uint16_t bitsPerSample = 0;
  uint16_t tag = 0;
  uint16_t blockAlign = 0;
  uint32_t channelMask = 0;
  uint8_t adpcmTag = 0;  // this and `samplesPerBlock`: IMA ADPCM with a two-byte extension
  uint8_t reserved3 = 0;
  uint16_t samplesPerBlock = 0;
};
static_assert(sizeof(tech_data_wav) == 32);

struct wav_audio_info_t {
  uint32_t maxBufferSize = 0;
  uint32_t blockAlign = 0;
};

/// The engine under WAVFile: finds the format and the data, and maps between times and bytes.
class wavformatParser final : public IAudioParser {
 public:
  explicit wavformatParser(ClipReader& clip) : m_clip(clip) {}

  FrameVerdict parse_frame_header(ByteSpan /*header*/, uint32_t& /*frameLength*/, uint32_t& /*frameTime*/) override {
    return kHasNoFrames;
  }
  void set_newfile_position(uint64_t offset) override { m_cursor.offset = offset; }

  /// The other operations need this to have succeeded.
  PARSER_ERRORTYPE StartParsing();

  const tech_data_wav& GetFormatChunk() const { return m_format; }
  wav_audio_info_t GetAudioInfo() const;
  uint64_t GetClipDurationInMsec() const;
  bool RandomAccessDenied() const;

  /// The time of the next byte to be read, in milliseconds.
  uint64_t GetCurSampleTime() const { return timeOfBytes(m_cursor.offset - m_dataStart); }
  /// The next run of whole frames, or one decoded block of IMA ADPCM.
  PARSER_ERRORTYPE GetCurrentSample(const PcmConversion& conversion, MutableByteSpan out, uint32_t& size);
  /// Moves to the first block that begins at or after the time, which may lie beyond the data.
  void Seek(uint64_t timeMs);

 private:
  Result<uint64_t> read_riff_chunk();
  Result<Chunk> findDataChunk(uint64_t clipSize);
  std::optional<uint64_t> sizeOfData(const Chunk& data, uint64_t clipSize) const;
  PARSER_ERRORTYPE read_fmt_chunk(const Chunk& chunk, uint64_t clipSize);
  PARSER_ERRORTYPE readImaBlock(MutableByteSpan out, uint32_t& size);

  uint32_t frameSize() const;
  uint32_t blockAlign() const { return m_format.blockAlign != 0 ? m_format.blockAlign : frameSize(); }
  uint64_t timeOfBytes(uint64_t bytes) const;
  uint64_t bytesOfTime(uint64_t timeMs) const;

  ClipReader& m_clip;
  tech_data_wav m_format;
  uint64_t m_dataStart = 0;
  uint64_t m_dataSize = 0;
  FrameCursor m_cursor;
};

}  // namespace sarn
