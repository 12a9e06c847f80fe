/*
 * Lets parsers read a port, a memory buffer or a named file through one interface, and
 * CreateDataStream tries them in that order. ClipStream turns the outcome of each clip read into
 * the status kept for its caller.
 */
#include "datastream.h"

#include "log.h"

namespace sarn {

DataStream::Status ClipStream::getSize(uint64_t* size) {
  if (!m_clip || !m_clip->hasKnownSize()) return kNoSize;
  *size = m_clip->size();
  return kOk;
}

size_t ClipStream::readInternal(uint64_t offset, MutableByteSpan out) {
  if (!m_clip) return 0;
  const ClipBytes got = m_clip->read(offset, out);
  switch (got.status) {
    case PARSER_ErrorNone:
    // Reaching the end is no error: only a count shorter than asked for shows it.
    case PARSER_ErrorEndOfFile: m_status = kOk; break;
    case PARSER_ErrorDataUnderRun: m_status = kUnderRun; break;
    case PARSER_ErrorReadFail: m_status = m_clip->overflowed() ? kOverflow : kReadFailed; break;
    default: m_status = kFailed; break;
  }
  return got.bytes.size();
}

DataStream::Status BufferStream::getSize(uint64_t* size) {
  *size = m_bytes.size();
  return kOk;
}

Tracked<DataStream> CreateDataStream(const ClipSource& source, ByteSpan buffer) {
  Tracked<DataStream> stream;
  if (source.port != nullptr) {
    stream = makeTracked<SourcePortStream>(Here(), source);
  } else if (!buffer.empty()) {
    stream = makeTracked<BufferStream>(Here(), buffer);
  } else if (source.name != nullptr && *source.name != 0) {
    stream = makeTracked<FileStream>(Here(), source);
    if (stream && stream->getStatus() != DataStream::kOk) SARN_LOG(kLogError, "File open failed");
  }
  // A stream that did not open is destroyed here, so callers get either a usable stream or null.
  return stream && stream->getStatus() == DataStream::kOk ? std::move(stream) : nullptr;
}

}  // namespace sarn
