// The headers with which encoders fill a clip's first frame, to tell its length and where to seek.
#pragma once

#include "audioheaders.h"
#include "clipreader.h"

namespace sarn {

class mp3vbrheader {
 public:
  /// The header in the frame at `offset`; null when it has none, or one that is damaged.
  static Result<Tracked<mp3vbrheader>> read(ClipReader& clip, uint64_t offset, const tech_data_mp3& frame);
  /// Whether the frame at `offset` carries a header, sound or not.
  static Result<bool> isInFrame(ClipReader& clip, uint64_t offset, const tech_data_mp3& frame);

  virtual ~mp3vbrheader() = default;

  virtual bool is_vbr_clip() const { return true; }
  virtual bool get_seek_function_defined() const = 0;
  /// Counted from the first audio frame. Both times are milliseconds, and the first is less than the second.
  virtual uint64_t get_seek_position(uint64_t time, uint64_t duration) const = 0;

  /// These four are 0 when the header does not tell. The last two count samples.
  uint32_t get_total_frames() const { return m_frames; }
  uint32_t get_total_bytes() const { return m_bytes; }
  uint32_t encoderDelay() const { return m_encoderDelay; }
  uint32_t padding() const { return m_padding; }

 protected:
  uint32_t m_frames = 0;
  uint32_t m_bytes = 0;
  uint32_t m_encoderDelay = 0;
  uint32_t m_padding = 0;
};

}  // namespace sarn
