#pragma once

#include "bytes.h"

namespace sarn {

struct metadata_id3v1_type;
struct metadata_id3v2_type;

/// The engine under an audio file, as the seek table sees it.
class IAudioParser {
 public:
  enum FrameVerdict { kNoFrame = 0, kHasNoFrames = 1, kFrame = 2 };

  virtual ~IAudioParser() = default;

  /// With kFrame, the length of the frame that `header` begins and its duration in the engine's unit; else zeros.
  virtual FrameVerdict parse_frame_header(ByteSpan header, uint32_t& frameLength, uint32_t& frameTime) = 0;
  /// The next read starts there.
  virtual void set_newfile_position(uint64_t offset) = 0;
  virtual const metadata_id3v1_type* get_id3v1_info() { return nullptr; }
  virtual const metadata_id3v2_type* get_id3v2_info(uint32_t /*index*/) { return nullptr; }
};

}  // namespace sarn
