// The one way in which parsers reach the bytes of a clip.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "bytes.h"
#include "checked.h"
#include "clipbudget.h"
#include "osclfile.h"
#include "parsererror.h"
#include "tracked.h"
#include "windowpool.h"

namespace sarn {

constexpr uint64_t kUnknownSize = UINT64_MAX;

/// A walk over tags that follow one another: from `from` they reach at least to `reach`.
struct TagWalk {
  uint64_t from = kUnknownSize;
  uint64_t reach = 0;
};

/// How long a clip's readers may sleep, in all, for data that has not arrived before they answer an under-run.
/// Sleeping spends it and time passed otherwise gives it back: however many readers wait in one call, the call waits
/// about a second at most, and once a download has stalled, a call that comes soon after the last waits no longer than
/// the time between them. The client's retry goes on from there.
class Patience {
 public:
  static constexpr uint32_t kMostMs = 1000;

  /// False, and nothing spent, when less than `milliseconds` is left.
  bool spend(uint32_t milliseconds);

 private:
  using Clock = std::chrono::steady_clock;

  uint32_t m_leftMs = kMostMs;
  Clock::time_point m_sleptUntil;  // when the sleeps spent so far end
};

/// What the readers of one clip have learnt of its bytes, so that an open that waits for a download does not walk
/// them again at each attempt, and how long they have waited for them. Any thread may use it.
class ClipFacts {
 public:
  TagWalk leadingTags() const {
    const ScopedLock hold(m_lock);
    return m_leadingTags;
  }
  /// Keeps the walk that reaches furthest from one start.
  void noteLeadingTags(const TagWalk& walk) {
    const ScopedLock hold(m_lock);
    if (walk.from != m_leadingTags.from || walk.reach > m_leadingTags.reach) m_leadingTags = walk;
  }

  bool spendPatience(uint32_t milliseconds) {
    const ScopedLock hold(m_lock);
    return m_patience.spend(milliseconds);
  }

  /// For the next clip.
  void reset() {
    const ScopedLock hold(m_lock);
    m_leadingTags = {};
    m_patience = {};
  }

 private:
  Lock m_lock;
  TagWalk m_leadingTags;
  Patience m_patience;
};

/// Where a clip comes from: the port if there is one, else the name. All of it belongs to the FileSource and outlives
/// its parsers.
struct ClipSource {
  const wchar_t* name = nullptr;
  video::iStreamPort* port = nullptr;
  /// Set by CloseFile. Unlike a parser's own abort flag, it also reaches a parser that is still being constructed.
  const std::atomic<bool>* closing = nullptr;
  WindowPool* windows = nullptr;
  /// Without one, each reader has a budget of its own.
  ClipBudget* budget = nullptr;
  /// May be null.
  ClipFacts* facts = nullptr;
};

/// What a read gave. With an error, `bytes` are those that came before it.
///
/// PARSER_ErrorEndOfFile: the clip ends first, whole or cut short, or the source is being closed.
/// PARSER_ErrorDataUnderRun: the port has not received the rest yet.
/// PARSER_ErrorReadFail: the source failed short of the clip's end.
/// PARSER_ErrorMemAllocFail: there was no memory for the window.
struct [[nodiscard]] ClipBytes {
  ByteSpan bytes;
  PARSER_ERRORTYPE status = PARSER_ErrorNone;

  explicit operator bool() const { return status == PARSER_ErrorNone; }
  PARSER_ERRORTYPE error() const { return status; }
};

/// Whether a read failed only because its bytes are not there, be it yet or at all.
constexpr bool isBeyondTheData(PARSER_ERRORTYPE error) {
  return error == PARSER_ErrorEndOfFile || error == PARSER_ErrorDataUnderRun;
}

/// How far the clip's data reaches now.
struct Availability {
  uint64_t offset = 0;
  bool complete = false;  // no more will come
};

/// Buffered reads at offsets, of a local file or a port alike. It has no position of its own, so a failed read
/// consumes nothing. It reads little ahead after a jump, more as reading goes on in order, and behind itself on a
/// walk backwards: a parser needs no cache of its own.
class ClipReader {
 public:
  explicit ClipReader(const ClipSource& source, const std::atomic<bool>* abort = nullptr);
  ClipReader(const ClipReader&) = delete;
  ClipReader& operator=(const ClipReader&) = delete;
  ~ClipReader();

  bool isOpen() const { return m_file != nullptr; }
  /// Null for a local file.
  video::iStreamPort* port() const { return m_source.port; }
  /// Whether the port calls itself a live or progressive stream.
  bool isStreaming() const { return m_streaming; }

  /// kUnknownSize, which no offset reaches, for a port without a content length, and for one whose length is only what
  /// has arrived so far while more may come: a clip that is still being recorded.
  uint64_t size() const { return m_size; }
  bool hasKnownSize() const { return m_size != kUnknownSize; }
  /// Whether the range lies inside the clip; it need not have arrived.
  bool contains(uint64_t offset, uint64_t size) const { return fitsWithin(offset, size, m_size); }
  /// Asks the port. A local file is complete, and so is the clip of a port that tells only its length.
  Availability availability() const;
  /// The most bytes that one sample can take out of the clip: its size, or where that is unknown what a port that has
  /// all of it holds, or else one allocation. Sizes that a header claims are advised no larger.
  uint64_t largestReadable() const;

  /// `size` bytes, in place. They stay valid until the next read through this reader.
  ClipBytes view(uint64_t offset, uint64_t size) {
    ClipBytes held = viewAtLeast(offset, size);
    if (held.bytes.size() > size) held.bytes = held.bytes.first(size);
    return held;
  }

