// The boxes that the box reader leaves to its client.
#pragma once

#include "boxcursor.h"
#include "clipreader.h"

namespace sarn {

/// Where such a box lies in the clip.
///
/// Whatever takes an Atom may be given the same box again, after an under-run or when a seek parses a header anew, and
/// keeps it once. Its result is what has to stop the parse: damage that costs only the box is PARSER_ErrorNone.
struct Atom {
  uint32_t type = 0;
  uint64_t payloadOffset = 0;
  uint64_t payloadSize = 0;
};

/// What the readers of such boxes tell one another of one that breaks its own rules.
constexpr PARSER_ERRORTYPE kDamagedBox = PARSER_ErrorStreamCorrupt;

/// A copy of the box with its header, which clients are handed in the 8-byte form.
inline Result<TrackedBytes> loadWholeAtom(ClipReader& clip, const Atom& atom, Here site = Here()) {
  if (atom.payloadOffset < BoxHeader::kLeastSize) return kDamagedBox;
  return clip.load(atom.payloadOffset - BoxHeader::kLeastSize, saturatingAdd(atom.payloadSize, BoxHeader::kLeastSize),
                   site);
}

}  // namespace sarn
