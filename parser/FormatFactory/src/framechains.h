// Raw audio streams have no signature: they are known by a chain of frames that follow each other.
#pragma once

#include "bytes.h"

namespace sarn {

bool hasMpegAudioFrames(ByteSpan head);
/// ADTS, ADIF or LOAS.
bool hasAacFrames(ByteSpan head);

}  // namespace sarn
