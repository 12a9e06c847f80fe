// The samples that a track's 'stbl' describes.
#pragma once

#include "auxiliaryinfo.h"

namespace sarn {

/// A track with a table of sizes, or one run of a fragment, has fewer samples. That keeps every sum of sizes or
/// durations below 2^60.
constexpr uint64_t kSampleCountLimit = 0x10000000;
/// The samples of a track of one size add up to fewer bytes. Their count is below 2^32, so their durations add up
/// to less than 2^64.
constexpr uint64_t kSampleBytesLimit = uint64_t{1} << 60;
constexpr uint64_t kEndless = UINT64_MAX;

/// Bytes of a track's data that lie together in the clip.
struct DataExtent {
  uint64_t fileOffset = 0;
  uint64_t size = 0;
};

/// A composition time never lies before zero.
constexpr int64_t compositionTime(uint64_t dts, int32_t offset) {
  constexpr uint64_t kLatest = INT64_MAX - INT32_MAX;
  return std::max<int64_t>(static_cast<int64_t>(std::min(dts, kLatest)) + offset, 0);
}

/// 'stts'. The last delta holds for all further samples.
struct TimeRun {
  static constexpr size_t kEntrySize = 8;

  uint64_t first, end;
  uint64_t dts;  // of `first`
  uint32_t delta;
  bool listed;

  uint64_t dtsOf(uint64_t sample) const { return dts + (sample - first) * delta; }
  void take(ByteSpan bytes);
  bool finish();
};

/// 'ctts'. Samples beyond the table have the offset 0.
struct OffsetRun {
  static constexpr size_t kEntrySize = 8;

  uint64_t first, end;
  int32_t offset;
  int32_t least, most;  // of 0 and all offsets so far

  void take(ByteSpan bytes);
  bool finish();
};

/// 'stss': from one sync sample to the next. Only the very first run can begin with another kind.
struct SyncRun {
  static constexpr size_t kEntrySize = 4;

  uint64_t first, end;
  bool firstIsSync, endIsSync;

  void take(ByteSpan bytes);
  bool finish();
};

/// 'stsc'. An entry's run is known only once the next entry has been read.
struct ChunkRun {
  static constexpr size_t kEntrySize = 12;
  struct Entry {
    uint32_t firstChunk, samplesPerChunk, description;
  };

  uint64_t first, end;
  Entry entry, upcoming;
  uint32_t baseChunk;  // the number that the table gives the first chunk
  uint32_t taken;      // entries
  uint32_t duplicate;  // the last entry that was passed over, or 0

  void take(ByteSpan bytes);
  bool finish();
};

/// 'stsz' or 'stz2'.
class SizeTable {
 public:
  struct Cursor {
    uint64_t sample;
    uint64_t offset;  // the sizes before it
  };

  SizeTable() { openConstant(0, 0); }
  void openConstant(uint32_t count, uint32_t size);
  void openListed(uint32_t count, uint32_t fieldBits, uint64_t tableOffset);

  uint64_t count() const { return m_count; }

  [[nodiscard, gnu::always_inline]] bool sizeOf(uint64_t sample, uint32_t& size, DataChannel& channel) {
    if (!m_wholeWords || !m_window.holds(sample)) return findSize(sample, size, channel);
    size = m_window.entry(sample, 4).be32();
    return true;
  }

  /// `sample` may be count().
  [[nodiscard]] bool seek(Cursor& cursor, uint64_t sample, DataChannel& channel) {
    return cursor.sample == sample || walk(cursor, {sample, kEndless}, channel);
  }
  /// To the sample that holds the byte, or to count().
  [[nodiscard]] bool seekByte(Cursor& cursor, uint64_t offset, DataChannel& channel) {
    return walk(cursor, {m_count, offset}, channel);
  }
  /// Steps to count(), and raises `largest` to each size on the way.
  [[nodiscard]] bool measure(Cursor& cursor, uint32_t& largest, DataChannel& channel) {
    return advance(cursor, {m_count, kEndless}, largest, channel);
  }

 private:
  bool findSize(uint64_t sample, uint32_t& size, DataChannel& channel);
  /// To the last place that passes neither member of `limit`.
  bool walk(Cursor& cursor, Cursor limit, DataChannel& channel);
  bool advance(Cursor& cursor, Cursor limit, uint32_t& largest, DataChannel& channel);

  uint64_t m_count = 0;
  uint32_t m_constant = 0;
  bool m_nibbles = false;
  bool m_wholeWords = false;
  TableWindow<4> m_window;
  Milestones<Cursor> m_milestones;
};

/// The progress of a search by composition time.
struct TimeSearch {
  enum class Stage : uint8_t { kDirection, kGuess, kBound, kScan, kFound };

  int64_t target = 0;
  Stage stage = Stage::kDirection;
  bool backward = false;
  uint64_t first = 0, last = 0;  // the samples that can still be the answer
  int32_t least = 0, most = 0;   // bounds of their composition offsets
  uint64_t answer = 0;
};

/// Whatever gives false or nothing has stopped its channel, and goes on when it is called again.
class MovieSamples {
 public:
  /// Without the edit. `sample` is below sizes.count(), here and for findSync.
  [[nodiscard, gnu::always_inline]] bool describe(uint64_t sample, video_fmt_sample_info_type& record,
                                                  DataChannel& channel) {
    if (sample == m_next.sample) m_described = m_next;
    if (!sizes.seek(m_described, sample, channel) || !times.seek(sample, channel) || !offsets.seek(sample, channel) ||
        !syncs.seek(sample, channel) || !chunks.seek(sample, channel)) {
      return false;
    }
    uint32_t size = 0;
    if (!sizes.sizeOf(sample, size, channel)) return false;
    const uint64_t dts = times.run().dtsOf(sample);
    record = {
        .sample = sample,
        .size = size,
        .offset = m_described.offset,
        .time = compositionTime(dts, offsets.run().offset),
        .dts = dts,
        .delta = times.run().delta,
        .sync = isSync(sample) ? 1U : 0U,
        .sample_description_index = chunks.run().entry.description,
    };
    m_next = {sample + 1, m_described.offset + size};
    return !aux.isListed() || describeAuxiliary(record, channel);
  }

