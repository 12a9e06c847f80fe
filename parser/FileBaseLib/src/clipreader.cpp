#include "clipreader.h"

#include <algorithm>

#include "filebase.h"

namespace sarn {
namespace {

constexpr size_t kLeastReadAhead = size_t{4} << 10;
constexpr size_t kMostReadAhead = WindowPool::kWindowSize;
// From this size on, a system call of its own costs less than a second copy.
constexpr size_t kDirectReadSize = size_t{16} << 10;
// Readers that take turns this often are playing together, and each wants the bytes that the other steps over.
constexpr uint32_t kTurnsOfPlayback = 3;
constexpr uint64_t kLongestStep = uint64_t{1} << 20;
// A parse that waits for data tries again this often, and notices a close within a step.
constexpr uint32_t kRetryPauseMs = 100;
constexpr uint32_t kWaitStepMs = 20;
// Any mode that the file layer does not know opens for reading, without a cache.
constexpr const wchar_t* kUncachedMode = L"";

uint64_t contentLength(video::iStreamPort& port) {
  int64_t length = 0;
  return port.GetContentLength(&length) == 0 && length > 0 ? static_cast<uint64_t>(length) : kUnknownSize;
}

}  // namespace

ClipReader::ClipReader(const ClipSource& source, const std::atomic<bool>* abort)
    : m_source(source),
      m_abort(abort),
      m_ownBudget(source.budget == nullptr ? makeTracked<ClipBudget>(Here()) : nullptr),
      m_budget(source.budget != nullptr ? source.budget : m_ownBudget.get()) {
  if (source.windows != nullptr) m_place = source.windows->addReader();
  if (source.port == nullptr) {
    m_file.reset(OSCL_FileOpen(source.name, kUncachedMode, 0));
    m_size = m_file ? m_file->fileSize : 0;
  } else {
    m_file.reset(OSCL_FileOpen(source.port, 0));
    m_size = contentLength(*source.port);
    // A clip that is still being recorded tells as its length what has arrived so far: it has none yet.
    if (const auto told = askPort(); told && !told->complete && told->offset >= m_size) m_size = kUnknownSize;
    int32_t mode = video::iStreamPort::kNotStreaming;
    m_streaming = source.port->GetStreamingMode(&mode) == 0 && mode == video::iStreamPort::kStreaming;
  }
  if (m_budget != nullptr) m_budget->noteClipSize(m_size);
}

ClipReader::~ClipReader() {
  if (m_source.windows != nullptr) m_source.windows->removeReader(m_place);
}

std::optional<Availability> ClipReader::askPort() const {
  int64_t offset = 0;
  bool endOfData = false;
  if (port() == nullptr || port()->GetAvailableOffset(&offset, &endOfData) != 0 || offset < 0) return std::nullopt;
  return Availability{static_cast<uint64_t>(offset), endOfData};
}

Availability ClipReader::availability() const {
  const auto told = askPort();
  if (!told) return {m_size, hasKnownSize()};
  return {told->offset, told->complete || told->offset >= m_size};
}

uint64_t ClipReader::largestReadable() const {
  if (hasKnownSize()) return m_size;
  const Availability arrived = availability();
  return arrived.complete ? std::min(arrived.offset, kMaxAllocation) : kMaxAllocation;
}

ClipBytes ClipReader::readOn(uint64_t offset, MutableByteSpan out, size_t held) {
  noteMiss(offset + held);
  while (held < out.size() && adoptWindow(offset + held, 1))
    held += copyBytes(heldFrom(offset + held), out.subspan(held));
  const MutableByteSpan rest = out.subspan(held);
  if (rest.empty()) return {out};
  offset += held;
  if (rest.size() < (m_turns >= kTurnsOfPlayback ? kMostReadAhead : kDirectReadSize)) {
    const ClipBytes more = refill(offset, rest.size());
    return {out.first(held + copyBytes(more.bytes, rest)), more.status};
  }
  const ClipBytes more = fetch(offset, rest.first(bytesLeft(offset, rest.size())), rest.size());
  return {out.first(held + more.bytes.size()), more.status};
}

ClipBytes ClipReader::readAside(uint64_t offset, MutableByteSpan out) {
  if (port() != nullptr || heldFrom(offset).size() >= out.size()) return read(offset, out);
  if (const WindowPool::Lease found = isShared() ? m_source.windows->find(offset, out.size()) : WindowPool::Lease()) {
    return {out.first(copyBytes(slice(found.bytes(), offset - found.start()), out))};
  }
  // Read as a large read is, but the reader's own reads have not moved on.
  const uint64_t fetchedEnd = m_fetchedEnd;
  const ClipBytes fetched = fetch(offset, out.first(bytesLeft(offset, out.size())), out.size());
  m_fetchedEnd = fetchedEnd;
  return fetched;
}

Result<TrackedBytes> ClipReader::load(uint64_t offset, uint64_t size, Here site) {
  if (bytesLeft(offset, size) < size) return PARSER_ErrorEndOfFile;
  // A clip of unknown length may claim any size: nothing is held for bytes that have not arrived.
  if (!hasKnownSize()) {
    const Availability arrived = availability();
    if (!fitsWithin(offset, size, arrived.offset))
      return arrived.complete ? PARSER_ErrorEndOfFile : PARSER_ErrorDataUnderRun;
  }
  auto copy = TrackedBytes::allocateForOverwrite(size, site);
  if (!copy) return PARSER_ErrorMemAllocFail;
  SARN_TRY(read(offset, copy));
  return copy;
}

Result<SharedBytes> ClipReader::loadShared(uint64_t offset, uint64_t size, uint64_t cap, const char* what) {
  if (bytesLeft(offset, size) < size) return PARSER_ErrorEndOfFile;
  if (m_budget == nullptr) return PARSER_ErrorMemAllocFail;
  return m_budget->share(offset, size, cap, what, [&](MutableByteSpan out) { return read(offset, out).error(); });
}

// How many of the wanted bytes the clip has, as far as is known.
uint64_t ClipReader::bytesLeft(uint64_t offset, uint64_t wanted) {
  // The length of a clip that is still being recorded grows.
  if (port() != nullptr && !contains(offset, wanted)) m_size = std::max(m_size, contentLength(*port()));
  uint64_t end = m_size;
  if (!hasKnownSize() && wanted > kMostReadAhead) {
    const Availability arrived = availability();
    if (arrived.complete) end = arrived.offset;
  }
  return std::min(wanted, saturatingSub(std::min<uint64_t>(end, INT64_MAX), offset));
}

// How a read at the offset moves from this reader's window.
ClipReader::Step ClipReader::stepTo(uint64_t offset) const {
  if (offset >= m_windowStart && offset <= saturatingAdd(m_fetchedEnd, kLeastReadAhead)) return kOnward;
  // A port may have let go of what lies behind.
  const bool isStepBack = port() == nullptr && offset < m_windowStart && m_windowStart - offset <= kLeastReadAhead;
  return isStepBack ? kBack : kJump;
}

// Adapts the read-ahead to the way in which the parser moves, and says where the next window begins. It grows while
// the parser goes on one way, and starts small after a jump or a turn: a search that walks back and then forward
// reads no more than it passes over.
uint64_t ClipReader::planWindow(uint64_t offset, uint64_t size) {
  const Step previous = std::exchange(m_lastStep, stepTo(offset));
  if (m_turns >= kTurnsOfPlayback) {
    m_readAhead = kMostReadAhead;
    const bool leavesGap = offset > m_fetchedEnd && fitsWithin(offset - m_fetchedEnd, size, kMostReadAhead);
    return leavesGap && port() == nullptr ? m_fetchedEnd : offset;
  }
  const bool goesOn = m_lastStep != kJump && (previous == m_lastStep || previous == kJump);
  m_readAhead = goesOn ? std::clamp(m_readAhead * 2, kLeastReadAhead, kMostReadAhead) : kLeastReadAhead;
  if (m_lastStep != kBack) return offset;
  return saturatingSub(offset, saturatingSub(m_readAhead - m_readAhead / 8, size));
}

// A jump into a window that another reader fetched is a jump all the same.
void ClipReader::noteMiss(uint64_t offset) {
  if (stepTo(offset) == kJump) {
    m_lastStep = kJump;
    m_readAhead = 0;
  }
  if (m_source.windows == nullptr) return;
  m_source.windows->noteReaderAt(m_place, offset);
  if (m_source.windows->takeTurn(this) && m_turns < kTurnsOfPlayback) ++m_turns;
  if (offset < m_windowStart || offset > saturatingAdd(m_fetchedEnd, kLongestStep)) m_turns = 0;
}

ClipBytes ClipReader::refill(uint64_t offset, uint64_t size) {
  noteMiss(offset);
  const uint64_t obtainable = bytesLeft(offset, size);
  const bool atHand =
      obtainable <= heldFrom(offset).size() || adoptWindow(offset, obtainable) || bridgeWindows(offset, obtainable);
  const PARSER_ERRORTYPE error = atHand ? PARSER_ErrorNone : fetchWindow(offset, obtainable);
  return {heldFrom(offset), error == PARSER_ErrorNone && obtainable < size ? PARSER_ErrorEndOfFile : error};
}

// Moves to a window in which another reader has the range.
bool ClipReader::adoptWindow(uint64_t offset, uint64_t size) {
  if (!isShared() || aborted() || !contains(offset, size)) return false;
  WindowPool::Lease found = m_source.windows->find(offset, size);
  if (!found) return false;
  m_lease = std::move(found);
  m_windowStart = m_lease.start();
  // The other reader may know a clip that has grown since.
  m_window = slice(m_lease.bytes(), 0, m_size - m_windowStart);
  m_fetchedEnd = m_windowStart + m_window.size();
  return true;
}

// Puts together a range that begins in one shared window and ends in another.
bool ClipReader::bridgeWindows(uint64_t offset, uint64_t size) {
  if (!isShared() || (heldFrom(offset).empty() && !adoptWindow(offset, 1))) return false;
  const ByteSpan head = heldFrom(offset);
  // Another thread may have fetched the whole range just now.
  if (head.size() >= size) return true;
  const WindowPool::Lease tail = m_source.windows->find(offset + head.size(), size - head.size());
  const MutableByteSpan joined = tail ? ownStorage(offset, size, head) : MutableByteSpan();
  if (joined.empty()) return false;
  copyBytes(slice(tail.bytes(), offset + head.size() - tail.start()), joined.subspan(head.size()));
  m_lease = {};
  m_window = joined;
  m_windowStart = offset;
  return true;
}

// `size` bytes for the clip's bytes from `start` on, which begin with those kept, or nothing when there is no memory.
MutableByteSpan ClipReader::ownStorage(uint64_t start, uint64_t size, ByteSpan kept) {
  if (size + kAlignmentSlack <= m_storage.size()) {
    copyBytes(kept, alignedFor(m_storage, start));
  } else if (auto larger = TrackedBytes::allocateForOverwrite(roundUp(size, kMostReadAhead) + kAlignmentSlack)) {
    copyBytes(kept, alignedFor(larger, start));
    m_storage = std::move(larger);
  } else {
    return {};
  }
  return alignedFor(m_storage, start).first(size);
}

PARSER_ERRORTYPE ClipReader::fetchWindow(uint64_t offset, uint64_t size) {
  const uint64_t start = planWindow(offset, size);
  const uint64_t needed = offset - start + size;
  // What another reader already holds further on is taken from its window when this one gets there.
  const uint64_t reach = isShared() ? m_source.windows->nextStart(start + needed) : UINT64_MAX;
  const uint64_t planned = std::max(needed, std::min<uint64_t>({m_readAhead, m_size - start, reach - start}));
  const ByteSpan kept = heldFrom(start);
  WindowPool::Lease blank = isShared() && planned <= kMostReadAhead
                                ? m_source.windows->takeBlank(start, m_turns >= kTurnsOfPlayback)
                                : WindowPool::Lease();
  const MutableByteSpan window =
      blank ? alignedFor(blank.storage(), start).first(planned) : ownStorage(start, planned, kept);
  if (window.empty()) return PARSER_ErrorMemAllocFail;
  if (blank) copyBytes(kept, window);

  const ClipBytes fetched = fetch(start + kept.size(), window.subspan(kept.size()), needed - kept.size());
  m_window = window.first(kept.size() + fetched.bytes.size());
  m_windowStart = start;
  if (blank) blank.publish(start, m_window);
  m_lease = std::move(blank);
  return fetched.status;
}

// Reads as much of `out` as comes easily; it is an error to get less than `least`. A `least` above the size of `out`
// means that the clip ends first.
ClipBytes ClipReader::fetch(uint64_t offset, MutableByteSpan out, size_t least) {
  m_overflowed = false;
  if (aborted() || out.empty()) return {{}, PARSER_ErrorEndOfFile};
  if (!isOpen()) return {{}, PARSER_ErrorReadFail};
  const size_t needed = std::min(least, out.size());
  ClipBytes fetched;
  if (port() != nullptr) {
    fetched = fetchFromPort(offset, out, needed);
  } else {
    fetched.bytes = out.first(FileBase::readFile(m_file.get(), out.data(), offset, saturate<uint32_t>(out.size())));
    if (fetched.bytes.size() < needed) fetched.status = PARSER_ErrorReadFail;
  }
  m_fetchedEnd = offset + fetched.bytes.size();
  if (fetched && needed < least) fetched.status = PARSER_ErrorEndOfFile;
  return fetched;
}

ClipBytes ClipReader::fetchFromPort(uint64_t offset, MutableByteSpan out, size_t least) {
  // Asked before reading: were it asked after, data that arrived in between would pass for the end.
  const auto arrived = askPort();
  // Reading ahead into what has not arrived could block, or be refused as a whole.
  if (arrived) {
    out = slice(out, 0, std::max<uint64_t>(saturatingSub(arrived->offset, offset), arrived->complete ? 0 : least));
  } else if (m_streaming || !hasKnownSize()) {
    out = out.first(least);
  }

  size_t total = 0;
  while (total < least) {
    if (total == out.size() || aborted()) return {out.first(total), PARSER_ErrorEndOfFile};
    const MutableByteSpan rest = out.subspan(total);
    eDataReadStatus status = READ_FAILURE;
    const size_t count =
        FileBase::readFile(m_file.get(), rest.data(), offset + total, saturate<uint32_t>(rest.size()), &status);
    if (status == READ_FAILURE || status == READ_OVERFLOW) {
      m_overflowed = status == READ_OVERFLOW;
      return {out.first(total), PARSER_ErrorReadFail};
    }
    total += count;
    if (count != 0) continue;
    if (status == READ_UNDERRUN || (arrived && !arrived->complete)) return {out.first(total), PARSER_ErrorDataUnderRun};
    return {out.first(total), arrived || hasKnownSize() ? PARSER_ErrorReadFail : PARSER_ErrorEndOfFile};
  }
  return {out.first(total)};
}

bool Patience::spend(uint32_t milliseconds) {
  const Clock::time_point now = Clock::now();
  if (now > m_sleptUntil) {
    const auto rested = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_sleptUntil).count();
    m_leftMs = static_cast<uint32_t>(std::min<int64_t>(kMostMs, m_leftMs + std::min<int64_t>(rested, kMostMs)));
  }
  if (m_leftMs < milliseconds) return false;
  m_leftMs -= milliseconds;
  // Sleeps that a test skips end at once, and then the patience that they spent comes back only as time passes.
  m_sleptUntil = std::max(now, m_sleptUntil) + std::chrono::milliseconds(milliseconds);
  return true;
}

bool ClipReader::waitForData() {
  for (uint32_t waited = 0; waited < kRetryPauseMs; waited += kWaitStepMs) {
    if (aborted()) return false;
    const bool patient =
        m_source.facts != nullptr ? m_source.facts->spendPatience(kWaitStepMs) : m_ownPatience.spend(kWaitStepMs);
    if (!patient) return false;
    SARN_Timer_Sleep(static_cast<int>(kWaitStepMs));
  }
  return !aborted();
}

void ClipReader::setLock(SARN_CriticalSection* lock) {
  if (m_file) m_file->lock = lock;
}

}  // namespace sarn
