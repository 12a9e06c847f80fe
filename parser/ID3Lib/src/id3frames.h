// What is kept of each kind of ID3v2 frame.
#pragma once

#include "id3.h"

namespace sarn {

struct ID3Frame {
  enum Kind { kPassedOver, kText, kRecordingTime, kPicture, kComment, kPrivate, kOther };

  /// `storedId` has three bytes in version 2, else four.
  ID3Frame(uint8_t tagVersion, uint32_t storedId, uint16_t frameFlags);

  /// How much of a payload store() looks at.
  uint64_t bytesWanted() const;
  /// For every kind but a picture. `payload` is free of unsynchronisation, and begins behind whatever the flags add to
  /// the frame's header.
  [[nodiscard]] PARSER_ERRORTYPE store(ByteSpan payload, metadata_id3v2_type& tag) const;

  uint8_t version;
  uint16_t flags;
  uint32_t id;  // by its version 3 name, where it has one
  Kind kind = kPassedOver;
};

/// Takes over `frame`, in which `payload` lies: a picture is too large to copy lightly.
void storePicture(uint8_t version, TrackedBytes frame, ByteSpan payload, metadata_id3v2_type& tag);

}  // namespace sarn
