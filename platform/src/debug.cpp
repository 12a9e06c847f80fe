#include <array>
#include <atomic>

#include "handles.h"

namespace {

constexpr uint32_t kFirstModule = 6000;

std::array<std::atomic<uint32_t>, 64> g_masks;

bool hasMask(uint32_t module) { return module >= kFirstModule && module - kFirstModule < g_masks.size(); }

}  // namespace

// The masks are static, so there is nothing to set up or tear down.
int SARN_Debug_Initialize_Ex() { return sarnosal::kOk; }
int SARN_Debug_Deinitialize() { return sarnosal::kOk; }

uint32_t GetLogMask(uint32_t module) {
  return hasMask(module) ? g_masks[module - kFirstModule].load(std::memory_order_relaxed) : 0;
}

void SetLogMask(uint32_t module, uint32_t mask) {
  if (hasMask(module)) g_masks[module - kFirstModule] = mask;
}
