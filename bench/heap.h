// Watches the heap by standing in for the C allocator, so that every contender is measured in the same way.
#pragma once

#include <cstdint>

namespace bench {

/// Makes the allocator keep freed memory. Left alone it adapts to what came before, and times depend on their order.
void steadyAllocator();

/// Records the allocations of its lifetime. One at a time, in a program with one thread.
class HeapWatch {
 public:
  HeapWatch();
  HeapWatch(const HeapWatch&) = delete;
  HeapWatch& operator=(const HeapWatch&) = delete;
  ~HeapWatch();

  int64_t peakBytes() const { return m_peakBytes; }
  int64_t allocations() const { return m_allocations; }

  /// For the allocator.
  void record(int64_t bytesGained, bool isAllocation);

 private:
  int64_t m_liveBytes = 0;
  int64_t m_peakBytes = 0;
  int64_t m_allocations = 0;
};

}  // namespace bench
