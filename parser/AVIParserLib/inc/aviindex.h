// The two kinds of AVI index, and the one table of a track's chunks into which either is loaded.
#pragma once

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

/// The chunks of one track in their order. An index that the clip's end cuts short gives what it has.
class TrackIndex {
 public:
  struct Entry {
    uint64_t position;  // of the chunk's header, or of the "dd" chunk that protects it; 0 if the index is wrong
    uint64_t bytesBefore : 63;
    uint64_t keyFrame : 1;
  };

  static Result<TrackIndex> load(ClipReader& clip, const Idx1& idx1, uint32_t trackId, cType type);
  static Result<TrackIndex> load(ClipReader& clip, const SuperIndex& superIndex);

  size_t size() const { return m_entries.size(); }
  const Entry& operator[](size_t number) const { return m_entries[number]; }
  /// `number` may be size().
  Progress progressAt(size_t number) const;
  /// How many chunks begin before a place in the clip.
  size_t countBefore(uint64_t position) const;
  bool isKeyFrame(uint64_t position) const;

  /// The chunk from which to play `timeMs`, for a track whose next chunk is number `current`. Forward that is the
  /// first at or after the time, else the last of those ahead; backward, or with none ahead, the last at or before it.
  size_t search(const Stream& stream, uint64_t timeMs, size_t current, bool forward, bool keyFramesOnly) const;

 private:
  PARSER_ERRORTYPE append(uint64_t position, uint32_t size, bool keyFrame);
  PARSER_ERRORTYPE parseIX(ClipReader& clip, uint64_t offset, uint64_t& end);

  ZArray<Entry> m_entries;
  uint64_t m_bytes = 0;
};

}  // namespace sarn::avi
