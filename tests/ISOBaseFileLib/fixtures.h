// Clips and calls that the tests of MP4 playback share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "mp4fragmentfile.h"
#include "support/client.h"
#include "support/files.h"
#include "support/memory_port.h"
#include "support/mp4.h"

namespace sarn::test {

inline std::vector<Bytes> distinctSamples(size_t count, uint32_t seed = 1) {
  std::vector<Bytes> samples;
  for (uint32_t i = 0; i < count; ++i) samples.push_back(noise(20, seed * 1000 + i));
  return samples;
}

inline Mp4Track avcTrack(std::vector<Bytes> samples, const Bytes& config = avcC()) {
  return {.handler = "vide", .entries = {visualEntry("avc1", config)}, .samples = std::move(samples)};
}

/// Where the nth box of a type begins.
inline size_t offsetOfBox(const Bytes& clip, std::string_view type, size_t nth = 0) {
  auto at = std::search(clip.begin(), clip.end(), type.begin(), type.end());
  for (; nth > 0; --nth) at = std::search(at + 1, clip.end(), type.begin(), type.end());
  EXPECT_NE(at, clip.end()) << type;
  return at - clip.begin() - 4;
}

inline Bytes patched(Bytes clip, size_t offset, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), clip.begin() + offset);
  return clip;
}

/// Six seconds of 25 pictures each, with a key frame at every whole second and no reordering, and AAC at 8 kHz.
inline Bytes keyEverySecond(const std::string& muxing) {
  return clipBytes("keys.mp4",
                   "ffmpeg $PICTURE $TONE -c:v libx264 -crf 40 -g 25 -sc_threshold 0 -bf 0 -c:a aac -ar 8000 "
                   "-avoid_negative_ts disabled " +
                       muxing + " $OUT");
}

inline int64_t nextMs(Client& client, uint32_t trackId) {
  const Read next = client.read(trackId);
  return next.status == FILE_SOURCE_DATA_OK ? next.timeUs / 1000 : -1;
}

/// The parser itself, for the operations that FileSource does not reach.
struct DirectFile {
  explicit DirectFile(Bytes clip, const PortOptions& options = {}, FileSourceFileFormat hint = FILE_SOURCE_UNKNOWN)
      : port(std::move(clip), options),
        file({.source = {.port = &port}, .bPlayVideo = true, .bPlayAudio = true, .info = {.fileFormat = hint}}) {}

  Mp4FragmentFile* operator->() { return &file; }

  PARSER_ERRORTYPE read(uint32_t trackId) {
    Bytes buffer(100'000);
    uint32_t size = 100'000, extra = 0;
    return file.getNextMediaSample(trackId, buffer.data(), &size, extra);
  }

  uint64_t nextMs(uint32_t trackId) {
    EXPECT_EQ(read(trackId), PARSER_ErrorNone);
    return file.getMediaTimestampForCurrentSample(trackId) * 1000 / file.getTrackMediaTimescale(trackId);
  }

  MemoryPort port;
  Mp4FragmentFile file;
};

}  // namespace sarn::test