  /// The same with all the bytes that the window holds behind them: the way to scan.
  ClipBytes viewAtLeast(uint64_t offset, uint64_t size) {
    const ByteSpan held = heldFrom(offset);
    return held.size() >= size ? ClipBytes{held} : refill(offset, size);
  }

  /// The bytes from `offset` on that the window holds already: none where a read would be needed.
  ByteSpan held(uint64_t offset) const { return heldFrom(offset); }

  /// Like view(), but the clip's end is no error as long as one byte comes before it.
  ClipBytes viewUpTo(uint64_t offset, uint64_t size) {
    ClipBytes held = view(offset, size);
    if (held.status == PARSER_ErrorEndOfFile && !held.bytes.empty()) held.status = PARSER_ErrorNone;
    return held;
  }

  /// PARSER_ErrorNone when the clip holds all of the range, else what a read of it meets: the clip's end, or an
  /// under-run while more may come. Asked before room is asked for, so that the room follows what the clip holds
  /// rather than what a header claims.
  PARSER_ERRORTYPE checkHeld(uint64_t offset, uint64_t size) {
    if (size == 0) return PARSER_ErrorNone;
    if (!contains(offset, size)) return PARSER_ErrorEndOfFile;
    // A local file holds all that its size takes in, and the window stays where it is.
    if (port() == nullptr) return PARSER_ErrorNone;
    return view(offset + size - 1, 1).error();
  }

  /// Fills `out`. A large read goes straight there, without passing through the window.
  ClipBytes read(uint64_t offset, MutableByteSpan out) {
    const size_t held = copyBytes(heldFrom(offset), out);
    return held == out.size() ? ClipBytes{out} : readOn(offset, out, held);
  }

  /// Fills `out` and leaves the window and the read-ahead as they were: for bytes that lie apart from those that the
  /// reader is going through. A port's clip is read as read() reads it.
  ClipBytes readAside(uint64_t offset, MutableByteSpan out);

  /// An owned copy. A size that passes the clip's end is refused before anything is allocated.
  Result<TrackedBytes> load(uint64_t offset, uint64_t size, Here site = Here());

  /// A copy that the clip's other readers share, charged to its budget. PARSER_ErrorUnsupported when it passes `cap`
  /// or the budget, so that the caller skips the item that holds it.
  Result<SharedBytes> loadShared(uint64_t offset, uint64_t size, uint64_t cap, const char* what);

  /// Null only when there was no memory for a budget of the reader's own.
  ClipBudget* budget() const { return m_budget; }
  ClipFacts* facts() const { return m_source.facts; }

  /// Whether the last read failed because the port no longer holds those bytes.
  bool overflowed() const { return m_overflowed; }

  bool aborted() const {
    return (m_abort != nullptr && *m_abort) || (m_source.closing != nullptr && *m_source.closing);
  }

  /// Sleeps a little while data that a parse needs arrives, so that it may try again. False, at once, when the clip's
  /// readers have waited their fill, and soon when the source is being closed: the parse then answers its under-run.
  bool waitForData();

  void setLock(SARN_CriticalSection* lock);

 private:
  enum Step { kOnward, kBack, kJump };

  ByteSpan heldFrom(uint64_t offset) const {
    return offset >= m_windowStart ? slice(m_window, offset - m_windowStart) : ByteSpan();
  }

  /// read() once the first `held` bytes of `out` have come from the window.
  ClipBytes readOn(uint64_t offset, MutableByteSpan out, size_t held);
  ClipBytes refill(uint64_t offset, uint64_t size);
  bool isShared() const { return m_source.windows != nullptr && m_source.windows->isShared(); }
  Step stepTo(uint64_t offset) const;
  void noteMiss(uint64_t offset);
  bool adoptWindow(uint64_t offset, uint64_t size);
  bool bridgeWindows(uint64_t offset, uint64_t size);
  PARSER_ERRORTYPE fetchWindow(uint64_t offset, uint64_t size);
  MutableByteSpan ownStorage(uint64_t start, uint64_t size, ByteSpan kept);
  uint64_t planWindow(uint64_t offset, uint64_t size);
  uint64_t bytesLeft(uint64_t offset, uint64_t wanted);
  ClipBytes fetch(uint64_t offset, MutableByteSpan out, size_t least);
  ClipBytes fetchFromPort(uint64_t offset, MutableByteSpan out, size_t least);
  std::optional<Availability> askPort() const;

  ClipSource m_source;
  const std::atomic<bool>* m_abort;
  Tracked<ClipBudget> m_ownBudget;
  ClipBudget* m_budget;
  OsclFile m_file;
  uint64_t m_size = 0;
  bool m_streaming = false;
  bool m_overflowed = false;
  Patience m_ownPatience;  // for a reader whose clip has no facts to share

  TrackedBytes m_storage;
  WindowPool::ReaderPlace m_place = WindowPool::kNoPlace;
  WindowPool::Lease m_lease;
  ByteSpan m_window;  // in the leased window if there is one, else in the storage
  uint64_t m_windowStart = 0;
  uint64_t m_fetchedEnd = 0;  // where the window, or the last read that bypassed it, ends
  size_t m_readAhead = 0;
  Step m_lastStep = kJump;  // of the last window fetched, or a jump since
  uint32_t m_turns = 0;     // how often another reader has come between this one's misses since its last jump
};

}  // namespace sarn
