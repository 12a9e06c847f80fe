#pragma once

#include <new>

#include "sarnosal.h"

namespace sarnosal {

constexpr int kOk = 0;
constexpr int kFailed = -1;

// Handles come from the tracked allocator, so that a test sees them leak and can make their creation fail.
template <class Handle>
Handle* createHandle() {
  void* block = SARN_malloc(sizeof(Handle), __FILE__, __LINE__);
  return block != nullptr ? new (block) Handle() : nullptr;
}

template <class Handle>
int destroyHandle(Handle* handle) {
  if (handle == nullptr) return kFailed;
  handle->~Handle();
  SARN_free(handle, __FILE__, __LINE__);
  return kOk;
}

}  // namespace sarnosal
