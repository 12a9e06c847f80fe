/*
 * Serves a clip held in memory through the stream port's calls, either whole from the start or as
 * a simulated download. arrived() works out from the clock how many bytes are there; the reads and
 * the available offset go by it, while seeks and the content length use the full size.
 */
#include "memoryport.h"

#include <algorithm>

namespace {

constexpr int64_t kHeadBytes = 32 << 10;
constexpr int64_t kSlices = 16;
constexpr std::chrono::milliseconds kSliceInterval(4);

}  // namespace

MemoryPort::MemoryPort(std::string bytes, bool isDownload) : m_bytes(std::move(bytes)), m_isDownload(isDownload) {}

int64_t MemoryPort::arrived() const {
  if (!m_isDownload || size() <= kHeadBytes) return size();
  // Sixteen slices at 4 ms each complete the clip after 64 ms. For 192 KiB, 10 ms make two whole
  // slices: 32 + 160 * 2 / 16 = 52 KiB.
  const int64_t slices = std::min<int64_t>((std::chrono::steady_clock::now() - m_start) / kSliceInterval, kSlices);
  return kHeadBytes + (size() - kHeadBytes) * slices / kSlices;
}

int32_t MemoryPort::Read(uint8_t* buffer, int64_t size, int64_t* bytesRead) {
  const int32_t status = ReadAt(buffer, size, m_position, kSeekSet, bytesRead);
  // ReadAt zeroes the count before it can fail, so a failed read leaves the position alone.
  m_position += *bytesRead;
  return status;
}

int32_t MemoryPort::ReadAt(uint8_t* buffer, int64_t size, int64_t offset, int32_t /*whence*/, int64_t* bytesRead) {
  *bytesRead = 0;
  if (offset < 0 || size < 0) return kFailure;
  const int64_t end = arrived();
  // Beyond the arrived bytes, a reader is told to wait while more is due; at the end of the clip
  // it gets success with zero bytes.
  if (offset >= end) return end < this->size() ? kDataNotAvailable : kSuccess;
  *bytesRead = std::min(size, end - offset);
  std::copy_n(m_bytes.begin() + offset, *bytesRead, reinterpret_cast<char*>(buffer));
  return kSuccess;
}

int32_t MemoryPort::Seek(int64_t offset, int32_t whence, int64_t* position) {
  const int64_t base = whence == kSeekSet ? 0 : whence == kSeekEnd ? size() : m_position.load();
  // Compares without adding first, so a huge offset cannot overflow. At position 40 of 100 bytes,
  // offsets from -40 to 60 pass.
  if (offset < -base || offset > size() - base) return kFailure;
  *position = m_position = base + offset;
  return kSuccess;
}

int32_t MemoryPort::GetContentLength(int64_t* length) {
  *length = size();
  return kSuccess;
}

int32_t MemoryPort::GetStreamingMode(int32_t* mode) {
  *mode = m_isDownload ? kStreaming : kNotStreaming;
  return kSuccess;
}

int32_t MemoryPort::GetAvailableOffset(int64_t* offset, bool* endOfData) {
  *offset = arrived();
  *endOfData = *offset == size();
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
