/*
 * Defines malloc, free and their relatives for the whole program, hands the work to glibc's
 * __libc_ functions and reports size changes to the living HeapWatch. A HeapWatch enters itself in
 * g_watch when constructed and clears it when destroyed; in between, calls are counted. Sizes come
 * from malloc_usable_size, so they include the allocator's rounding.
 */
#include "heap.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace bench {
namespace {

HeapWatch* g_watch = nullptr;

int64_t watchedSize(void* block) { return g_watch != nullptr ? static_cast<int64_t>(malloc_usable_size(block)) : 0; }

void* allocated(void* block, int64_t replacedBytes = 0) {
  if (g_watch != nullptr && block != nullptr) g_watch->record(watchedSize(block) - replacedBytes, true);
  return block;
}

}  // namespace

void steadyAllocator() {
  // Blocks under 32 MiB now come from the heap instead of mappings of their own.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

HeapWatch::HeapWatch() { g_watch = this; }
HeapWatch::~HeapWatch() { g_watch = nullptr; }

// Freeing a block older than the watch can take m_liveBytes below zero, but the peak starts at 0
// and only rises.
void HeapWatch::record(int64_t bytesGained, bool isAllocation) {
  m_liveBytes += bytesGained;
  m_peakBytes = std::max(m_peakBytes, m_liveBytes);
  if (isAllocation) ++m_allocations;
}

}  // namespace bench

// NOLINTBEGIN: the names and signatures are the C library's.
#pragma GCC visibility push(default)
extern "C" {

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) noexcept { return bench::allocated(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) noexcept { return bench::allocated(__libc_calloc(count, size)); }
void* memalign(size_t alignment, size_t size) noexcept { return bench::allocated(__libc_memalign(alignment, size)); }
void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** block, size_t alignment, size_t size) noexcept {
  *block = memalign(alignment, size);
  return *block != nullptr ? 0 : ENOMEM;
}

void* realloc(void* block, size_t size) noexcept {
  // Must be read before the call, which may free the old block. Growing from 100 to 250 usable
  // bytes then records a gain of 150 and one allocation.
  const int64_t replacedBytes = bench::watchedSize(block);
  return bench::allocated(__libc_realloc(block, size), replacedBytes);
}

void free(void* block) noexcept {
  if (bench::g_watch != nullptr) bench::g_watch->record(-bench::watchedSize(block), false);
  __libc_free(block);
}

}  // extern "C"
#pragma GCC visibility pop
// NOLINTEND
