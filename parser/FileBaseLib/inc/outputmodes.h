#pragma once

#include "sarnparser/filesourceenums.h"

namespace sarn {

/// How an audio track is cut into samples: by default as many frames as fit, with their headers. Which changes a client
/// may make is each format's own rule.
struct AudioOutputModes {
  /// False for an item that is none of the four modes.
  bool set(FileSourceConfigItemEnum item) {
    if (item == FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME || item == FILE_SOURCE_MEDIA_OUTPUT_BYTES_STREAM) {
      singleFrame = item == FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME;
    } else if (item == FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER || item == FILE_SOURCE_MEDIA_RETAIN_AUDIO_HEADER) {
      stripHeader = item == FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER;
    } else {
      return false;
    }
    return true;
  }

  /// The answer of GetAudioOutputMode, which confirms only the two modes that are not the default.
  FileSourceStatus confirm(bool* isSet, FileSourceConfigItemEnum item) const {
    const bool inForce = (item == FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME && singleFrame) ||
                         (item == FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER && stripHeader);
    if (isSet == nullptr || !inForce) return FILE_SOURCE_FAIL;
    *isSet = true;
    return FILE_SOURCE_SUCCESS;
  }

  /// Whether the item names either mode in force, the defaults among them.
  bool isCurrent(FileSourceConfigItemEnum item) const {
    return item ==
               (singleFrame ? FILE_SOURCE_MEDIA_OUTPUT_SINGLE_AUDIO_FRAME : FILE_SOURCE_MEDIA_OUTPUT_BYTES_STREAM) ||
           item == (stripHeader ? FILE_SOURCE_MEDIA_STRIP_AUDIO_HEADER : FILE_SOURCE_MEDIA_RETAIN_AUDIO_HEADER);
  }

  bool singleFrame = false;
  bool stripHeader = false;
};

}  // namespace sarn
