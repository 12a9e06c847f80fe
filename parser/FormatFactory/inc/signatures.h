// Telling containers apart by their first bytes.
#pragma once

#include "bytes.h"
#include "sarnparser/filesourceenums.h"

namespace sarn {

/// The bytes that the tests look at.
constexpr size_t kSniffSize = 1024;

/// The first container whose signature `head` has. Raw audio streams have none, and give FILE_SOURCE_UNKNOWN.
FileSourceFileFormat sniffFormat(ByteSpan head);

/// Whether `head` begins a container, taken or not: one that no signature takes opens only when the client names
/// its format, as MPEG-1 system streams and MP4 of some brands do, and no raw audio stream may take the frames that
/// lie in it, with the headers between them, for its own.
bool isContainer(ByteSpan head);

/// The answer of FileSource::CheckFileFormat.
FileSourceStatus checkFormat(FileSourceFileFormat format, ByteSpan head);

}  // namespace sarn
