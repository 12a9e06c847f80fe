// The two ways in which the bytes of a sample reach the client's buffer.
#pragma once

#include "clipreader.h"

namespace sarn {

/// A sample that may be cut anywhere: as many of the bytes before `end` as fit and can be had now. Gives their count,
/// and fails only when there are none.
inline Result<uint32_t> readByteRun(ClipReader& clip, uint64_t offset, uint64_t end, MutableByteSpan out) {
  if (offset >= end) return PARSER_ErrorEndOfFile;
  const ClipBytes got = clip.read(offset, slice(out, 0, end - offset));
  if (got.bytes.empty()) return got.error();
  return static_cast<uint32_t>(got.bytes.size());
}

/// A sample that may not be cut. One that the clip's end cuts short is the end, whatever the room.
inline PARSER_ERRORTYPE readWholeFrame(ClipReader& clip, uint64_t offset, uint32_t size, MutableByteSpan out) {
  if (size <= out.size()) return clip.read(offset, out.first(size)).status;
  return clip.contains(offset, size) ? PARSER_ErrorInsufficientBufSize : PARSER_ErrorEndOfFile;
}

}  // namespace sarn