  /// kEndless when there is no such sample.
  [[nodiscard]] std::optional<uint64_t> findSync(uint64_t sample, bool rewind, DataChannel& channel);
  /// `from` is where the search sets out, which decides among reordered pictures.
  [[nodiscard]] bool findTime(TimeSearch& search, uint64_t from, DataChannel& channel);
  /// The sizes before `sample`, which may be sizes.count().
  [[nodiscard]] std::optional<uint64_t> offsetOf(uint64_t sample, DataChannel& channel);
  /// From that byte of the track's data to the end of its chunk.
  [[nodiscard]] std::optional<DataExtent> locate(uint64_t position, DataChannel& channel) {
    const bool atHand = m_chunk.known == Chunk::Known::kAll && position >= m_chunk.start && position < m_chunk.end;
    if (!atHand && !findChunk(position, channel)) return std::nullopt;
    return DataExtent{saturatingAdd(m_chunk.fileOffset, position - m_chunk.start), m_chunk.end - position};
  }

  /// Forgets every place, after a table has been replaced.
  void rewind();

  SizeTable sizes;
  RunTable<TimeRun> times;
  RunTable<OffsetRun> offsets;
  RunTable<SyncRun> syncs;
  RunTable<ChunkRun> chunks;
  TableWindow<4> chunkOffsets;
  AuxiliaryTables aux = {};
  uint32_t trackId = 0;  // for the log

 private:
  struct Chunk {
    enum class Known : uint8_t { kNothing, kSamples, kStart, kAll };

    Known known = Known::kNothing;
    uint64_t wanted = kEndless;  // the byte that it was looked up for
    uint64_t firstSample = 0, endSample = 0;
    uint64_t start = 0, end = 0;  // in the track's data
    uint64_t fileOffset = 0;
  };

  /// The chunk of a sample that `chunks` has been sought to.
  struct ChunkPlace {
    uint64_t index = 0;
    uint64_t firstSample = 0;
  };

  bool isSync(uint64_t sample) const {
    return syncs.entryCount() == 0 || (sample == syncs.run().first && syncs.run().firstIsSync);
  }
  std::optional<ChunkPlace> chunkOf(uint64_t sample) const;
  bool describeAuxiliary(video_fmt_sample_info_type& record, DataChannel& channel);
  bool findChunk(uint64_t position, DataChannel& channel);
  bool findChunkSamples(DataChannel& channel);
  bool chooseDirection(TimeSearch& search, uint64_t from, DataChannel& channel);
  bool scanTimes(TimeSearch& search, DataChannel& channel);
  std::optional<uint64_t> lastSampleDecodedBy(int64_t time, DataChannel& channel);

  SizeTable::Cursor m_described = {};
  SizeTable::Cursor m_next = {};
  SizeTable::Cursor m_read = {};
  Chunk m_chunk;
  AuxiliaryWalk m_aux;
  uint32_t m_loggedDuplicate = 0;
};

inline void TimeRun::take(ByteSpan bytes) {
  ByteReader in(bytes);
  dts = dtsOf(end);
  first = end;
  end += in.be32();
  delta = in.be32();
  listed = true;
}

inline void OffsetRun::take(ByteSpan bytes) {
  ByteReader in(bytes);
  first = end;
  end += in.be32();
  offset = static_cast<int32_t>(in.be32());
  least = std::min(least, offset);
  most = std::max(most, offset);
}

inline void SyncRun::take(ByteSpan bytes) {
  ByteReader in(bytes);
  const uint32_t number = in.be32();  // from 1
  if (number == 0 || (endIsSync && number - 1 <= end)) return;
  *this = {.first = end, .end = number - 1, .firstIsSync = endIsSync, .endIsSync = true};
}

// Inline like the others, so that a walk keeps its run in registers: through a call it went to memory after every
// entry, and loaded back at once, before the stores were done.
inline void ChunkRun::take(ByteSpan bytes) {
  ByteReader in(bytes);
  const Entry next{.firstChunk = in.be32(), .samplesPerChunk = in.be32(), .description = in.be32()};
  const uint32_t index = taken++;
  if (index == 0) {
    baseChunk = next.firstChunk;
    upcoming = next;
    return;
  }
  if (next.firstChunk < upcoming.firstChunk || upcoming.samplesPerChunk == 0) {
    SARN_LOG(kLogError, "Corrupted stsc atom first_chunk %u last_chunk %u samples_per_chunk %u", upcoming.firstChunk,
             next.firstChunk, upcoming.samplesPerChunk);
  }
  if (next.firstChunk <= upcoming.firstChunk) {
    duplicate = index;
    return;
  }
  entry = std::exchange(upcoming, next);
  first = end;
  end += uint64_t{next.firstChunk - entry.firstChunk} * entry.samplesPerChunk;
}

}  // namespace sarn
