// Clusters, the blocks in them, and the frames that lacing packs into a block (RFC 9559, section 10).
#pragma once

#include <array>
#include <optional>

#include "ebml.h"

namespace sarn::mkav {

struct _cluster_info_t {
  Element element;
  uint64_t ullTimecode = 0;
  bool hasTimecode = false;  // read, rather than taken as 0
};

/// Reads on to the Timecode, which is 0 in a cluster that has none.
Result<_cluster_info_t> ParseClusterElement(ClipReader& clip, const Element& cluster);

/// Whether the header of a child of the Segment at `offset` is damaged, rather than the Segment or the clip ended.
bool isDamagedAt(ClipReader& clip, const Element& segment, uint64_t offset);
/// Whether a child of the Segment that a walk would step over is one indeed. Damage can pose as one, above all as the
/// one-byte ID of a Void or a CRC-32, and its size take the walk past the clusters behind it: what lies behind a
/// true one is another child, or the end.
Result<bool> isSegmentChild(ClipReader& clip, const Element& segment, const Element& child);
/// The next Cluster that begins at `offset` or behind it, found by its ID: how reading goes on behind damage.
/// PARSER_ErrorEndOfFile when the Segment has none.
Result<uint64_t> findNextCluster(ClipReader& clip, const Element& segment, uint64_t offset);

/// A place from which blocks can be read. Once `offset` has left the cluster, it is that of a child of the Segment.
struct BlockPosition {
  _cluster_info_t cluster;
  uint64_t offset = 0;

  static BlockPosition startOf(const _cluster_info_t& cluster) { return {cluster, cluster.element.dataOffset}; }
};

struct ClipRange {
  uint64_t offset = 0;
  uint64_t size = 0;

  uint64_t end() const { return offset + size; }
};

/// A SimpleBlock, or a Block of a BlockGroup.
struct _block_info_t {
  uint64_t elementOffset = 0;  // of the SimpleBlock or the BlockGroup
  ClipRange payload;           // the lacing and the frames
  uint64_t nTrackNumber = 0;
  int64_t timecode = 0;  // with the cluster's
  uint8_t nFlags = 0;
  bool inGroup = false;
  bool sync = false;
  ClipRange addition;  // the group's first BlockAdditional
};

/// Goes from block to block and from cluster to cluster. A copy goes its own way.
class BlockWalker {
 public:
  BlockWalker() = default;
  BlockWalker(const Element& segment, const BlockPosition& start)
      : m_segment(segment), m_position(start), m_lastChild(start.offset) {}

  /// The next block of any track. What the rest of a BlockGroup tells, `sync` and `addition`, is read for `track`
  /// alone. After an error the call can be repeated.
  PARSER_ERRORTYPE next(ClipReader& clip, uint64_t track, _block_info_t& block);

  /// Where a walker must start to meet the block just returned.
  BlockPosition positionOf(const _block_info_t& block) const { return {m_position.cluster, block.elementOffset}; }

 private:
  struct Group {
    Element element;
    uint64_t offset = 0;  // of the next child
    bool examined = false;
    bool hasReference = false;
    ClipRange addition;
  };

  /// All three tell whether they filled `block`.
  Result<bool> stepInSegment(ClipReader& clip);
  Result<bool> stepInCluster(ClipReader& clip, _block_info_t& block);
  /// A SimpleBlock whose headers the window holds, taken without a read; false leaves all else to stepInCluster.
  bool takeHeldSimpleBlock(ClipReader& clip, _block_info_t& block);
  Result<bool> stepInGroup(ClipReader& clip, uint64_t track, _block_info_t& block);
  /// Goes on at the next cluster behind the start of the last child met, whose size may be what is damaged.
  Result<bool> resynchronise(ClipReader& clip);
  /// Goes on at the next block that damage left whole, if one lies in the cluster, else at the next cluster.
  Result<bool> resumeInCluster(ClipReader& clip);
  /// PARSER_ErrorEndOfFile when there is none before `end`.
  Result<uint64_t> findIntactBlock(ClipReader& clip, uint64_t from, uint64_t end) const;
  Result<bool> isIntactBlockAt(ClipReader& clip, uint64_t offset) const;
  Result<bool> isClusterChild(ClipReader& clip, const Element& child) const;
  PARSER_ERRORTYPE examineGroup(ClipReader& clip);
  PARSER_ERRORTYPE parseBlock(ClipReader& clip, const Element& element, _block_info_t& block) const;
  /// From the head of the element's data; false when it is damaged.
  bool parseBlockHeader(ByteReader& in, const Element& element, _block_info_t& block) const;

  Element m_segment;
  BlockPosition m_position;
  uint64_t m_lastChild = 0;  // of the Segment or of a cluster, whichever the walk last met
  Group m_group;
};

/// The frames of a block, and how many of them have been handed out.
class BlockFrames {
 public:
  /// Splits the block and stands on its first frame. After an error no frame is left.
  PARSER_ERRORTYPE CalcFrameSizes(ClipReader& clip, const _block_info_t& block);

  uint32_t current() const { return m_nCurrFrame; }
  uint32_t left() const { return m_nFrames - m_nCurrFrame; }
  uint64_t offset() const { return m_rest.offset; }

  /// The size of the next `count` frames, each behind `header`.
  uint64_t sizeOf(uint32_t count, ByteSpan header) const { return storedSize(count) + count * header.size(); }
  /// Fills `out`, which has that size.
  PARSER_ERRORTYPE read(ClipReader& clip, uint32_t count, ByteSpan header, MutableByteSpan out) const;
  /// The same into a buffer of its own.
  Result<TrackedBytes> load(ClipReader& clip, uint32_t count, ByteSpan header) const;
  /// Whether the clip has all their bytes: no buffer is made or asked for on a size field's word alone.
  PARSER_ERRORTYPE checkPresent(ClipReader& clip, uint32_t count) const;
  void skip(uint32_t count);

 private:
  static constexpr size_t kMaxFrames = 256;

  uint64_t storedSize(uint32_t count) const;
  bool readLaceSizes(ByteReader& in, uint8_t lacing, uint32_t frames, uint64_t payloadSize);

  ClipRange m_rest;
  uint32_t m_nFrames = 0;
  uint32_t m_nCurrFrame = 0;
  std::array<uint32_t, kMaxFrames> m_laceSizes{};
};

}  // namespace sarn::mkav
