#include "aviindex.h"

#include <algorithm>

#include "log.h"

namespace sarn::avi {
namespace {

constexpr uint8_t kIndexOfIndexes = 0;
constexpr uint8_t kIndexOfChunks = 1;

// What both kinds of OpenDML index have between the chunk's header and their entries.
struct IndexHeader {
  static constexpr uint32_t kSize = 24;

  uint8_t bIndexType = 0;
  uint32_t nEntriesInUse = 0;
  uint32_t dwChunkId = 0;
  uint64_t qwBaseOffset = 0;
};

Result<IndexHeader> readIndexHeader(ClipReader& clip, uint64_t dataOffset) {
  constexpr size_t kIndexTypeAt = 3;
  const ClipBytes got = clip.view(dataOffset, IndexHeader::kSize);
  SARN_TRY(got);
  ByteReader in(got.bytes, kIndexTypeAt);
  return IndexHeader{in.u8(), in.le32(), in.be32(), in.le64()};
}

// Gives `visit` a reader at each whole entry between two offsets, or as many as the clip has.
PARSER_ERRORTYPE forEachEntry(ClipReader& clip, uint64_t offset, uint64_t end, uint32_t entrySize, auto visit) {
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
  const uint64_t tableSize = uint64_t{header->nEntriesInUse} * kEntrySize;
  if (header->bIndexType == kIndexOfChunks || tableSize > indx.size) return PARSER_ErrorFileCorrupt;

  SuperIndex index;
  index.streamNumber = ascii_2_short_int(header->dwChunkId);
  if (header->bIndexType != kIndexOfIndexes || tableSize == 0) return index;
  if (!fitsWithin(IndexHeader::kSize, tableSize, indx.size)) return PARSER_ErrorFileCorrupt;
  const uint64_t table = indx.dataOffset + IndexHeader::kSize;
  SARN_TRY(forEachEntry(clip, table, table + tableSize, kEntrySize, [&](ByteReader& in) {
    const uint64_t qwOffset = in.le64();
    in.skip(4);  // dwSize
    index.length += in.le32();
    return index.parts.append(qwOffset) ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
  }));
  return index;
}

bool SuperIndex::hasForeignPart(ClipReader& clip) const {
  return std::ranges::any_of(parts, [&](uint64_t offset) {
    const auto header = readIndexHeader(clip, saturatingAdd(offset, kChunkHeaderSize));
    return header && header->bIndexType != kIndexOfChunks;
  });
}

PARSER_ERRORTYPE TrackIndex::append(uint64_t position, uint32_t size, bool keyFrame) {
  if (!m_entries.append({position, m_bytes & INT64_MAX, keyFrame})) return PARSER_ErrorMemAllocFail;
  m_bytes += size;
  return PARSER_ErrorNone;
}

Result<TrackIndex> TrackIndex::load(ClipReader& clip, const Idx1& idx1, uint32_t trackId, cType type) {
  constexpr uint32_t kKeyFrameFlag = 0x10;
  TrackIndex index;
  uint64_t protectionSize = 0;
  SARN_TRY(forEachEntry(clip, idx1.begin, idx1.end, Idx1::kEntrySize, [&](ByteReader& in) {
    const Idx1::Entry entry = Idx1::parseEntry(in);
    const uint64_t lead = std::exchange(protectionSize, 0);
    const cType kind = chunkTypeOf(entry.ckid);
    if (kind == AVI_CHUNK_OTHER || ascii_2_short_int(entry.ckid) != trackId) return PARSER_ErrorNone;
    if (kind == AVI_CHUNK_DRM && type == AVI_CHUNK_VIDEO) {
      protectionSize = kChunkHeaderSize + roundUp(entry.dwChunkLength, 2);
    }
    if (kind != type || !movesTheClock(kind, entry.dwChunkLength)) return PARSER_ErrorNone;
    return index.append(saturatingSub(idx1.positionOf(entry), lead), entry.dwChunkLength,
                        (entry.dwFlags & kKeyFrameFlag) != 0);
  }));
  return index;
}

Result<TrackIndex> TrackIndex::load(ClipReader& clip, const SuperIndex& superIndex) {
  TrackIndex index;
  uint64_t end = 0;
  for (const uint64_t offset : superIndex.parts) {
    // Parts that overlap would let a small clip ask for a huge table.
    if (offset < end) break;
    const PARSER_ERRORTYPE error = index.parseIX(clip, offset, end);
    if (error != PARSER_ErrorNone) SARN_LOG(kLogError, "aviParser::parseIX parserAVICallbakGetData failed");
    if (error == PARSER_ErrorEndOfFile) break;
    SARN_TRY(error);
  }
  return index;
}

PARSER_ERRORTYPE TrackIndex::parseIX(ClipReader& clip, uint64_t offset, uint64_t& end) {
  constexpr uint32_t kEntrySize = 8;
  constexpr uint32_t kNoKeyFrame = 0x80000000;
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
  end = std::min(chunk->end(), table + uint64_t{header->nEntriesInUse} * kEntrySize);
  return forEachEntry(clip, table, end, kEntrySize, [&](ByteReader& in) {
    const uint64_t payload = saturatingAdd(header->qwBaseOffset, in.le32());
    const uint32_t dwSize = in.le32();
    const uint64_t position = payload <= INT64_MAX ? saturatingSub(payload, kChunkHeaderSize) : 0;
    if (!movesTheClock(chunkTypeOf(header->dwChunkId), dwSize & ~kNoKeyFrame)) return PARSER_ErrorNone;
    return append(position, dwSize & ~kNoKeyFrame, (dwSize & kNoKeyFrame) == 0);
  });
}

Progress TrackIndex::progressAt(size_t number) const {
  return {number, number < size() ? uint64_t{m_entries[number].bytesBefore} : m_bytes};
}

size_t TrackIndex::countBefore(uint64_t position) const {
  return firstFailing(size(), [&](size_t number) { return m_entries[number].position < position; });
}

bool TrackIndex::isKeyFrame(uint64_t position) const {
  const Entry entry = m_entries.valueAt(countBefore(position));
  return entry.position == position && entry.keyFrame != 0;
}

size_t TrackIndex::search(const Stream& stream, uint64_t timeMs, size_t current, bool forward,
                          bool keyFramesOnly) const {
  const auto isCandidate = [&](size_t number) { return !keyFramesOnly || m_entries[number].keyFrame != 0; };
  const auto timeOf = [&](size_t number) { return stream.timeAt(progressAt(number)); };
  if (forward) {
    const size_t due = std::max(current, firstFailing(size(), [&](size_t n) { return timeOf(n) < timeMs; }));
    for (size_t number = due; number < size(); ++number) {
      if (isCandidate(number)) return number;
    }
    SARN_LOG(kLogHigh, "seekInIDX1 end of file reached while seeking");
    for (size_t count = due; count > current; --count) {
      if (isCandidate(count - 1)) return count - 1;
    }
  }
  for (size_t count = firstFailing(current, [&](size_t n) { return timeOf(n) <= timeMs; }); count > 0; --count) {
    if (isCandidate(count - 1)) return count - 1;
  }
  return 0;
}

}  // namespace sarn::avi
