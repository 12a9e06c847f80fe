// The records of the public interface: tracks, samples, album art and protection. All times are microseconds.
#pragma once

#include <cstdint>

#include "sarnparser/filesourceenums.h"

/// No clip lists more tracks than this.
inline constexpr uint32_t FILE_SOURCE_MAX_NUM_TRACKS = 12;

/// One row of the clip's track list.
struct FileSourceTrackIdInfoType {
  uint32_t id;
  bool bSelected;
  FileSourceMjMediaType majorType;
};

struct FileSourceAudioInfo {
  uint32_t id;
  FileSourceMnMediaType minorType;
  uint32_t numChannels;
  uint32_t timeScale;  ///< 1000000 when `duration` is filled in
  uint64_t duration;
  uint32_t bitRate;  ///< bit/s; 0 when unknown, like the other rates
  uint32_t minBitRate;
  uint32_t maxBitRate;
  uint32_t samplingRate;
  uint32_t bitsPerSample;
  uint32_t reserved1;
  uint32_t encoderDelay;  ///< samples to drop at the start
  uint32_t paddingDelay;  ///< samples to drop at the end
  uint8_t reserved2[16];
  uint8_t ac3IndependentSubstreams;
  uint8_t language[4];  ///< an ISO 639 code and a zero byte, or empty
};

struct FileSourceVideoInfo {
  uint32_t id;
  FileSourceMnMediaType minorType;
  uint32_t reserved1;
  uint32_t timeScale;
  uint64_t duration;
  uint32_t bitRate;
  float frameRate;  ///< 0 when unknown
  float capturedFrameRate;
  uint32_t frameWidth;
  uint32_t frameHeight;
  uint32_t rotationDegrees;
  uint32_t reserved2;
  uint8_t language[4];
  uint32_t displayWidth;
  uint32_t displayHeight;
  uint32_t totalFrames;
};

struct FileSourceFrameSize {
  uint32_t width;
  uint32_t height;
};

struct FileSourceTextInfo {
  uint32_t id;
  FileSourceMnMediaType minorType;
  uint32_t reserved1;
  uint32_t timeScale;
  uint64_t duration;
  FileSourceFrameSize textFrameSize;
  uint32_t reserved2;
  uint8_t language[4];
};

struct FileSourceImageInfo {
  uint32_t id;
  FileSourceMnMediaType minorType;
  uint32_t timeScale;
  uint64_t duration;
  uint32_t width;
  uint32_t height;
  uint32_t maxSampleSize;
  uint8_t streamValue1;  ///< this and the next: from the descriptor of an MPEG-2 image stream
  uint8_t streamValue2;
  uint16_t rotation;  ///< degrees
  bool isPrimary;
  uint32_t thumbnailWidth;
  uint32_t thumbnailHeight;
  bool isGrid;  ///< the image comes as one sample per tile, row by row
  uint8_t gridRows;
  uint8_t gridColumns;
  uint32_t tileWidth;
  uint32_t tileHeight;
  uint64_t exifData;  ///< the offset of the Exif data in the clip
  uint32_t exifSize;
};

struct FileSourceMetaInfo {
  uint32_t id;
  FileSourceMnMediaType minorType;
  uint32_t timeScale;
  uint64_t duration;
  uint8_t reserved[8];
};

/// A track's properties, in the member of its media type.
union MediaTrackInfo {
  FileSourceAudioInfo audioTrackInfo;
  FileSourceVideoInfo videoTrackInfo;
  FileSourceTextInfo textTrackInfo;
  FileSourceImageInfo imageTrackInfo;
  FileSourceMetaInfo metaTrackInfo;
};

/// The attributes of a timed-text sample.
struct FileSourceTextSampleModifiers {
  uint16_t subs_count;  ///< sub-samples: the document and its images
  uint32_t subs_marker;
  int32_t text_area_valid;
  uint16_t text_data_size;  ///< bytes of `text_data` in use
  uint8_t text_data[2048];
};

