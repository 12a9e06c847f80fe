// A stream port over a clip in memory, which can play the part of a download.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "sarnparser/filesource.h"

class MemoryPort final : public video::iStreamPort {
 public:
  /// A download begins now with 32 KiB. The rest arrives by the clock, as from a network, and not by the client's
  /// calls: some parsers wait for it inside the open.
  MemoryPort(std::string bytes, bool isDownload);

  bool hasEverything() const { return arrived() == size(); }

  int32_t Read(uint8_t* buffer, int64_t size, int64_t* bytesRead) override;
  int32_t ReadAt(uint8_t* buffer, int64_t size, int64_t offset, int32_t whence, int64_t* bytesRead) override;
  int32_t Seek(int64_t offset, int32_t whence, int64_t* position) override;
  int32_t GetContentLength(int64_t* length) override;
  int32_t GetStreamingMode(int32_t* mode) override;
  int32_t GetAvailableOffset(int64_t* offset, bool* endOfData) override;
  int32_t GetBufferLowerBound(int64_t* offset, bool* flag) override;
  int32_t GetStartOffset(int64_t* offset) override;

 private:
  int64_t size() const { return std::ssize(m_bytes); }
  int64_t arrived() const;

  const std::string m_bytes;
  const bool m_isDownload;
  const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
  std::atomic<int64_t> m_position = 0;
};
