#pragma once

#include <string_view>

namespace sarn::test {

/// A fuzzer input is a clip. One that needs a format hint is followed by this marker and the hint as one byte.
inline constexpr std::string_view kHintMarker = "#hint";

}  // namespace sarn::test
