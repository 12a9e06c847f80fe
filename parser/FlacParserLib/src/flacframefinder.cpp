#include "flacframefinder.h"

#include <algorithm>
#include <array>

#include "flaccrc.h"

namespace sarn {
namespace {

constexpr size_t kHeaderSize = FlacFrameHeader::kLargestSize;
constexpr size_t kLeastGrowth = 2048;
// So long a run of other frames shows that the expected one is lost. The limit keeps a hostile clip's cost linear.
constexpr uint32_t kMostStrayFrames = 32;
constexpr size_t kLeastGuessedSize = 1024;
constexpr size_t kScanBlock = 256;

// 0 for the two bytes that begin a frame.
uint8_t syncMismatch(uint8_t first, uint8_t second) { return (first ^ 0xFF) | ((second & 0xFE) ^ 0xF8); }

// Without a branch and of a fixed length, so that compilers make vector code of it.
bool holdsSync(std::span<const uint8_t, kScanBlock + 1> block) {
  uint8_t least = UINT8_MAX;
  for (size_t i = 0; i < kScanBlock; ++i) least = std::min(least, syncMismatch(block[i], block[i + 1]));
  return least == 0;
}

// The first sync code from `from` on, or kNotFound. A search for its first byte would stop every 256 bytes of audio.
size_t findSync(ByteSpan bytes, size_t from) {
  while (from + 1 < bytes.size()) {
    const ByteSpan block = slice(bytes, from, kScanBlock + 1);
    const ByteSpan starts = block.first(block.size() - 1);
    if (starts.size() < kScanBlock || holdsSync(block.first<kScanBlock + 1>())) {
      for (size_t at = findByte(starts, 0xFF); at != kNotFound; at = findByte(starts, 0xFF, at + 1)) {
        if (syncMismatch(block[at], block[at + 1]) == 0) return from + at;
      }
    }
    from += starts.size();
  }
  return kNotFound;
}

}  // namespace

// The frame ends where its checksum matches, at the last place that it does. Over zeros a matching checksum goes on
// matching; one zero is kept, for it may be the checksum's own low byte. Nothing is cut from a frame whose checksum
// never matches.
ByteSpan FlacFrame::content() const {
  const bool endsInZeros = bytes.size() >= 2 && bytes.last(2)[0] == 0 && bytes.last(2)[1] == 0;
  if (!endsInZeros && FlacFrameCrc::of(bytes) == 0) return bytes;
  size_t runStart = 0;
  size_t runEnd = 0;
  uint16_t crc = 0;
  for (size_t end = 1; end <= bytes.size(); ++end) {
    crc = FlacFrameCrc::next(crc, bytes[end - 1]);
    if (crc != 0) continue;
    if (end != runEnd + 1) runStart = end;
    runEnd = end;
  }
  if (runEnd == 0) return bytes;
  return bytes.first(runEnd > runStart ? runStart + 1 : runStart);
}

// The headers that a search has met, each waiting for its successor.
class FlacFrameFinder::Candidates {
 public:
  explicit Candidates(FlacFrameFinder& finder) : m_finder(finder) {}

  void add(size_t position, const FlacFrameHeader& header) {
    const Candidate& earlier = slotOf(header.number);
    if (earlier.position != kNotFound && m_finder.follows(earlier.header, header)) {
      m_firstConfirmed = std::min(m_firstConfirmed, earlier.position);
      ++m_confirmedCount;
    }
    m_latest = {position, header};
    slotOf(header.number + 1) = m_latest;
    slotOf(header.number + header.blockSize) = m_latest;
    if (m_finder.endsStream(header)) m_final = position;
  }

  uint32_t confirmedCount() const { return m_confirmedCount; }

  std::optional<size_t> firstConfirmed(const Search& search) const {
    if (m_firstConfirmed != kNotFound) return m_firstConfirmed;
    if (!search.reachedEnd || m_latest.position == kNotFound) return std::nullopt;
    if (m_final) return m_final;
    if (FlacFrameCrc::of(search.bytes.subspan(m_latest.position)) != 0) return std::nullopt;
    return m_latest.position;
  }

 private:
  struct Candidate {
    size_t position = kNotFound;
    FlacFrameHeader header;
  };

  Candidate& slotOf(uint64_t successor) { return m_waiting[successor % m_waiting.size()]; }

