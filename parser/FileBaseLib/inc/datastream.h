// Byte streams read at offsets, over a port, a file or a buffer: what a test or a parser takes when all three must do.
#pragma once

#include "clipreader.h"
#include "handles.h"

namespace sarn {

class DataStream {
 public:
  /// The state of the stream, which a failed read changes and a whole one restores.
  enum Status {
    kOk = 0,
    kNotOpen = 1,
    kFailed = 2,
    kReadFailed = 3,
    kOverflow = 5,
    kUnderRun = 6,
    kNoSize = 7,  // from getSize only
  };

  virtual ~DataStream() = default;

  virtual Status getStatus() = 0;
  virtual Status getSize(uint64_t* size) = 0;
  virtual int flags() { return 0; }
  virtual void close() {}

  /// The bytes read; fewer than asked for with a status of kOk means the end. Any thread may call it.
  size_t readAt(uint64_t offset, MutableByteSpan out) {
    const ScopedLock hold(m_lock);
    return readInternal(offset, out);
  }

 private:
  virtual size_t readInternal(uint64_t offset, MutableByteSpan out) = 0;

  Lock m_lock;
};

/// A stream over a clip, buffered by a ClipReader.
class ClipStream : public DataStream {
 public:
  Status getStatus() override { return m_clip && m_clip->isOpen() ? m_status : kNotOpen; }
  Status getSize(uint64_t* size) override;
  void close() override { m_clip.reset(); }

 protected:
  explicit ClipStream(const ClipSource& source) : m_clip(source) {}

 private:
  size_t readInternal(uint64_t offset, MutableByteSpan out) override;

  std::optional<ClipReader> m_clip;
  Status m_status = kOk;
};

class SourcePortStream final : public ClipStream {
 public:
  explicit SourcePortStream(const ClipSource& source) : ClipStream(source) {}
};

class FileStream final : public ClipStream {
 public:
  explicit FileStream(const ClipSource& source) : ClipStream(source) {}
};

/// The buffer is not copied.
class BufferStream final : public DataStream {
 public:
  explicit BufferStream(ByteSpan bytes) : m_bytes(bytes) {}

  Status getStatus() override { return m_bytes.empty() ? kNotOpen : kOk; }
  Status getSize(uint64_t* size) override;

 private:
  size_t readInternal(uint64_t offset, MutableByteSpan out) override { return copyBytes(slice(m_bytes, offset), out); }

  ByteSpan m_bytes;
};

/// A stream over the port, else the buffer, else the name; null when it cannot be opened.
Tracked<DataStream> CreateDataStream(const ClipSource& source, ByteSpan buffer = {});

}  // namespace sarn
