// The two checksums of a FLAC frame. Over bytes that end in their own checksum, each gives 0.
#pragma once

#include "crc.h"

namespace sarn {

using FlacHeaderCrc = Crc<uint8_t, 0x07>;
using FlacFrameCrc = Crc<uint16_t, 0x8005>;

}  // namespace sarn
