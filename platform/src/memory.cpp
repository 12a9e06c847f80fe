/*
 * Wraps the C allocator with atomic counters that tests read and steer: live allocations, requests
 * made, the request that must fail, and the usable bytes held with their peak. A request passes
 * mayAllocate first, and what it gets is then recorded by track and addHeap; SARN_free takes both
 * records back. SARN_new and SARN_delete count an object without measuring its bytes.
 */
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "sarnosal.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

std::atomic<int64_t> g_live;
std::atomic<uint64_t> g_asked;
std::atomic<uint64_t> g_doomed;
std::atomic<uint64_t> g_heap;  // the bytes of the blocks not yet freed
std::atomic<uint64_t> g_peak;

// fetch_add gives the count before this request, so the sum numbers requests from 1. After 7
// requests, SARN_Test_FailAllocation(1) sets g_doomed to 8 and the next one fails.
bool mayAllocate() { return g_asked.fetch_add(1, kRelaxed) + 1 != g_doomed.load(kRelaxed); }

void* track(void* block) {
  if (block != nullptr) g_live.fetch_add(1, kRelaxed);
  return block;
}

void untrack(const void* block) {
  if (block != nullptr) g_live.fetch_sub(1, kRelaxed);
}

void addHeap(void* block) {
  const uint64_t now = g_heap.fetch_add(malloc_usable_size(block), kRelaxed) + malloc_usable_size(block);
  uint64_t peak = g_peak.load(kRelaxed);
  // A failed exchange loads the current peak, so the loop ends once this value is stored or one at
  // least as high stands.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, kRelaxed)) {
  }
}

void removeHeap(void* block) { g_heap.fetch_sub(malloc_usable_size(block), kRelaxed); }

// The C allocator may answer a size of 0 with null, which here means failure.
size_t atLeastOne(size_t size) { return size != 0 ? size : 1; }

}  // namespace

void* SARN_malloc(size_t size, const char* /*file*/, int /*line*/) {
  void* const block = mayAllocate() ? track(std::malloc(atLeastOne(size))) : nullptr;
  if (block != nullptr) addHeap(block);
  return block;
}

void* SARN_realloc(void* block, size_t size, const char* file, int line) {
  if (block == nullptr) return SARN_malloc(size, file, line);
  if (!mayAllocate()) return nullptr;
  // Must be read before realloc, which may free the block. If realloc fails, the old block and its
  // counts stay as they were; if it succeeds, g_live is unchanged, as one block replaces another.
  const size_t before = malloc_usable_size(block);
  void* const moved = std::realloc(block, atLeastOne(size));
  if (moved == nullptr) return nullptr;
  g_heap.fetch_sub(before, kRelaxed);
  addHeap(moved);
  return moved;
}

void SARN_free(void* block, const char* /*file*/, int /*line*/) {
  untrack(block);
  if (block != nullptr) removeHeap(block);
  std::free(block);
}

void* SARN_new(void* object, size_t /*size*/, const char* /*file*/, int /*line*/) {
  return mayAllocate() ? track(object) : nullptr;
}

void SARN_delete(void* object, const char* /*file*/, int /*line*/) { untrack(object); }

void* std_memmove(void* to, const void* from, size_t size) { return std::memmove(to, from, size); }
void* std_memset(void* to, int value, size_t size) { return std::memset(to, value, size); }
int std_memcmp(const void* left, const void* right, size_t size) { return std::memcmp(left, right, size); }

int64_t SARN_Test_LiveAllocations() { return g_live.load(); }
uint64_t SARN_Test_HeapPeak() { return g_peak.load(); }
void SARN_Test_RestartHeapPeak() { g_peak = g_heap.load(); }
uint64_t SARN_Test_AllocationCount() { return g_asked.load(); }
void SARN_Test_FailAllocation(uint64_t nth) { g_doomed = nth != 0 ? g_asked.load() + nth : 0; }
