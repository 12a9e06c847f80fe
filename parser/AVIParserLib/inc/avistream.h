// One stream of an AVI clip: what its "strl" list says, the ids of its chunks and its clock.
#pragma once

#include "chunkwalker.h"
#include "codecbyte.h"
#include "codecrecords.h"

namespace sarn::avi {

enum cType : uint8_t {
  AVI_CHUNK_OTHER = 0,
  AVI_CHUNK_DRM = 3,
  AVI_CHUNK_AUDIO = 4,
  AVI_CHUNK_VIDEO = 5,
  AVI_CHUNK_SUBTITLE = 6,
};

constexpr uint32_t kNoStream = 0xFFFF;
constexpr uint32_t kFourCCSize = 4;
constexpr uint32_t kChunkHeaderSize = kRiffChunks.headerSize();

/// The stream number with which a chunk id begins, or kNoStream. One digit is enough, in either place.
uint32_t ascii_2_short_int(uint32_t chunkId);

/// What the two letters that end a chunk id say of its content.
constexpr cType chunkTypeOf(uint32_t chunkId) {
  switch (chunkId & 0xFFFF) {
    case fourCC("\0\0dc"):
    case fourCC("\0\0db"): return AVI_CHUNK_VIDEO;
    case fourCC("\0\0wb"): return AVI_CHUNK_AUDIO;
    case fourCC("\0\0sb"): return AVI_CHUNK_SUBTITLE;
    case fourCC("\0\0dd"): return AVI_CHUNK_DRM;
    default: return AVI_CHUNK_OTHER;
  }
}

constexpr uint64_t paddedEnd(const Chunk& chunk) { return chunk.dataOffset + chunk.size + chunk.size % 2; }

/// The type of a "LIST", or the form of a "RIFF".
Result<uint32_t> readListType(ClipReader& clip, const Chunk& list);

/// The fields of "strh" that are of use.
struct StreamHeader {
  uint32_t fccType = 0;
  uint32_t fccHandler = 0;
  uint32_t dwFlags = 0;
  uint32_t dwInitialFrames = 0;
  uint32_t dwScale = 0;
  uint32_t dwRate = 0;
  uint32_t dwStart = 0;
  uint32_t dwLength = 0;
  uint32_t dwSuggestedBufferSize = 0;
  uint32_t dwSampleSize = 0;
};

StreamHeader parseStreamHeader(ByteSpan strh);

/// How much of a stream lies before some place. AVI stores no times: they follow from these.
struct Progress {
  uint64_t chunks = 0;
  uint64_t bytes = 0;

  Progress after(uint64_t chunkSize) const { return {chunks + 1, bytes + chunkSize}; }
};

/// Writers put empty audio chunks where B-frames hold the video back. They hold no audio, so no clock counts them;
/// an empty video chunk is a dropped frame, which takes its time.
inline bool movesTheClock(cType kind, uint64_t chunkSize) { return chunkSize != 0 || kind != AVI_CHUNK_AUDIO; }

struct Stream {
  /// Takes "strf". A video format that names a subtitle codec changes the stream's type.
  PARSER_ERRORTYPE loadFormat(ClipReader& clip, const Chunk& strf);
  CodecByte identifyCodec() const;

  bool isAudioOrVideo() const { return type == AVI_CHUNK_AUDIO || type == AVI_CHUNK_VIDEO; }
  bool isVBR() const;
  bool isEightBitPcm() const { return codec == kCodecPCM && wave.bitsPerSample == 8; }
  /// The AudioSpecificConfig of AAC, which is empty where the frames carry ADTS headers.
  ByteSpan aacConfiguration() const;

  /// These are milliseconds, worked out in single precision; 0 for a stream without a clock.
  uint64_t timeAt(const Progress& before) const;
  uint64_t chunkDuration(const Progress& before, uint64_t chunkSize) const;
  /// `length` is the sum of an OpenDML index's durations, which replaces dwLength.
  uint64_t durationOf(std::optional<uint64_t> length) const;

  cType type = AVI_CHUNK_OTHER;
  CodecByte codec = kCodecNone;
  uint64_t duration = 0;
  StreamHeader header;
  TrackedBytes format;
  WaveFormat wave;  // this and `bitmap` are views of `format`
  BitmapInfo bitmap;

 private:
  float secondsPerChunk() const;
};

}  // namespace sarn::avi
