// Telling containers apart by their first bytes.
#pragma once

#include "bytes.h"
#include "sarnparser/filesourceenums.h"

namespace sarn {

/// The bytes that the tests look at.
constexpr size_t kSniffSize = 1024;

/// The first container whose signature `head` has. Raw audio streams have none, and give FILE_SOURCE_UNKNOWN.
FileSourceFileFormat sniffFormat(ByteSpan head);

/// Whether `head` begins a container that opens only when the client names its format, an MPEG-1 system stream:
/// the probes of raw audio streams would take the frames inside it, with the headers between them, for their own.
bool opensOnlyWhenNamed(ByteSpan head);

/// The answer of FileSource::CheckFileFormat.
FileSourceStatus checkFormat(FileSourceFileFormat format, ByteSpan head);

}  // namespace sarn
