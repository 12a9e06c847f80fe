// The records of the codec-data calls and of the stream parameters. A parser fills the fields that its container
// knows and may leave the others alone, so start from a zeroed record.
#pragma once

#include <cstdint>

#include "sarnparser/filesourceenums.h"
#include "sarnparser/filesourcetypes.h"

struct wma_codec_data {
  uint16_t advancedEncodeOpt;
  uint32_t advancedEncodeOpt2;
  uint32_t channelMask;
  uint64_t bitsPerSample;
  uint64_t encoderOptions;
  uint64_t virtualPacketSize;
  uint64_t formatTag;
  uint64_t asfPacketSize;
  uint32_t blockAlign;
};

struct wav_format_data {
  uint16_t reserved1;
  uint16_t numChannels;
  uint8_t reserved2[12];
  uint32_t samplingRate;
  uint32_t reserved3;
  uint32_t channelMask;
};

enum FileSourceAACFormat : uint32_t {
  FILE_SOURCE_AAC_FORMAT_UNKNOWN = 0,
  FILE_SOURCE_AAC_FORMAT_ADTS = 1,
  FILE_SOURCE_AAC_FORMAT_ADIF = 2,
  FILE_SOURCE_AAC_FORMAT_RAW = 3,
  FILE_SOURCE_AAC_FORMAT_LOAS = 4,
};

struct aac_codec_data {
  uint8_t audioObjectType;
  FileSourceAACFormat aacFormat;
};

struct flac_format_data {
  uint16_t minBlockSize;
  uint16_t maxBlockSize;
  uint32_t minFrameSize;
  uint32_t maxFrameSize;
  uint32_t samplingRate;
  uint32_t reserved;
  uint8_t numChannels;
  uint8_t bitsPerSample;
  uint64_t totalSamples;
};

struct FileSourceAC3Params {
  uint32_t samplingRate;
  uint32_t bitRate;
  uint32_t reserved;
  uint16_t numChannels;
  uint16_t channelLocations;
  uint8_t substreamIndex;  ///< in: 1 to 8 asks for the values of that independent substream
  uint8_t bsmod;
  uint8_t acmod;
  uint8_t numIndependentSubstreams;
  uint8_t ec3ExtensionTypeA;  ///< joint object coding is present
};

struct FileSourceDTSParams {
  uint8_t reserved1;
  uint8_t channelArrangement;  ///< AMODE, or the mode byte of LBR
  uint16_t numChannels;
  uint32_t samplingRate;
  uint32_t bitRate;
  uint16_t frameSize;
  uint16_t samplesPerFrame;
  uint8_t hasDynamicRange;
  uint8_t bitsPerSample;
  uint8_t auxDataSize;
  uint8_t auxFlags[3];
  uint8_t hasDialogueNormalization;
  uint8_t reserved2;
  uint32_t dtsKind;  ///< 0 core, 1 'dtsh', 2 XCh, 3 XXCh, 4 X96, 5 XBR, 6 LBR, 7 XLL, 8 14-bit core, 9 core substream
};

struct FileSourceMP3Params {
  uint8_t version;  ///< as in the frame header: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  uint8_t layer;    ///< as in the frame header: 3 Layer I, 2 Layer II, 1 Layer III
  uint16_t numChannels;
  uint32_t samplingRate;
  uint32_t bitRate;
};

/// Both in nanoseconds.
struct FileSourceOpusParams {
  uint64_t codecDelay;
  uint64_t seekPreRoll;
};

struct FileSourceH264Params {
  uint8_t profile;
  uint8_t level;
  uint8_t completeRepresentation;  ///< this and the rest: multi-view tracks only
  uint8_t explicitAuTrack;
  uint16_t reserved;
  uint16_t numViews;
};

/// Tells a transport stream's audio where its video landed after a seek.
struct FileSourceWFDTime {
  uint64_t reserved;
  uint64_t offset;  ///< of the video packet that the seek reached
  uint64_t timeMs;
};

/// Code points of ISO/IEC 23091-2, and light levels in cd/m².
struct FileSourceColorInfo {
  int64_t matrixCoefficients;
  int64_t bitsPerChannel;
  int64_t chromaSubsamplingHorz;
  int64_t chromaSubsamplingVert;
  int64_t cbSubsamplingHorz;
  int64_t cbSubsamplingVert;
  int64_t chromaSitingHorz;
  int64_t chromaSitingVert;
  int64_t range;
  int64_t transferCharacteristics;
  int64_t primaries;
  int64_t maxCLL;
  int64_t maxFALL;
};

/// The mastering display of SMPTE ST 2086.
struct FileSourceHDRStaticInfo {
  double redX;
  double redY;
  double greenX;
  double greenY;
  double blueX;
  double blueY;
  double whiteX;
  double whiteY;
  double luminanceMax;
  double luminanceMin;
};

/// Read for a text track's frame; written to tell a Matroska video track the size of the client's buffer.
struct FileSourceTrackParams {
  uint32_t timeScale;
  uint64_t duration;  ///< in `timeScale` ticks
  uint32_t maxFrameBufferSize;
  FileSourceFrameSize textFrameSize;
};

/// The reference time of one media type of a transport stream, in milliseconds.
struct FileSourceBasePTS {
  FileSourceMjMediaType kind;
  uint64_t time;
};

struct FileSourceCodecDataBuffer {
  uint32_t capacity;
  uint32_t length;  ///< out: the bytes that the data takes
  uint8_t* buffer;
};

struct FileSourceExtraDataBuffer {
  uint32_t reserved;
  uint32_t size;  ///< in: the capacity; out: the bytes that the data takes
  uint8_t* buffer;
};
