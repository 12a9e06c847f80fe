#pragma once

#include <span>

#include "bytes.h"

namespace sarn {

struct metadata_id3v1_type;
struct metadata_id3v2_type;

/// The engine under an audio file, as the seek table sees it.
class IAudioParser {
 public:
  enum FrameVerdict { kNoFrame = 0, kHasNoFrames = 1, kFrame = 2 };

  struct FrameStep {
    uint32_t length = 0;
    uint32_t duration = 0;
  };

  virtual ~IAudioParser() = default;

  /// With kFrame, the length of the frame that `header` begins and its duration in the engine's unit; else zeros.
  virtual FrameVerdict parse_frame_header(ByteSpan header, uint32_t& frameLength, uint32_t& frameTime) = 0;
  /// The frames that follow one another from the start of `bytes`, each taken by parse_frame_header with a length,
  /// for as long as their headers of `headerSize` bytes lie in `bytes` and `steps` has room: how many there are.
  virtual size_t parse_frame_headers(ByteSpan bytes, uint32_t headerSize, std::span<FrameStep> steps) {
    return parseFollowingHeaders(bytes, headerSize, steps, [this](ByteSpan header, FrameStep& step) {
      return parse_frame_header(header, step.length, step.duration) == kFrame;
    });
  }
  /// The next read starts there.
  virtual void set_newfile_position(uint64_t offset) = 0;
  virtual const metadata_id3v1_type* get_id3v1_info() { return nullptr; }
  virtual const metadata_id3v2_type* get_id3v2_info(uint32_t /*index*/) { return nullptr; }

 protected:
  /// `isFrame(header, step)` parses one header into its step, as parse_frame_header does.
  static size_t parseFollowingHeaders(ByteSpan bytes, uint32_t headerSize, std::span<FrameStep> steps, auto isFrame) {
    size_t count = 0;
    for (uint64_t at = 0; count < steps.size() && at + headerSize <= bytes.size(); at += steps[count++].length) {
      if (!isFrame(bytes.subspan(at, headerSize), steps[count]) || steps[count].length == 0) break;
    }
    return count;
  }
};

}  // namespace sarn
