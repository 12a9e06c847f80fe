// Telling containers apart by their first bytes.
#pragma once

#include "bytes.h"
#include "sarnparser/filesourceenums.h"

namespace sarn {

/// The bytes that the tests look at.
constexpr size_t kSniffSize = 1024;

/// The first container whose signature `head` has. Raw audio streams have none, and give FILE_SOURCE_UNKNOWN.
FileSourceFileFormat sniffFormat(ByteSpan head);

/// The answer of FileSource::CheckFileFormat.
FileSourceStatus checkFormat(FileSourceFileFormat format, ByteSpan head);

}  // namespace sarn