/// A clear run and the encrypted run behind it. Offsets count from the start of the sample as delivered.
struct FileSourceSubsample {
  uint32_t clearBytes;
  uint32_t clearOffset;
  uint32_t encryptedBytes;
  uint32_t encryptedOffset;
};

/// What a client needs to decrypt a sample, or a track's defaults.
struct FileSourceEncryptionInfo {
  uint32_t cipherMode;
  uint8_t cryptByteBlock;  ///< encrypted 16-byte blocks of a pattern
  uint8_t skipByteBlock;   ///< clear 16-byte blocks of a pattern
  uint8_t isEncrypted;
  uint8_t keyIdSize;
  uint8_t ivSize;           ///< bytes of `iv` in use; a sample's shorter IV is padded with zeros to 16
  uint8_t perSampleIvSize;  ///< 8 or 16; 0 when the track has a constant IV
  uint8_t sampleKeyId[16];
  uint8_t keyId[16];
  uint8_t iv[16];
  uint16_t numSubsamples;
  FileSourceSubsample subsamples[256];
};

/// What comes with each sample. Every field is written with a sample, but of the two areas only the entries that their
/// counts, `text_data_size` and `numSubsamples`, mark in use: the rest keep what the record held before.
struct FileSourceSampleInfo {
  uint64_t startTime;
  uint64_t endTime;
  uint64_t delta;  ///< the duration, where the container tells it
  int32_t sync;    ///< non-zero when decoding can start here; always for audio
  uint8_t timeValid;
  uint32_t formatSpecificWord;       ///< MPEG-2: bytes lost before this sample
  uint64_t formatSpecificValues[2];  ///< MPEG-2: the first is the PCR time
  uint16_t sampleDescriptionIndex;
  FileSourceTextSampleModifiers textSampleModifiers;  ///< text tracks only
  FileSourceEncryptionInfo encryptionInfo;            ///< protected clips only
  uint8_t extraInfoPresent;                           ///< VP9: FS_IndexParamVideoExtraData has data; always for AC-4
};

enum FileSourceImageFormat : uint32_t {
  FILE_SOURCE_IMAGE_PNG = 0,
  FILE_SOURCE_IMAGE_JPEG = 1,
  FILE_SOURCE_IMAGE_BMP = 2,
  FILE_SOURCE_IMAGE_GIF = 3,
  FILE_SOURCE_IMAGE_UNKNOWN = 4,
};

/// The head of the answer to FILE_SOURCE_MD_ALBUM_ART. The image follows it directly.
struct FileSourceAlbumArtInfo {
  uint8_t textEncoding;  ///< of the description, as ID3 numbers it
  uint8_t reserved[3];
  FileSourceImageFormat imageFormat;
  uint32_t pictureType;  ///< as ID3 numbers it: 3 is the front cover
  char mimeType[32];
  char description[68];
  uint32_t imageSize;
};

/// Describes one protection-system header.
struct FS_PROTECTION_SYSTEM_SPECIFIC_INFOTYPE {
  FileSourceDrmType drmType;
  uint32_t index;
  uint8_t systemId[16];
  uint32_t psshVersion;
  uint32_t kidDataSize;
  uint32_t dataSize;
};

/// Asks for the contents of the header `index`. The client sizes both buffers from that header's description.
struct FS_PROTECTION_SYSTEM_SPECIFIC_DATATYPE {
  uint32_t index;
  uint8_t defaultKID[16];
  uint32_t kidDataSize;
  uint8_t* kidBuffer;
  uint32_t dataSize;
  uint8_t* dataBuffer;
};

/// The value of a configuration item.
struct FileSourceConfigItem {
  uint64_t nresult;
};

/// Receives the outcome of an open or a seek. No lock is held, so it may call the FileSource, but not destroy it.
using FileSourceCallback = void (*)(SourceCallbackStatus status, void* userData);

/// Decrypts one MP4 sample into `output` and reports its size. Non-zero means success.
using FileSourceDecryptMethod = unsigned char (*)(unsigned int trackId, void* encrypted, void* output,
                                                  unsigned int encryptedSize, unsigned int* outputSize, void* userData);
