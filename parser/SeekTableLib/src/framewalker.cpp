#include "framewalker.h"

#include "log.h"

namespace sarn {

void FrameWalker::skipByte() {
  SARN_LOG(kLogHigh, "parse_frame_header skipping byte @ offset %llu", m_position);
  ++m_position;
}

}  // namespace sarn
