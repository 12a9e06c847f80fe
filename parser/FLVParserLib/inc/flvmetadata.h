// The script tag "onMetaData".
#pragma once

#include "bytes.h"
#include "parsererror.h"
#include "ztl.h"

namespace sarn::flv {

/// The frame size that stands in for one that is missing or absurd.
constexpr uint32_t kDefaultWidth = 1920;
constexpr uint32_t kDefaultHeight = 1080;

/// A tag from which a track can be read, and its time in milliseconds.
struct _flv_keyframe_entry_t {
  uint64_t ullOffset = 0;
  uint64_t ullTime = 0;
};

/// The values that are of use. All are 0 for a clip without a script tag.
struct _flv_metadata_t {
  uint32_t duration = 0;  // milliseconds
  float framerate = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  ZArray<_flv_keyframe_entry_t> keyFrames;
};

/// Takes what it can from data that is cut or damaged, and fails only for want of memory.
Result<_flv_metadata_t> parseScriptData(ByteSpan data);

}  // namespace sarn::flv
