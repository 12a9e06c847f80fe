// Conversions between the library's text and UTF-8. None depends on the locale.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "sarnparser/filesource.h"

/// A file name as OpenFile takes it. Bytes that are not UTF-8 become U+DC80 to U+DCFF, which the library turns back.
std::wstring widenPath(std::string_view path);

/// The text in a buffer that GetClipMetaData filled, as valid UTF-8 whatever the buffer holds.
std::string decodeTag(std::span<const wchar_t> buffer, FS_TEXT_ENCODING_TYPE encoding, FileSourceFileFormat format,
                      FileSourceMetaDataType type);
