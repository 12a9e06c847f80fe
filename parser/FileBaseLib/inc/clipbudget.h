// What a clip can make the library hold, whatever its headers claim.
#pragma once

#include <atomic>
#include <cstdint>

#include "bytes.h"
#include "handles.h"
#include "parsererror.h"
#include "tracked.h"

namespace sarn {

class ClipBudget;

/// Bytes taken from a budget, given back when it goes.
class [[nodiscard]] BudgetCharge {
 public:
  BudgetCharge() = default;
  BudgetCharge(BudgetCharge&& other) noexcept { swap(other); }
  BudgetCharge& operator=(BudgetCharge&& other) noexcept {
    BudgetCharge(std::move(other)).swap(*this);
    return *this;
  }
  ~BudgetCharge();

  explicit operator bool() const { return m_budget != nullptr; }
  uint64_t bytes() const { return m_bytes; }

 private:
  friend class ClipBudget;
  BudgetCharge(ClipBudget& budget, uint64_t bytes) : m_budget(&budget), m_bytes(bytes) {}
  void swap(BudgetCharge& other) noexcept {
    std::swap(m_budget, other.m_budget);
    std::swap(m_bytes, other.m_bytes);
  }

  ClipBudget* m_budget = nullptr;
  uint64_t m_bytes = 0;
};

/// A copy of clip bytes that the instances of a clip share: the second to ask for the same range gets the first's.
/// It reads like a TrackedBytes, and is false when empty.
class SharedBytes {
 public:
  SharedBytes() = default;
  SharedBytes(const SharedBytes& other) : SharedBytes() { *this = other; }
  SharedBytes& operator=(const SharedBytes& other);
  SharedBytes(SharedBytes&& other) noexcept { std::swap(m_block, other.m_block); }
  SharedBytes& operator=(SharedBytes&& other) noexcept {
    std::swap(m_block, other.m_block);
    return *this;
  }
  ~SharedBytes();

  explicit operator bool() const { return m_block != nullptr; }
  ByteSpan span() const;
  size_t size() const { return span().size(); }
  bool empty() const { return span().empty(); }
  const uint8_t* data() const { return span().data(); }
  const uint8_t* begin() const { return span().data(); }
  const uint8_t* end() const { return span().data() + span().size(); }
  uint8_t operator[](size_t index) const { return span()[index]; }

 private:
  friend class ClipBudget;
  struct Block;
  explicit SharedBytes(Block* block) : m_block(block) {}

  Block* m_block = nullptr;
};

/// One per clip, shared by all of its parser instances. Its allowance follows from the clip's size, and fixed caps
/// bound what any one item may take, so a header that claims more than real files need skips its item (a track, a
/// text, a tag) and leaves the rest of the clip playable. Any thread may use it.
class ClipBudget {
 public:
  /// One decoder configuration. The largest that real files carry, of lossless and panoramic video with many
  /// parameter sets, are a few MiB.
  static constexpr uint64_t kMostCodecConfig = uint64_t{16} << 20;
  /// One text: a title, a muxer's name, a tag's value. Lyrics and comments of real files stay far below.
  static constexpr uint64_t kMostTextItem = uint64_t{64} << 10;
  /// Tag records in one clip. Writers put one or two tags ahead of the audio, and a few dozen frames in each.
  static constexpr uint32_t kMostTagRecords = 256;
  /// What any clip may have held: enough for the headers of a small one.
  static constexpr uint64_t kLeastAllowance = uint64_t{4} << 20;
  /// A parser's tables and copies take at most a few times the bytes that they come from.
  static constexpr uint64_t kAllowancePerClipByte = 4;
  /// Whatever the clip's size: on a phone, a demuxer that holds more starves the decoders.
  static constexpr uint64_t kMostAllowance = uint64_t{128} << 20;

  /// The allowance grows with the largest size that a reader of the clip has seen; kUnknownSize gives the most.
  void noteClipSize(uint64_t size);
  /// For the next clip. Nothing may be held.
  void reset() { m_allowance = kLeastAllowance; }
  uint64_t allowance() const { return m_allowance.load(std::memory_order_relaxed); }
  uint64_t held() const { return m_held.load(std::memory_order_relaxed); }

  /// Takes `bytes` for `what`, or refuses with a log line when they pass `cap` or what is left.
  BudgetCharge charge(uint64_t bytes, uint64_t cap, const char* what);

  /// The copy of the range that another instance holds, or a new one that `fill` writes. Over `cap` or the
  /// allowance the result is PARSER_ErrorUnsupported: the caller skips the item.
  template <class Fill>
  Result<SharedBytes> share(uint64_t offset, uint64_t size, uint64_t cap, const char* what, Fill&& fill);

 private:
  friend class BudgetCharge;
  friend class SharedBytes;

  SharedBytes::Block* findShared(uint64_t offset, uint64_t size);
  Result<SharedBytes::Block*> newBlock(uint64_t offset, uint64_t size, uint64_t cap, const char* what);
  void publish(SharedBytes::Block* block);
  void release(SharedBytes::Block* block);
  void giveBack(uint64_t bytes) { m_held.fetch_sub(bytes, std::memory_order_relaxed); }

  Lock m_lock;
  std::atomic<uint64_t> m_allowance = kLeastAllowance;
  std::atomic<uint64_t> m_held = 0;
  SharedBytes::Block* m_shared = nullptr;  // a list of the blocks that some instance holds
};

struct SharedBytes::Block {
  ClipBudget* budget;
  BudgetCharge charge;
  uint64_t offset;
  uint64_t users;  // under the budget's lock
  Block* next;
  Block* previous;
  TrackedBytes bytes;
};

inline ByteSpan SharedBytes::span() const { return m_block != nullptr ? m_block->bytes.span() : ByteSpan(); }

template <class Fill>
Result<SharedBytes> ClipBudget::share(uint64_t offset, uint64_t size, uint64_t cap, const char* what, Fill&& fill) {
  if (size == 0) return SharedBytes();
  if (SharedBytes::Block* found = findShared(offset, size)) return SharedBytes(found);
  Result<SharedBytes::Block*> block = newBlock(offset, size, cap, what);
  SARN_TRY(block);
  SharedBytes owner(*block);
  SARN_TRY(fill((*block)->bytes.span()));
  publish(*block);
  return owner;
}

}  // namespace sarn
