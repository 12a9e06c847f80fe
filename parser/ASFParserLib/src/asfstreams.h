// The two header objects that describe a stream.
#pragma once

#include "wmfparse.h"

namespace sarn::asf {

/// Reads the body of a Stream Properties Object. A video stream without a format leaves `stream` empty.
WMCResult parseStreamProperties(ByteSpan body, std::optional<StreamInfo>& stream);

/// Leaves `in` at the Stream Properties Object that may be embedded at the end.
WMCResult parseExtendedStreamProperties(ByteReader& in, ExtendedStreamProperties& properties);

}  // namespace sarn::asf
