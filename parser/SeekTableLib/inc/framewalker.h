#pragma once

#include <array>

#include "clipreader.h"
#include "iaudioparser.h"

namespace sarn {

/// Where an engine's frames lie, and how many bytes its parse_frame_header needs.
struct FrameRange {
  uint64_t start = 0;
  uint64_t end = 0;  // no frame begins here or later
  uint32_t headerSize = 0;
  /// For a sync word short enough to come up by chance in damaged bytes: behind bytes that are no frame, a header
  /// counts only where the next one follows it.
  bool confirmsAfterGap = false;
};

struct AudioFrame {
  uint64_t offset = 0;
  uint32_t length = 0;
  uint32_t duration = 0;  // in the engine's unit

  uint64_t end() const { return offset + length; }
};

/// Walks from one frame header to the next, and byte by byte over whatever is no frame.
class FrameWalker {
 public:
  /// So many bytes in a row without a frame are crossed, and no more.
  static constexpr uint64_t kLongestGap = 0x500000;

  FrameWalker(IAudioParser& engine, ClipReader& clip, const FrameRange& range)
      : m_engine(engine), m_clip(clip), m_range(range), m_position(range.start), m_gapStart(range.start) {}

  /// Only the frame's header is known to be there. PARSER_ErrorEndOfFile after the last frame; after any other error
  /// the call can be repeated.
  Result<AudioFrame> next() {
    while (m_position < m_range.end && m_position - m_gapStart <= kLongestGap) {
      const ClipBytes header = m_clip.view(m_position, m_range.headerSize);
      SARN_TRY(header);
      uint32_t length = 0;
      uint32_t duration = 0;
      if (m_engine.parse_frame_header(header.bytes, length, duration) == IAudioParser::kFrame && length != 0) {
        const bool checked = m_range.confirmsAfterGap && m_position != m_gapStart;
        const Result<bool> followed = checked ? isFollowed(m_position + length) : Result(true);
        SARN_TRY(followed);
        if (*followed) {
          const uint64_t offset = m_position;
          m_position = m_gapStart = offset + length;
          return AudioFrame{offset, length, duration};
        }
      }
      skipByte();
    }
    return PARSER_ErrorEndOfFile;
  }

  /// Right after next() has given a frame: hands `take` the frames that follow on from it without a gap, as next()
  /// would give them, for as long as the bytes already read hold their headers and `take` answers true.
  void followOn(auto take) {
    std::array<IAudioParser::FrameStep, kStepsAtOnce> steps;
    for (size_t count = steps.size(); count == steps.size() && m_position < m_range.end;) {
      // No frame begins at the end or behind it.
      const ByteSpan held =
          slice(m_clip.held(m_position), 0, saturatingAdd(m_range.end - m_position, m_range.headerSize) - 1);
      count = m_engine.parse_frame_headers(held, m_range.headerSize, steps);
      for (const IAudioParser::FrameStep& step : std::span(steps).first(count)) {
        if (!take(AudioFrame{m_position, step.length, step.duration})) return;
        m_position = m_gapStart = m_position + step.length;
      }
    }
  }

  const FrameRange& range() const { return m_range; }
  uint64_t position() const { return m_position; }

 private:
  static constexpr size_t kStepsAtOnce = 64;

  void skipByte();
  /// Whether a frame header, or the end of the frames or of the clip, lies at `offset`.
  Result<bool> isFollowed(uint64_t offset);

  IAudioParser& m_engine;
  ClipReader& m_clip;
  FrameRange m_range;
  uint64_t m_position;
  uint64_t m_gapStart;
};

}  // namespace sarn
