#include "framewalker.h"

#include "log.h"

namespace sarn {

Result<AudioFrame> FrameWalker::next() {
  for (; m_position < m_range.end && m_position - m_gapStart <= kLongestGap; ++m_position) {
    const ClipBytes header = m_clip.view(m_position, m_range.headerSize);
    SARN_TRY(header);
    AudioFrame frame{.offset = m_position};
    if (m_engine.parse_frame_header(header.bytes, frame.length, frame.duration) != IAudioParser::kFrame) {
      SARN_LOG(kLogHigh, "parse_frame_header skipping byte @ offset %llu", m_position);
    }
    if (frame.length != 0) {
      m_position = m_gapStart = frame.end();
      return frame;
    }
  }
  return PARSER_ErrorEndOfFile;
}

}  // namespace sarn
