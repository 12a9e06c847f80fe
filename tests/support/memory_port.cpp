/*
 * Serves clips from memory through the port interface, imitating a download that is still running.
 * In MemoryPort, m_arrived bounds what has come in, and bytes from m_withheld up to there are
 * announced but refused. Reads beyond the data and questions about the available offset count as
 * polls, and enough of them bring more bytes. Methods call one another with m_mutex held, so it
 * must be recursive. MadePort keeps no clip and computes its bytes for each read.
 */
#include "support/memory_port.h"

#include <algorithm>
#include <utility>

namespace sarn::test {

// Were every poll to bring bytes, a parser that takes what is there would never under-run.
constexpr int kPollsPerTrickle = 12;

// m_arrived is bounded by m_clip and not by the parameter, which has been moved from, so m_clip
// must be declared first.
MemoryPort::MemoryPort(Bytes clip, const PortOptions& options)
    : m_clip(std::move(clip)),
      m_options(options),
      m_arrived(std::min(options.arrived, m_clip.size())),
      m_withheld(options.withheld) {}

// Answers false once there is nothing left to bring or release. Both limits move by `count`: with
// 90 of 100 bytes there, 20 more add 10, while m_withheld stops at SIZE_MAX instead of wrapping.
// Clearing m_polls makes the next trickle wait its full time.
bool MemoryPort::advance(size_t count) {
  const std::lock_guard hold(m_mutex);
  if (dataEnded() && m_withheld >= m_clip.size()) return false;
  m_arrived += std::min(count, m_clip.size() - m_arrived);
  m_withheld += std::min(count, SIZE_MAX - m_withheld);
  m_polls = 0;
  return true;
}

// Called with the lock held. Eleven polls change nothing and the twelfth acts.
void MemoryPort::countPoll() {
  if (++m_polls < kPollsPerTrickle) return;
  if (!dataEnded()) {
    advance(m_options.trickle);
    return;
  }
  // Every byte is there, so the under-run still to come is all that keeps the download open, and it passes.
  m_failingRead = 0;
  // Read counts start at 1, so a failing read of 0 never matches.
  m_polls = 0;
}

void MemoryPort::endData() {
  const std::lock_guard hold(m_mutex);
  m_brokenOff = true;
}

// Counts from now: after 5 reads, `nth` 1 fails the sixth. Just that one read fails, and a later
// call replaces the plan.
void MemoryPort::failRead(uint64_t nth, Status status) {
  const std::lock_guard hold(m_mutex);
  m_failingRead = m_readCount + nth;
  m_failure = status;
}

uint64_t MemoryPort::readCount() const {
  const std::lock_guard hold(m_mutex);
  return m_readCount;
}

uint64_t MemoryPort::bytesDelivered() const {
  const std::lock_guard hold(m_mutex);
  return m_bytesDelivered;
}

// ReadAt sets the count to 0 before anything can fail, so a failed read leaves the position alone.
// One lock over both steps keeps another thread from reading at the same position.
int32_t MemoryPort::Read(uint8_t* buffer, int64_t size, int64_t* bytesRead) {
  const std::lock_guard hold(m_mutex);
  const int32_t status = ReadAt(buffer, size, m_position, kSeekSet, bytesRead);
  m_position += *bytesRead;
  return status;
}

int32_t MemoryPort::ReadAt(uint8_t* buffer, int64_t size, int64_t offset, int32_t whence, int64_t* bytesRead) {
  const std::lock_guard hold(m_mutex);
  *bytesRead = 0;
  // Every call counts, even one with bad arguments, and those through Read count once.
  if (++m_readCount == m_failingRead) return m_failure;
  if (size < 0 || offset < 0 || whence != kSeekSet) return kFailure;
  const auto start = static_cast<size_t>(offset);
  // Withheld bytes are refused without counting a poll. With 80 bytes arrived and 50 withheld
  // from, a read at 60 ends here and one at 80 goes on to countPoll.
  if (start >= m_withheld && start < m_arrived) return kDataNotAvailable;
  if (start >= m_arrived) {
    // Success with 0 bytes marks the end of the clip.
    if (dataEnded()) return kSuccess;
    countPoll();
    return kDataNotAvailable;
  }
  // `start` is below both limits by now, so the subtraction cannot wrap. With the same 80 and 50,
  // a read of 30 at 40 gives 10 bytes. maxRead can make it shorter still.
  const size_t count =
      std::min({static_cast<size_t>(size), std::min(m_arrived, m_withheld) - start, m_options.maxRead});
  std::copy_n(m_clip.data() + start, count, buffer);
  m_bytesDelivered += count;
  *bytesRead = static_cast<int64_t>(count);
  return kSuccess;
}

// The position changes only on success. It may lie past the end, which shows at the next read.
// Seeking from the end fails while the length is unknown, and with a growing length it counts from
// what has arrived.
int32_t MemoryPort::Seek(int64_t offset, int32_t whence, int64_t* position) {
  const std::lock_guard hold(m_mutex);
  int64_t target = whence == kSeekCurrent ? m_position : 0;
  if (whence == kSeekEnd && GetContentLength(&target) != kSuccess) return kFailure;
  if (__builtin_add_overflow(target, offset, &target) || target < 0) return kFailure;
  *position = m_position = target;
  return kSuccess;
}

int32_t MemoryPort::GetContentLength(int64_t* length) {
  const std::lock_guard hold(m_mutex);
  if (!m_options.knownLength) return kNoContentLength;
  *length = static_cast<int64_t>(m_options.growingLength ? m_arrived : m_clip.size());
  return kSuccess;
}

int32_t MemoryPort::GetStreamingMode(int32_t* mode) {
  *mode = m_options.streaming ? kStreaming : kNotStreaming;
  return kSuccess;
}

int32_t MemoryPort::GetAvailableOffset(int64_t* offset, bool* endOfData) {
  const std::lock_guard hold(m_mutex);
  // A planned failure counts only if it is an under-run and its read is still ahead.
  const bool underrunToCome = (m_failure == kDataNotAvailable && m_failingRead > m_readCount) || m_withheld < m_arrived;
  // Nor has it all the bytes, which would make it look like a port whose clip is still being recorded.
  *offset = static_cast<int64_t>(underrunToCome ? std::min(m_arrived, m_clip.size() - 1) : m_arrived);
  *endOfData = dataEnded() && !underrunToCome;
  // The poll is counted after the answer is set, so bytes that it brings show in the next call.
  if (!*endOfData) countPoll();
  return kSuccess;
}

int32_t MemoryPort::GetBufferLowerBound(int64_t* offset, bool* flag) {
  *offset = 0;
  *flag = false;
  return kSuccess;
}

int32_t MemoryPort::GetStartOffset(int64_t* offset) {
  *offset = 0;
  return kSuccess;
}

// Without the helpers of bytes.h, which the fuzz target does not link.
int32_t MadePort::ReadAt(uint8_t* buffer, int64_t size, int64_t offset, int32_t /*whence*/, int64_t* bytesRead) {
  const auto start = static_cast<uint64_t>(offset);
  // Clipped to the whole length. A start beyond it runs neither loop and gives 0 bytes.
  const uint64_t end = std::min(start + static_cast<uint64_t>(size), m_head.size() + m_count * m_unitSize);
  uint64_t at = start;
  for (; at < end && at < m_head.size(); ++at) *buffer++ = m_head[at];
  while (at < end) {
    // With a head of 10 and units of 4, offset 17 falls in unit 1 at byte 3, and the next round
    // starts unit 2 at byte 0.
    const uint64_t n = (at - m_head.size()) / m_unitSize;
    // A unit is made anew for each read that touches it, so m_unitAt must give the same bytes for
    // the same number. A unit shorter than m_unitSize is filled up with zeros, and a longer one is
    // cut.
    const Bytes unit = m_unitAt(n);
    for (uint64_t in = at - m_head.size() - n * m_unitSize; in < m_unitSize && at < end; ++in, ++at) {
      *buffer++ = in < unit.size() ? unit[in] : 0;
    }
  }
  *bytesRead = static_cast<int64_t>(at - start);
  return kSuccess;
}

int32_t MadePort::GetContentLength(int64_t* length) {
  *length = static_cast<int64_t>(m_head.size() + m_count * m_unitSize);
  return kSuccess;
}

}  // namespace sarn::test
