// The interface through which a client supplies a clip that is not a local file.
#pragma once

#include <cstdint>

namespace video {

/// A source of clip bytes: a download, a live stream, a descriptor or a block of memory.
///
/// The client implements it and keeps it alive until FileSource::CloseFile has returned. The library calls it from
/// the worker thread and from every thread that reads or seeks, possibly at the same time. No call should wait for
/// data: answer kDataNotAvailable, and the library reports an under-run.
class iStreamPort {
 public:
  /// What every operation returns.
  enum Status : int32_t {
    kSuccess = 0,
    kFailure = 1,
    kDataNotAvailable = 2,  ///< the bytes have not arrived yet
    kOverflow = 3,          ///< the bytes are no longer held
    kNoContentLength = 4,
  };
  enum Whence : int32_t { kSeekSet = 0, kSeekCurrent = 1, kSeekEnd = 2 };
  enum StreamingMode : int32_t { kNotStreaming = 0, kStreaming = 1 };

  virtual ~iStreamPort() = default;

  /// Reads at the current position, which advances. Only the OSCL_ functions use it; parsers use ReadAt.
  virtual int32_t Read(uint8_t* buffer, int64_t size, int64_t* bytesRead) = 0;
  /// Reads at an offset, without touching the current position. It may deliver fewer bytes than asked for.
  /// `whence` is always kSeekSet.
  virtual int32_t ReadAt(uint8_t* buffer, int64_t size, int64_t offset, int32_t whence, int64_t* bytesRead) = 0;
  /// Moves the current position and reports the new one.
  virtual int32_t Seek(int64_t offset, int32_t whence, int64_t* position) = 0;
  /// The length of the whole clip, or kNoContentLength.
  virtual int32_t GetContentLength(int64_t* length) = 0;
  /// kStreaming for a live or progressive source, which parsers then neither scan nor search from its end.
  virtual int32_t GetStreamingMode(int32_t* mode) = 0;
  /// The offset up to which data has arrived, and whether no more will come.
  virtual int32_t GetAvailableOffset(int64_t* offset, bool* endOfData) = 0;
  /// The lowest offset that the port still holds. The library does not read the flag.
  virtual int32_t GetBufferLowerBound(int64_t* offset, bool* flag) = 0;
  /// The first offset that can be read.
  virtual int32_t GetStartOffset(int64_t* offset) = 0;
};

}  // namespace video