  FlacFrameFinder& m_finder;
  std::array<Candidate, 31> m_waiting;  // a prime, for sample numbers share many factors
  Candidate m_latest;
  std::optional<size_t> m_final;
  size_t m_firstConfirmed = kNotFound;
  uint32_t m_confirmedCount = 0;
};

Result<FlacFrame> FlacFrameFinder::frameAt(uint64_t offset) {
  const auto frame = measureFrame(offset);
  return frame.error() == PARSER_ErrorInvalidFrame ? frameAfter(offset) : frame;
}

Result<FlacFrame> FlacFrameFinder::frameAfter(uint64_t offset) {
  const auto start = findFrameStart(offset);
  SARN_TRY(start);
  return measureFrame(*start);
}

Result<uint64_t> FlacFrameFinder::findFrameStart(uint64_t offset) {
  // Searches overlap by half, so that a header and its successor come to lie in one.
  for (;; offset += m_parser.largestFrameSize()) {
    const auto search = findHeader(offset, nullptr);
    SARN_TRY(search);
    if (search->header) return offset + *search->header;
    if (search->reachedEnd) return PARSER_ErrorEndOfFile;
  }
}

Result<FlacFrame> FlacFrameFinder::measureFrame(uint64_t offset) {
  const ClipBytes head = m_clip.viewUpTo(offset, kHeaderSize);
  SARN_TRY(head);
  const auto header = m_parser.DecodeFrameHeader(head.bytes);
  if (!header) return PARSER_ErrorInvalidFrame;
  const auto likely = findLikelySuccessor(offset, *header);
  const auto next = likely ? *likely : findHeader(offset, &*header);
  SARN_TRY(next);
  m_lastFrameSize = next->header.value_or(0);

  const bool last = !next->header && next->reachedEnd;
  // A close ends the data too, but anywhere.
  if (last && (m_clip.aborted() || !holdsWholeFrame(next->bytes, *header))) return PARSER_ErrorEndOfFile;
  return FlacFrame{
      .offset = offset,
      .timeMs = rescale(firstSampleOf(*header), kMillisecondsPerSecond, m_parser.streamInfo().samplingRate),
      .bytes = slice(next->bytes, 0, next->header.value_or(m_parser.largestFrameSize())),
  };
}

// Neighbouring frames are of much the same size, so most of a frame need not be scanned. When the guess is too far, the
// first header behind it is that of a later frame.
std::optional<FlacFrameFinder::Search> FlacFrameFinder::findLikelySuccessor(uint64_t offset,
                                                                            const FlacFrameHeader& current) {
  if (m_lastFrameSize < kLeastGuessedSize) return std::nullopt;
  const size_t reach = std::min<size_t>(2 * m_lastFrameSize, m_parser.largestFrameSize());
  const ByteSpan bytes = slice(m_clip.viewAtLeast(offset, m_lastFrameSize + kHeaderSize).bytes, 0, reach);
  for (size_t at = findSync(bytes, m_lastFrameSize - m_lastFrameSize / 8); at != kNotFound;
       at = findSync(bytes, at + 1)) {
    const auto header = m_parser.DecodeFrameHeader(bytes.subspan(at));
    if (!header) continue;
    if (!follows(current, *header)) break;
    return Search{.header = at, .bytes = bytes};
  }
  return std::nullopt;
}

// Finds the successor of `current`, which begins at `offset`; failing that, the first header that is confirmed. The
// window stays anchored at `offset`, so that the frame need not be read again.
Result<FlacFrameFinder::Search> FlacFrameFinder::findHeader(uint64_t offset, const FlacFrameHeader* current) {
  const size_t reach = size_t{2} * m_parser.largestFrameSize() + kHeaderSize;
  const uint32_t enoughConfirmed = current != nullptr ? kMostStrayFrames : 1;
  Candidates candidates(*this);
  size_t scanned = current != nullptr ? 1 : 0;
  for (size_t wanted = kHeaderSize;;) {
    const ClipBytes held = m_clip.viewAtLeast(offset, wanted);
    Search search{.bytes = slice(held.bytes, 0, reach), .reachedEnd = held.error() == PARSER_ErrorEndOfFile};
    const size_t size = search.bytes.size();
    // A header that the window may have cut waits for the next round.
    const size_t limit = search.reachedEnd ? size : saturatingSub(size, kHeaderSize - 1);
    for (size_t at = findSync(search.bytes, scanned); at < limit && candidates.confirmedCount() < enoughConfirmed;
         at = findSync(search.bytes, at + 1)) {
      const auto header = m_parser.DecodeFrameHeader(search.bytes.subspan(at));
      if (!header) continue;
      if (current != nullptr && follows(*current, *header)) return Search{.header = at, .bytes = search.bytes};
      candidates.add(at, *header);
    }
    if (candidates.confirmedCount() >= enoughConfirmed || search.reachedEnd || size == reach) {
      search.header = candidates.firstConfirmed(search);
      return search;
    }
    SARN_TRY(held);
    scanned = std::max(scanned, limit);
    wanted = std::min(reach, size + std::max(kLeastGrowth, size / 2));
  }
}

bool FlacFrameFinder::follows(const FlacFrameHeader& earlier, const FlacFrameHeader& later) {
  if (earlier.variableBlocking != later.variableBlocking) return false;
  const bool bySamples = later.number == earlier.number + earlier.blockSize && earlier.blockSize != 0;
  if (earlier.variableBlocking) return bySamples;
  if (later.number == earlier.number + 1) return true;
  const flac_format_data& info = m_parser.streamInfo();
  if (!bySamples || info.minBlockSize == info.maxBlockSize) return false;
  m_numbersSamples = true;
  return true;
}

uint64_t FlacFrameFinder::firstSampleOf(const FlacFrameHeader& header) const {
  return header.variableBlocking || m_numbersSamples ? header.number
                                                     : header.number * m_parser.streamInfo().maxBlockSize;
}

bool FlacFrameFinder::endsStream(const FlacFrameHeader& header) const {
  return header.blockSize != 0 && firstSampleOf(header) + header.blockSize == m_parser.streamInfo().totalSamples;
}

// Only its checksum tells the clip's last frame from one that was cut. A tag or junk may follow it. In a frame cut
// short the checksum still matches by chance, about once in 64 KiB, but a frame is never shorter than the least size
// that the stream states.
bool FlacFrameFinder::holdsWholeFrame(ByteSpan tail, const FlacFrameHeader& header) const {
  if (FlacFrameCrc::of(tail) == 0) return true;
  const flac_format_data& info = m_parser.streamInfo();
  if (info.maxFrameSize != 0 && tail.size() >= info.maxFrameSize) return true;
  uint16_t crc = 0;
  for (ByteReader in(tail); !in.atEnd();) {
    crc = FlacFrameCrc::next(crc, in.u8());
    if (crc != 0 || in.position() < info.minFrameSize) continue;
    if (endsStream(header) || in.accept("TAG") || in.accept("APETAGEX")) return true;
  }
  return false;
}

}  // namespace sarn
