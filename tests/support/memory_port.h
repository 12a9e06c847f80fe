// A stream port over bytes in memory, with the habits of a network.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include "sarnparser/streamport.h"
#include "support/bytes.h"

namespace sarn::test {

/// The longest that a call may wait for data that has not arrived before it answers an under-run. Client and the fuzz
/// target hold every call to it by the sleeps that the library asks for on the calling thread, which add up to no
/// more whether or not sleeps are skipped.
inline constexpr std::chrono::milliseconds kLongestWait{1500};

/// By default the whole clip is there and every read succeeds. `MemoryPort port(clip, {.arrived = 100})` is a download,
/// which stalls until advance() unless it trickles.
struct PortOptions {
  size_t arrived = SIZE_MAX;  ///< the bytes that are there at first
  size_t trickle = 0;         ///< bytes that arrive when the library keeps asking for more, so that a wait in it ends
  size_t maxRead = SIZE_MAX;  ///< no read delivers more
  /// Reads from here on answer that the data has not arrived, though the port reports it there: a port that must
  /// fetch again what it let go. advance() moves it on as it lets bytes arrive.
  size_t withheld = SIZE_MAX;
  bool knownLength = true;
  /// The length told is what has arrived, until the end of the data: a clip that is still being recorded.
  bool growingLength = false;
  bool streaming = false;
};

/// Any thread may call any member. It must outlive the Client or FileSource that reads it: declare it first.
class MemoryPort : public video::iStreamPort {
 public:
  explicit MemoryPort(Bytes clip, const PortOptions& options = {});

  /// Lets `count` more bytes arrive, by default all. False when there were none left.
  bool advance(size_t count = SIZE_MAX);
  /// Breaks the download off: the port reports that no more data will come.
  void endData();
  /// The nth read from now answers `status`, once; 1 is the next, and 0 none. While a kDataNotAvailable is still to
  /// come, the port reports neither its last byte nor the end of its data, until it has been asked a while with all the
  /// bytes there.
  void failRead(uint64_t nth, Status status = kFailure);

  uint64_t readCount() const;
  uint64_t bytesDelivered() const;

  int32_t Read(uint8_t* buffer, int64_t size, int64_t* bytesRead) override;
  int32_t ReadAt(uint8_t* buffer, int64_t size, int64_t offset, int32_t whence, int64_t* bytesRead) override;
  int32_t Seek(int64_t offset, int32_t whence, int64_t* position) override;
  int32_t GetContentLength(int64_t* length) override;
  int32_t GetStreamingMode(int32_t* mode) override;
  int32_t GetAvailableOffset(int64_t* offset, bool* endOfData) override;
  int32_t GetBufferLowerBound(int64_t* offset, bool* flag) override;
  int32_t GetStartOffset(int64_t* offset) override;

 private:
  bool dataEnded() const { return m_brokenOff || m_arrived == m_clip.size(); }
  void countPoll();

  const Bytes m_clip;
  const PortOptions m_options;
  mutable std::recursive_mutex m_mutex;
  size_t m_arrived;
  size_t m_withheld;
  bool m_brokenOff = false;
  int m_polls = 0;  // since bytes last arrived
  int64_t m_position = 0;
  uint64_t m_readCount = 0;
  uint64_t m_bytesDelivered = 0;
  uint64_t m_failingRead = 0;
  Status m_failure = kFailure;
};

/// A clip too large to hold: `head`, then `count` units of `unitSize` bytes, each made by `unitAt(n)` when it is read.
/// It tells its length, but not how much has arrived.
class MadePort : public MemoryPort {
 public:
  MadePort(const Bytes& head, uint64_t unitSize, uint64_t count, std::function<Bytes(uint64_t)> unitAt)
      : MemoryPort(head), m_head(head), m_unitSize(unitSize), m_count(count), m_unitAt(std::move(unitAt)) {}

  int32_t ReadAt(uint8_t* buffer, int64_t size, int64_t offset, int32_t whence, int64_t* bytesRead) override;
  int32_t GetContentLength(int64_t* length) override;
  int32_t GetAvailableOffset(int64_t* /*offset*/, bool* /*endOfData*/) override { return kFailure; }

 private:
  const Bytes m_head;
  const uint64_t m_unitSize;
  const uint64_t m_count;
  const std::function<Bytes(uint64_t)> m_unitAt;
};

}  // namespace sarn::test
