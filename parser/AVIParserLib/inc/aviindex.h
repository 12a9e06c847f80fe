// The two kinds of AVI index, and the one table of a track's chunks into which either is loaded.
#pragma once

#include <array>
#include <optional>

#include "avistream.h"
#include "ztl.h"

namespace sarn::avi {

/// Where the legacy index lies, from its first entry of audio or video on.
struct Idx1 {
  static constexpr uint32_t kEntrySize = 16;

  struct Entry {
    uint32_t ckid = 0;
    uint32_t dwFlags = 0;
    uint32_t dwChunkOffset = 0;
    uint32_t dwChunkLength = 0;
  };

  static Entry parseEntry(ByteReader& in) { return {in.be32(), in.le32(), in.le32(), in.le32()}; }

  /// Writers count offsets from the file's start or from "movi", so they are all taken relative to the first entry's.
  /// 0 for one that lies before it.
  uint64_t positionOf(const Entry& entry) const {
    return entry.dwChunkOffset >= firstChunkOffset ? firstChunkPosition + (entry.dwChunkOffset - firstChunkOffset) : 0;
  }

  uint64_t begin = 0;
  uint64_t end = 0;
  uint32_t firstChunkOffset = 0;
  uint64_t firstChunkPosition = 0;
};

/// An OpenDML "indx" chunk: the places of a stream's standard indexes.
struct SuperIndex {
  /// An index of a kind that is not known has no parts.
  static Result<SuperIndex> parseINDX(ClipReader& clip, const Chunk& indx);

  /// Whether a part that can be read is no standard index.
  bool hasForeignPart(ClipReader& clip) const;

  uint32_t streamNumber = kNoStream;
  uint64_t length = 0;  // the sum of dwDuration
  ZArray<uint64_t> parts;
};

/// The chunks of one track in their order. A local file's entries stay in the clip, and are read through the window
/// a span at a time, so that the heap does not grow with the clip's length; a port's, which need not give them twice,
/// are kept. An index that the clip's end cuts short gives what it has.
class TrackIndex {
 public:
  struct Entry {
    uint64_t position;  // of the chunk's header, or of the "dd" chunk that protects it; 0 if the index is wrong
    uint64_t bytesBefore : 63;
    uint64_t keyFrame : 1;
  };

  static Result<TrackIndex> load(ClipReader& clip, const Idx1& idx1, uint32_t trackId, cType type);
  static Result<TrackIndex> load(ClipReader& clip, const SuperIndex& superIndex);
  /// Has no entries.
  TrackIndex() = default;

  size_t size() const { return m_count; }
  Result<Entry> at(size_t number);
  /// `number` may be size().
  Result<Progress> progressAt(size_t number);
  /// How many chunks begin before a place in the clip.
  Result<size_t> countBefore(uint64_t position);
  Result<bool> isKeyFrame(uint64_t position);

  /// The chunk from which to play `timeMs`, for a track whose next chunk is number `current`. Forward that is the
  /// first at or after the time, else the last of those ahead; backward, or with none ahead, the last at or before it.
  Result<size_t> search(const Stream& stream, uint64_t timeMs, size_t current, bool forward, bool keyFramesOnly);

 private:
  static constexpr size_t kSpanSize = 128;
  static constexpr uint32_t kStandardEntrySize = 8;

  /// A run of entries in the clip: all of "idx1", or one standard index of OpenDML.
  struct Part {
    uint64_t table;
    uint64_t end;
    uint64_t qwBaseOffset;  // OpenDML only
    cType chunkType;        // OpenDML only
  };

  /// Where the entries of a span begin, and all that reading them from there needs to know.
  struct Mark {
    uint64_t record = 0;  // in the clip
    uint32_t part = 0;
    uint64_t position = 0;
    uint64_t bytesBefore = 0;
    uint64_t protectionSize = 0;  // of a "dd" chunk just before, in "idx1"
  };

  /// Which entries of "idx1" are the track's.
  struct Idx1Track {
    Idx1 idx1;
    uint32_t trackId = kNoStream;
    cType type = AVI_CHUNK_OTHER;
  };

  struct Decoded {
    uint64_t position;
    uint32_t size;
    bool keyFrame;
  };

  static Result<TrackIndex> build(ClipReader& clip, ZArray<Part> parts, std::optional<Idx1Track> idx1);
  static PARSER_ERRORTYPE addPart(ClipReader& clip, uint64_t offset, uint64_t& end, ZArray<Part>& parts);
  std::optional<Decoded> decode(const Part& part, ByteReader& in, uint64_t& protectionSize) const;
  /// Hands `visit` the track's entries from `from` on, each with the mark that would begin a span there, until it
  /// returns false.
  PARSER_ERRORTYPE scan(const Mark& from, auto visit) const;
  PARSER_ERRORTYPE loadSpan(size_t span);
  /// The first number below `count` for which `holds(number, entry)` does not. The marks may narrow the search only
  /// when it then holds for none after that.
  Result<size_t> firstFailing(size_t count, auto holds, bool isMonotonic);
  uint32_t recordSize() const { return m_idx1 ? Idx1::kEntrySize : kStandardEntrySize; }

  ClipReader* m_clip = nullptr;
  ZArray<Part> m_parts;
  std::optional<Idx1Track> m_idx1;
  size_t m_count = 0;
  uint64_t m_bytes = 0;
  bool m_inOrder = true;  // the positions never fall
  ZArray<Mark> m_marks;   // one for each span
  BudgetCharge m_charge;
  bool m_keepsEntries = false;
  ZArray<Entry> m_kept;  // of a port, all of them
  std::array<Entry, kSpanSize> m_span{};
  size_t m_spanNumber = SIZE_MAX;
};

}  // namespace sarn::avi
