/*
 * Limits the memory held for one clip and shares loaded ranges between users. A charge counts
 * bytes against an allowance that grows with the clip size and gives them back when destroyed.
 * Shared blocks own their charge and sit in a linked list, whose links and user counts change
 * under the budget's lock.
 */
#include "clipbudget.h"

#include <algorithm>

#include "checked.h"
#include "log.h"

namespace sarn {

BudgetCharge::~BudgetCharge() {
  if (m_budget != nullptr) m_budget->giveBack(m_bytes);
}

SharedBytes& SharedBytes::operator=(const SharedBytes& other) {
  if (this == &other) return *this;
  if (other.m_block != nullptr) {
    const ScopedLock hold(other.m_block->budget->m_lock);
    ++other.m_block->users;
  }
  // The new block is counted before the old one is let go. The lock above is already released
  // here, since the destructor of the old reference takes the lock of its own budget.
  SharedBytes old(other.m_block);
  std::swap(m_block, old.m_block);
  return *this;
}

SharedBytes::~SharedBytes() {
  if (m_block != nullptr) m_block->budget->release(m_block);
}

void ClipBudget::noteClipSize(uint64_t size) {
  const uint64_t allowance =
      std::min(kMostAllowance, saturatingAdd(kLeastAllowance, saturatingMul(size, kAllowancePerClipByte)));
  uint64_t before = m_allowance.load(std::memory_order_relaxed);
  // The allowance only rises: a failed exchange reloads the current value, and the loop ends once
  // that is large enough.
  while (before < allowance && !m_allowance.compare_exchange_weak(before, allowance, std::memory_order_relaxed)) {
  }
}

BudgetCharge ClipBudget::charge(uint64_t bytes, uint64_t cap, const char* what) {
  if (bytes > cap) {
    SARN_LOG(kLogError, "ClipBudget skips %s of %llu bytes: more than %llu", what, bytes, cap);
    return {};
  }
  // Adding before checking keeps two threads from both claiming the same last room. With 90 held
  // of 100, a charge of 20 is refused and given back.
  const uint64_t before = m_held.fetch_add(bytes, std::memory_order_relaxed);
  if (saturatingAdd(before, bytes) > allowance()) {
    giveBack(bytes);
    SARN_LOG(kLogError, "ClipBudget skips %s of %llu bytes: the clip already holds %llu of %llu", what, bytes, before,
             allowance());
    return {};
  }
  return {*this, bytes};
}

SharedBytes::Block* ClipBudget::findShared(uint64_t offset, uint64_t size) {
  const ScopedLock hold(m_lock);
  for (SharedBytes::Block* block = m_shared; block != nullptr; block = block->next) {
    if (block->offset != offset || block->bytes.size() != size) continue;
    // The user is added under the lock, so the block cannot be freed before the caller has it.
    ++block->users;
    return block;
  }
  return nullptr;
}

Result<SharedBytes::Block*> ClipBudget::newBlock(uint64_t offset, uint64_t size, uint64_t cap, const char* what) {
  // A return while this still holds the charge gives the bytes back.
  BudgetCharge taken = charge(size, cap, what);
  if (!taken) return PARSER_ErrorUnsupported;
  auto bytes = TrackedBytes::allocateForOverwrite(size);
  if (!bytes) return PARSER_ErrorMemAllocFail;
  Tracked<SharedBytes::Block> block =
      makeTracked<SharedBytes::Block>(Here(), SharedBytes::Block{.budget = this,
                                                                 .charge = std::move(taken),
                                                                 .offset = offset,
                                                                 .users = 1,
                                                                 .next = nullptr,
                                                                 .previous = nullptr,
                                                                 .bytes = std::move(bytes)});
  if (!block) return PARSER_ErrorMemAllocFail;
  // The block leaves with one user and is not listed yet; others can find it only after publish.
  return block.release();
}

void ClipBudget::publish(SharedBytes::Block* block) {
  const ScopedLock hold(m_lock);
  block->next = m_shared;
  if (m_shared != nullptr) m_shared->previous = block;
  m_shared = block;
}

void ClipBudget::release(SharedBytes::Block* block) {
  {
    const ScopedLock hold(m_lock);
    if (--block->users != 0) return;
    // A block that was never published has no predecessor and is not the head, so the list must be
    // left alone.
    const bool listed = block->previous != nullptr || m_shared == block;
    if (listed) {
      (block->previous != nullptr ? block->previous->next : m_shared) = block->next;
      if (block->next != nullptr) block->next->previous = block->previous;
    }
  }
  // Once unlinked with no users it can no longer be found, so it is freed outside the lock.
  TrackedDeleter()(block);
}

}  // namespace sarn
