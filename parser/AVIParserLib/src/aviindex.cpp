/*
 * Builds a track's index from "idx1" or from the parts of an OpenDML index, and searches it by
 * position and by time. Both kinds of load reduce their source to a list of parts, which build
 * scans once to count the entries, add up their bytes and set a mark at the start of each span.
 * Later lookups go through at(), which on a local file reads one span again from its mark and
 * keeps only that one, so even a lookup changes the object. By port the entries stay in memory.
 */
#include "aviindex.h"

#include <algorithm>

#include "log.h"

namespace sarn::avi {
namespace {

constexpr uint8_t kIndexOfIndexes = 0;
constexpr uint8_t kIndexOfChunks = 1;

// What both kinds of OpenDML index have between the chunk's header and their entries.
struct IndexHeader {
  // Four more bytes than the fields below and the three skipped ones take up: a reserved field
  // ends the header, and the entries start behind it.
  static constexpr uint32_t kSize = 24;

  uint8_t bIndexType = 0;
  uint32_t nEntriesInUse = 0;
  uint32_t dwChunkId = 0;
  uint64_t qwBaseOffset = 0;
};

Result<IndexHeader> readIndexHeader(ClipReader& clip, uint64_t dataOffset) {
  // The type is the fourth byte, behind the entry size in longs and the subtype, which are not
  // used.
  constexpr size_t kIndexTypeAt = 3;
  const ClipBytes got = clip.view(dataOffset, IndexHeader::kSize);
  SARN_TRY(got);
  ByteReader in(got.bytes, kIndexTypeAt);
  // Braces guarantee evaluation from left to right, so the reads follow the order of the bytes.
  // The id is read big-endian to compare with fourCC values.
  return IndexHeader{in.u8(), in.le32(), in.be32(), in.le64()};
}

// Gives `visit` a reader at each whole entry between two offsets, or as many as the clip has.
PARSER_ERRORTYPE forEachEntry(ClipReader& clip, uint64_t offset, uint64_t end, uint32_t entrySize, auto visit) {
  // `visit` must take exactly entrySize bytes, since the offset advances by what was read. A rest
  // too short for an entry is dropped: 40 bytes of 16-byte entries give two. A clip that ends
  // early is no error here.
  while (fitsWithin(offset, entrySize, end)) {
    const ClipBytes held = clip.viewAtLeast(offset, entrySize);
    if (held.error() == PARSER_ErrorEndOfFile) break;
    SARN_TRY(held);
    ByteReader in(slice(held.bytes, 0, end - offset));
    while (in.remaining() >= entrySize) SARN_TRY(visit(in));
    offset += in.position();
  }
  return PARSER_ErrorNone;
}

// The first number below `count` for which `holds` does not, given that it holds for none after that.
size_t firstFailing(size_t count, auto holds) {
  // All numbers below `low` hold, and none from `count` on does. With 8 numbers of which the first
  // 3 hold, 4 fails, 2 holds and 3 fails, which leaves 3. When all hold, the result is the
  // original count.
  size_t low = 0;
  while (low < count) {
    const size_t middle = low + (count - low) / 2;
    if (holds(middle)) {
      low = middle + 1;
    } else {
      count = middle;
    }
  }
  return low;
}

}  // namespace

Result<SuperIndex> SuperIndex::parseINDX(ClipReader& clip, const Chunk& indx) {
  constexpr uint32_t kEntrySize = 16;
  const auto header = readIndexHeader(clip, indx.dataOffset);
  SARN_TRY(header);
  // Formed in 64 bits, because a 32-bit count times 16 could wrap and pass the checks.
  const uint64_t tableSize = uint64_t{header->nEntriesInUse} * kEntrySize;
  if (header->bIndexType == kIndexOfChunks || tableSize > indx.size) return PARSER_ErrorFileCorrupt;

  SuperIndex index;
  index.streamNumber = ascii_2_short_int(header->dwChunkId);
  // An index of another type, or one without entries, is no error: it keeps its stream number and
  // has no parts.
  if (header->bIndexType != kIndexOfIndexes || tableSize == 0) return index;
  // The check above left out the header. Six entries take 96 bytes and pass it in a chunk of 100,
  // but 24 + 96 does not fit.
  if (!fitsWithin(IndexHeader::kSize, tableSize, indx.size)) return PARSER_ErrorFileCorrupt;
  const uint64_t table = indx.dataOffset + IndexHeader::kSize;
  SARN_TRY(forEachEntry(clip, table, table + tableSize, kEntrySize, [&](ByteReader& in) {
    const uint64_t qwOffset = in.le64();
    in.skip(4);  // dwSize
    // The durations add up to the stream's length, which Stream::durationOf takes in place of
    // dwLength.
    index.length += in.le32();
    return index.parts.append(qwOffset) ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
  }));
  return index;
}

// A part whose header cannot be read does not count as foreign; only a header that was read and
// names another type does. The offsets lead to the chunk header, which is skipped first.
bool SuperIndex::hasForeignPart(ClipReader& clip) const {
  return std::ranges::any_of(parts, [&](uint64_t offset) {
    const auto header = readIndexHeader(clip, saturatingAdd(offset, kChunkHeaderSize));
    return header && header->bIndexType != kIndexOfChunks;
  });
}

Result<TrackIndex> TrackIndex::load(ClipReader& clip, const Idx1& idx1, uint32_t trackId, cType type) {
  ZArray<Part> parts;
  // One part covers the whole table with the entries of all tracks, and decode picks out this
  // track's. It has no chunk type of its own, because each "idx1" entry carries an id.
  if (!parts.append({.table = idx1.begin, .end = idx1.end, .qwBaseOffset = 0, .chunkType = AVI_CHUNK_OTHER})) {
    return PARSER_ErrorMemAllocFail;
  }
  return build(clip, std::move(parts), Idx1Track{idx1, trackId, type});
}

Result<TrackIndex> TrackIndex::load(ClipReader& clip, const SuperIndex& superIndex) {
  ZArray<Part> parts;
  uint64_t end = 0;
  for (const uint64_t offset : superIndex.parts) {
    // Parts that overlap would let a small clip ask for a huge table.
    if (offset < end) break;
    const PARSER_ERRORTYPE error = addPart(clip, offset, end, parts);
    if (error != PARSER_ErrorNone) SARN_LOG(kLogError, "aviParser::parseIX parserAVICallbakGetData failed");
    // The parts found before the end of the file still make a usable index. Other errors, such as
    // an underrun, go to the caller.
    if (error == PARSER_ErrorEndOfFile) break;
    SARN_TRY(error);
  }
  auto index = build(clip, std::move(parts), std::nullopt);
  if (!index) SARN_LOG(kLogError, "aviParser::parseIX parserAVICallbakGetData failed");
  return index;
}

// Appends one part and moves `end` to the end of its table, which load compares with the next
// offset. A part of another type is left out without an error, and `end` then stays as it was.
PARSER_ERRORTYPE TrackIndex::addPart(ClipReader& clip, uint64_t offset, uint64_t& end, ZArray<Part>& parts) {
  const auto chunk = readChunkHeader(clip, kRiffChunks, offset);
  SARN_TRY(chunk);
  const auto header = readIndexHeader(clip, chunk->dataOffset);
  SARN_TRY(header);
  if (header->bIndexType != kIndexOfChunks) {
    if (header->bIndexType == kIndexOfIndexes) SARN_LOG(kLogHigh, "parseIX : Found AVI_INDEX_OF_INDEXES");
    SARN_LOG(kLogError, "parseIX ERROR bIndexType = %c", header->bIndexType);
    return PARSER_ErrorNone;
  }
  SARN_LOG(kLogMedium, "parseIX : Standard AVI Index of Chunks or Index of Fields");
  const uint64_t table = chunk->dataOffset + IndexHeader::kSize;
  // The claimed count is bounded by the chunk: 1000 entries of 8 bytes from 1032 would end at
  // 9032, but a chunk that ends at 5000 stops them there.
  end = std::min(chunk->end(), table + uint64_t{header->nEntriesInUse} * kStandardEntrySize);
  const Part part{
      .table = table, .end = end, .qwBaseOffset = header->qwBaseOffset, .chunkType = chunkTypeOf(header->dwChunkId)};
  return parts.append(part) ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

// A local file's index gets a mark for each span, as many as its entries could fill; a port's is kept whole.
Result<TrackIndex> TrackIndex::build(ClipReader& clip, ZArray<Part> parts, std::optional<Idx1Track> idx1) {
  TrackIndex index;
  // Only a pointer is kept, so the reader must outlive the index.
  index.m_clip = &clip;
  index.m_parts = std::move(parts);
  index.m_idx1 = idx1;
  index.m_keepsEntries = clip.port() != nullptr;
  if (!index.m_keepsEntries) {
    // Counts the records of every track in the table, so it is an upper limit for this one. The
    // marks are charged and given room before the scan starts.
    uint64_t records = 0;
    for (const Part& part : index.m_parts) records += saturatingSub(part.end, part.table) / index.recordSize();
    // The extra one covers a span begun but not filled. With spans of 256, 1000 records give 3 + 1
    // marks, for entries 0, 256, 512 and 768.
    const uint64_t marks = records / kSpanSize + 1;
    if (ClipBudget* budget = clip.budget()) {
      index.m_charge = budget->charge(marks * sizeof(Mark), kMaxAllocation, "an AVI index");
      if (!index.m_charge) return PARSER_ErrorUnsupported;
    }
    if (!index.m_marks.MakeRoomFor(marks)) return PARSER_ErrorMemAllocFail;
  }

  bool stored = true;
  uint64_t lastPosition = 0;
  // Without parts the scan has nothing to visit, and the result is an empty index.
  const Mark start{.record = index.m_parts.empty() ? 0 : index.m_parts[0].table};
  SARN_TRY(index.scan(start, [&](const Entry& entry, uint32_t size, const Mark& mark) {
    if (index.m_keepsEntries) {
      stored = index.m_kept.append(entry);
    } else if (index.m_count % kSpanSize == 0) {
      stored = index.m_marks.append(mark);
    }
    // Stopping the scan is no error to scan itself, so the lack of memory is told by `stored` once
    // it returns.
    if (!stored) return false;
    // One step back is enough to clear this for good; equal positions are still in order.
    // countBefore depends on it.
    index.m_inOrder = index.m_inOrder && entry.position >= lastPosition;
    lastPosition = entry.position;
    ++index.m_count;
    // Ends as the total of the track's bytes, which progressAt gives for the place behind the last
    // entry.
    index.m_bytes = mark.bytesBefore + size;
    return true;
  }));
  if (!stored) return PARSER_ErrorMemAllocFail;
  return index;
}

// Takes one record from the reader even when the entry is not wanted, so that the scan can simply
// go on. `protectionSize` carries state from one "idx1" entry to the next.
[[gnu::always_inline]] inline std::optional<TrackIndex::Decoded> TrackIndex::decode(const Part& part, ByteReader& in,
                                                                                    uint64_t& protectionSize) const {
  constexpr uint32_t kKeyFrameFlag = 0x10;
  constexpr uint32_t kNoKeyFrame = 0x80000000;
  if (!m_idx1) {
    // OpenDML entries point at the payload, and the position wanted is that of the chunk header 8
    // bytes before. The top bit of the size marks a frame that is no key frame: base 1000, offset
    // 508 and size 0x80000200 give position 1500, size 512 and no key frame.
    const uint64_t payload = saturatingAdd(part.qwBaseOffset, in.le32());
    const uint32_t dwSize = in.le32();
    const uint32_t size = dwSize & ~kNoKeyFrame;
    if (!movesTheClock(part.chunkType, size)) return std::nullopt;
    const uint64_t position = payload <= INT64_MAX ? saturatingSub(payload, kChunkHeaderSize) : 0;
    return Decoded{position, size, (dwSize & kNoKeyFrame) == 0};
  }
  const Idx1::Entry entry = Idx1::parseEntry(in);
  // Taken and cleared before any return, so protection data counts only for the entry directly
  // behind it.
  const uint64_t lead = std::exchange(protectionSize, 0);
  const cType kind = chunkTypeOf(entry.ckid);
  if (kind == AVI_CHUNK_OTHER || ascii_2_short_int(entry.ckid) != m_idx1->trackId) return std::nullopt;
  if (kind == AVI_CHUNK_DRM && m_idx1->type == AVI_CHUNK_VIDEO) {
    // Header, payload and padding of the DRM chunk: 101 bytes take 8 + 102 = 110. The video entry
    // that follows is placed that much earlier, at the start of the DRM chunk.
    protectionSize = kChunkHeaderSize + roundUp(entry.dwChunkLength, 2);
  }
  if (kind != m_idx1->type || !movesTheClock(kind, entry.dwChunkLength)) return std::nullopt;
  return Decoded{saturatingSub(m_idx1->idx1.positionOf(entry), lead), entry.dwChunkLength,
                 (entry.dwFlags & kKeyFrameFlag) != 0};
}

PARSER_ERRORTYPE TrackIndex::scan(const Mark& from, auto visit) const {
  const uint32_t recordSize = this->recordSize();
  uint64_t bytes = from.bytesBefore;
  uint64_t protectionSize = from.protectionSize;
  for (uint32_t number = from.part; number < m_parts.size(); ++number) {
    const Part& part = m_parts[number];
    // Only the part named by the mark is entered midway; later parts start at their tables.
    uint64_t offset = number == from.part ? from.record : part.table;
    while (fitsWithin(offset, recordSize, part.end)) {
      const ClipBytes held = m_clip->viewAtLeast(offset, recordSize);
      // Leaves this part only; the parts that follow are still tried.
      if (held.error() == PARSER_ErrorEndOfFile) break;
      SARN_TRY(held);
      ByteReader in(slice(held.bytes, 0, part.end - offset));
      while (in.remaining() >= recordSize) {
        const uint64_t record = offset + in.position();
        // Kept from before decode, which changes it. A scan resumed at this record must begin with
        // the state that the record itself met.
        const uint64_t protectionBefore = protectionSize;
        const auto decoded = decode(part, in, protectionSize);
        if (!decoded) continue;
        const Mark mark{.record = record,
                        .part = number,
                        .position = decoded->position,
                        .bytesBefore = bytes,
                        .protectionSize = protectionBefore};
        // The entry is given the bytes that lie before it, so its own size is added only
        // afterwards. A visitor that returns false ends the scan without an error.
        if (!visit(Entry{decoded->position, bytes & INT64_MAX, decoded->keyFrame}, decoded->size, mark)) {
          return PARSER_ErrorNone;
        }
        bytes += decoded->size;
      }
      offset += in.position();
    }
  }
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE TrackIndex::loadSpan(size_t span) {
  // Marks the buffer as holding no span while it is overwritten, so that a failed read cannot pass
  // for a loaded span.
  m_spanNumber = SIZE_MAX;
  size_t filled = 0;
  SARN_TRY(scan(m_marks[span], [&](const Entry& entry, uint32_t /*size*/, const Mark& /*mark*/) {
    m_span[filled++] = entry;
    return filled < kSpanSize;
  }));
  // Only a file that changed since the index was read can give fewer.
  if (filled < std::min(kSpanSize, m_count - span * kSpanSize)) return PARSER_ErrorReadFail;
  // Set only once every entry due in the span has been read.
  m_spanNumber = span;
  return PARSER_ErrorNone;
}

Result<TrackIndex::Entry> TrackIndex::at(size_t number) {
  if (number >= m_count) return PARSER_ErrorInvalidParam;
  if (m_keepsEntries) return m_kept[number];
  const size_t span = number / kSpanSize;
  // Neighbouring numbers share one read, while jumping between distant ones reads a span each
  // time.
  if (span != m_spanNumber) SARN_TRY(loadSpan(span));
  return m_span[number % kSpanSize];
}

Result<Progress> TrackIndex::progressAt(size_t number) {
  // A number at or past the end means the place behind the last entry, with all the track's bytes
  // before it.
  if (number >= m_count) return Progress{number, m_bytes};
  const auto entry = at(number);
  SARN_TRY(entry);
  return Progress{number, entry->bytesBefore};
}

// For a test that holds for a first run of entries and then for none, the marks tell in which span it turns, and only
// that span is read. Any other test reads where the search of the whole table would.
Result<size_t> TrackIndex::firstFailing(size_t count, auto holds, bool isMonotonic) {
  size_t low = 0;
  if (isMonotonic && !m_keepsEntries) {
    // Rounded up, so that a last span that is only partly below `count` is searched too.
    const size_t marks = std::min(m_marks.size(), (count + kSpanSize - 1) / kSpanSize);
    const size_t failingMark = avi::firstFailing(marks, [&](size_t mark) {
      const Mark& at = m_marks[mark];
      // A mark knows no key frame flag and passes 0, so a monotonic test must not look at that
      // field.
      return holds(mark * kSpanSize, Entry{at.position, at.bytesBefore & INT64_MAX, 0});
    });
    if (failingMark == 0) return size_t{0};
    // The last mark that holds has answered for its own entry, so the search starts one behind it
    // and ends at the next mark. With spans of 256 and the third mark failing first at index 3,
    // that is 513 to 768.
    low = (failingMark - 1) * kSpanSize + 1;
    count = std::min(count, failingMark * kSpanSize);
  }
  while (low < count) {
    const size_t middle = low + (count - low) / 2;
    const auto entry = at(middle);
    SARN_TRY(entry);
    if (holds(middle, *entry)) {
      low = middle + 1;
    } else {
      count = middle;
    }
  }
  return low;
}

Result<size_t> TrackIndex::countBefore(uint64_t position) {
  // Marks can speak for their spans only if positions never fall, which build recorded in
  // m_inOrder.
  return firstFailing(
      size(), [&](size_t /*number*/, const Entry& entry) { return entry.position < position; }, m_inOrder);
}

Result<bool> TrackIndex::isKeyFrame(uint64_t position) {
  const auto number = countBefore(position);
  SARN_TRY(number);
  // Every entry lies before the position, so there is none at it.
  if (*number >= size()) return false;
  const auto entry = at(*number);
  SARN_TRY(entry);
  // The position must match exactly. A chunk that the index does not list is reported as no key
  // frame, not as the nearest entry's.
  return entry->position == position && entry->keyFrame != 0;
}

// `current` is the entry number from which the direction counts. A backward search looks only at
// entries before it, and a forward one prefers those from it on. When no candidate is found the
// answer is 0, also for an empty index, so the caller must check that the entry exists.
Result<size_t> TrackIndex::search(const Stream& stream, uint64_t timeMs, size_t current, bool forward,
                                  bool keyFramesOnly) {
  const auto isCandidate = [&](size_t number) -> Result<bool> {
    const auto entry = at(number);
    SARN_TRY(entry);
    return !keyFramesOnly || entry->keyFrame != 0;
  };
  // Times never fall as entries go on.
  const auto isBefore = [&](size_t number, const Entry& entry) {
    return stream.timeAt({number, entry.bytesBefore}) < timeMs;
  };
  const auto isAtOrBefore = [&](size_t number, const Entry& entry) {
    return stream.timeAt({number, entry.bytesBefore}) <= timeMs;
  };
  if (forward) {
    const auto firstDue = firstFailing(size(), isBefore, true);
    SARN_TRY(firstDue);
    // A forward seek does not go back to an earlier entry just because its time is already due.
    const size_t due = std::max(current, *firstDue);
    for (size_t number = due; number < size(); ++number) {
      const auto candidate = isCandidate(number);
      SARN_TRY(candidate);
      if (*candidate) return number;
    }
    SARN_LOG(kLogHigh, "seekInIDX1 end of file reached while seeking");
    // Nothing fits from the due entry on, so the nearest candidate before it is taken, down to
    // `current`. With key frames at 50 and 100, `current` 60 and entry 120 due, this gives 100. If
    // this fails too, the search continues below `current`.
    for (size_t count = due; count > current; --count) {
      const auto candidate = isCandidate(count - 1);
      SARN_TRY(candidate);
      if (*candidate) return count - 1;
    }
  }
  // Gives the number of entries before `current` that start no later than the time, so the one
  // just below that number is the first to try.
  const auto last = firstFailing(current, isAtOrBefore, true);
  SARN_TRY(last);
  for (size_t count = *last; count > 0; --count) {
    const auto candidate = isCandidate(count - 1);
    SARN_TRY(candidate);
    if (*candidate) return count - 1;
  }
  return size_t{0};
}

}  // namespace sarn::avi
