/*
 * Walks a segment for its blocks, finds the way back after damage, and splits a block into its
 * laced frames. BlockWalker::next takes one step at a time in the innermost of block group,
 * cluster and segment that still has bytes left, until a step yields a block. The steps share
 * m_position, m_group and m_lastChild, and move their offset on only after success, so a call that
 * ended for want of data can be repeated. BlockFrames then takes the block: CalcFrameSizes has to
 * come first, because reading and skipping go by the sizes and the current frame that it sets.
 */
#include "mkavblocks.h"

#include <algorithm>
#include <numeric>

#include "codecrecords.h"
#include "log.h"

namespace sarn::mkav {
namespace {

// The IDs keep their length marker, as they stand in the clip: 0xA3 takes one byte, 0x75A1 two.
// findIntactBlock compares single bytes with kSimpleBlock and kBlockGroup, which works because
// both IDs are one byte long.
enum : uint32_t {
  kTimecode = 0xE7,
  kPosition = 0xA7,
  kPrevSize = 0xAB,
  kSimpleBlock = 0xA3,
  kBlockGroup = 0xA0,
  kBlock = 0xA1,
  kReferenceBlock = 0xFB,
  kBlockDuration = 0x9B,
  kBlockAdditions = 0x75A1,
  kBlockMore = 0xA6,
  kBlockAddId = 0xEE,
  kBlockAdditional = 0xA5,
};

// Both lacing bits together, 0x06, mean EBML lacing. It has no name here: readLaceSizes takes it
// as the case that is neither Xiph nor fixed.
enum BlockFlag : uint8_t {
  kKeyFrame = 0x80,
  kInvisible = 0x08,
  kLacingMask = 0x06,
  kXiphLacing = 0x02,
  kFixedLacing = 0x04,
};

// The track number, the relative timecode and the flags.
constexpr uint64_t kMaxBlockHeaderSize = kMaxNumberSize + 3;

// A recording that broke off leaves zeros where its next block would be.
PARSER_ERRORTYPE statusInCluster(const ElementWalker& children) {
  const Element& refused = children.refused();
  if (children.overran()) {
    SARN_LOG(kLogHigh, "ParseClusterElement: atom size %llu is wrong at offset %llu", refused.size, refused.offset);
  } else if (children.metInvalidHeader()) {
    SARN_LOG(kLogHigh, "ParseClusterElement corrupted at noffset %llu", children.offset());
    // Read as an end, zeros let ParseClusterElement return the cluster without a Timecode.
    // stepInCluster and stepInGroup look at children.status() besides, and so still see the
    // walker's own verdict.
    if (refused.id == kZeroByte) return PARSER_ErrorEndOfFile;
  } else if (children.status() != PARSER_ErrorNone) {
    SARN_LOG(kLogHigh, "ParseClusterElement failed at noffset %llu, error %d", children.offset(), children.status());
  }
  return children.status();
}

// The children of a cluster, and the elements that end one of unknown size.
bool belongsToCluster(uint32_t id) {
  // These two are named so that a walk does not take them for damage; stepInCluster passes over
  // both.
  constexpr uint32_t kEncryptedBlock = 0xAF;
  constexpr uint32_t kSilentTracks = 0x5854;
  return id == kTimecode || id == kSimpleBlock || id == kBlockGroup || id == kPosition || id == kPrevSize ||
         id == kEncryptedBlock || id == kSilentTracks || id == kVoid || id == kCrc32 || isTopLevel(id);
}

// A number longer than kMaxNumberSize is a sign of damage, even though the values of these
// elements are not used here. Timecode is not in the list because readNumber makes the same check
// when it is read.
bool isOverlongNumber(const Element& child) {
  const bool isNumber =
      child.id == kPosition || child.id == kPrevSize || child.id == kReferenceBlock || child.id == kBlockDuration;
  return isNumber && child.size > kMaxNumberSize;
}

// Only a BlockAdditional that follows its BlockAddID and closes its BlockMore counts.
Result<ClipRange> parseBlockMore(ClipReader& clip, const Element& more) {
  SARN_LOG(kLogHigh, "ParseBlockAdditionsElement EBML_CLUSTER_BLOCK_MORE_ID %llu %llu", more.dataOffset, more.size);
  ElementWalker children(clip, more);
  const Element* child = children.next();
  while (child != nullptr && child->id != kBlockAddId) child = children.next();
  if (child != nullptr) {
    SARN_LOG(kLogHigh, "ParseBlockGroupElement EBML_CLUSTER_BLOCK_ADDID_ID %llu %llu", child->dataOffset, child->size);
    // Takes the very next child, so any element between the two leaves the BlockMore without an
    // addition.
    child = children.next();
  }
  SARN_TRY(children.status());
  // In a BlockMore that ends at 500, a BlockAdditional that ends at 490 gives an empty range,
  // which stands for no addition.
  if (child == nullptr || child->id != kBlockAdditional || child->end() != more.end()) return ClipRange();
  SARN_LOG(kLogHigh, "ParseBlockGroupElement EBML_CLUSTER_BLOCK_ADDITIONAL_ID %llu %llu", child->dataOffset,
           child->size);
  return ClipRange{child->dataOffset, child->size};
}

// Looks at the first BlockMore and no further, even when that one yields an empty range.
Result<ClipRange> findFirstAddition(ClipReader& clip, const Element& additions) {
  SARN_LOG(kLogHigh, "ParseBlockGroupElement EBML_CLUSTER_BLOCK_ADDITIONS_ID %llu %llu", additions.dataOffset,
           additions.size);
  ElementWalker children(clip, additions);
  while (const Element* child = children.next()) {
    if (child->id == kBlockMore) return parseBlockMore(clip, *child);
  }
  SARN_TRY(children.status());
  return ClipRange();
}

}  // namespace

// Stops at the Timecode and leaves the blocks to BlockWalker. A cluster without one is no error:
// hasTimecode stays false, and callers decide what that means.
Result<_cluster_info_t> ParseClusterElement(ClipReader& clip, const Element& cluster) {
  _cluster_info_t info{cluster};
  ElementWalker children(clip, cluster);
  while (const Element* child = children.next()) {
    if (isOverlongNumber(*child)) return PARSER_ErrorStreamCorrupt;
    if (child->id != kTimecode) continue;
    SARN_TRY(readNumber(clip, *child, info.ullTimecode));
    info.hasTimecode = true;
    return info;
  }
  // A cluster that breaks off before its Timecode is still returned; other errors, the transient
  // ones among them, go to the caller.
  if (const PARSER_ERRORTYPE error = statusInCluster(children); error != PARSER_ErrorEndOfFile) SARN_TRY(error);
  return info;
}

// Tells an unreadable header from a true end, since readSegmentChild reports both as the end of
// file. A header that cannot be read yet does not count as damage.
bool isDamagedAt(ClipReader& clip, const Element& segment, uint64_t offset) {
  const Result<Element> element = offset < segment.end() ? readElement(clip, offset) : PARSER_ErrorEndOfFile;
  return element && !element->valid();
}

// Decides whether a header that parsed is really a child of the segment, since damaged bytes can
// look like one. The ID has to belong there, and so does the ID of the element that its size leads
// to.
Result<bool> isSegmentChild(ClipReader& clip, const Element& segment, const Element& child) {
  constexpr uint64_t kCrc32Size = 4;
  const auto belongs = [](uint32_t id) { return isTopLevel(id) || id == kVoid || id == kCrc32; };
  if (!belongs(child.id) || (child.id == kCrc32 && child.size != kCrc32Size)) return false;
  // The contents of a cluster are checked as they are walked, and an unknown size leads to nothing
  // that could be checked.
  if (child.id == kCluster || child.unknownSize) return true;
  const uint64_t end = child.end();
  if (clip.hasKnownSize() && end > clip.size()) return false;
  // At the end of the segment or the clip, no element follows that could confirm the size.
  if (end >= segment.end() || (clip.hasKnownSize() && end == clip.size())) return true;
  // A Void from 100 to 180 counts when a valid header with a fitting ID stands at 180.
  const Result<Element> behind = readElement(clip, end);
  if (behind.error() == PARSER_ErrorEndOfFile) return true;
  SARN_TRY(behind);
  return behind->valid() && belongs(behind->id);
}

Result<uint64_t> findNextCluster(ClipReader& clip, const Element& segment, uint64_t offset) {
  constexpr std::array<uint8_t, 4> kClusterId = {0x1F, 0x43, 0xB6, 0x75};
  while (offset < segment.end()) {
    const ClipBytes held = clip.viewAtLeast(offset, kClusterId.size());
    if (held.error() == PARSER_ErrorEndOfFile) break;
    SARN_TRY(held);
    const ByteSpan window = slice(held.bytes, 0, segment.end() - offset);
    const auto found = std::search(window.begin(), window.end(), kClusterId.begin(), kClusterId.end());
    if (found == window.end()) {
      // Fewer than four bytes before the segment's end hold no ID. Without this exit, the step
      // below would be zero for three bytes, and would wrap around for fewer.
      if (window.size() < kClusterId.size()) break;
      // The last three bytes are looked at again, because an ID may straddle two windows: a window
      // of 1000 bytes moves the search on by 997.
      offset += window.size() - (kClusterId.size() - 1);
      continue;
    }
    const uint64_t at = offset + static_cast<uint64_t>(found - window.begin());
    // The four bytes may as well lie in a frame: what follows them must read as a cluster, with its Timecode.
    const Result<Element> element = readSegmentChild(clip, segment, at);
    const Result<_cluster_info_t> cluster =
        element && element->id == kCluster ? ParseClusterElement(clip, *element) : element.error();
    // Missing bytes must not count as a mismatch, or the search would pass over a real cluster
    // that has not arrived yet.
    if (isTransient(cluster.error())) return cluster.error();
    if (cluster && cluster->hasTimecode) {
      SARN_LOG(kLogHigh, "ParseNextCluster found the next cluster @ %llu", at);
      return at;
    }
    offset = at + 1;
  }
  return PARSER_ErrorEndOfFile;
}

// Each pass of the loop does one step at the depth where bytes are left. A step that returns false
// has moved the walk without meeting a block, for instance into a group or out of a cluster.
PARSER_ERRORTYPE BlockWalker::next(ClipReader& clip, uint64_t track, _block_info_t& block) {
  while (true) {
    Result<bool> found = false;
    if (m_group.offset < m_group.element.end()) {
      found = stepInGroup(clip, track, block);
    } else if (m_position.offset < m_position.cluster.element.end()) {
      // The quick way comes first. When it declines, it has changed nothing, and stepInCluster
      // does the same work with full reads and error handling.
      if (takeHeldSimpleBlock(clip, block)) return PARSER_ErrorNone;
      found = stepInCluster(clip, block);
    } else {
      found = stepInSegment(clip);
    }
    // After a block was found, the error is PARSER_ErrorNone, so one return serves both outcomes.
    if (!found || *found) return found.error();
  }
}

// Damage costs the rest of its cluster, and reading goes on at the next. Where bytes were lost, the size of the child
// before the damage takes the walk past the start of the next cluster, so the search begins at that child.
Result<bool> BlockWalker::resynchronise(ClipReader& clip) {
  const Result<uint64_t> next = findNextCluster(clip, m_segment, m_lastChild + 1);
  SARN_TRY(next);
  // The cluster is left empty, which sends next() to stepInSegment to read the cluster found here.
  m_position = {.offset = *next};
  // Should this cluster prove damaged too, the next search starts one byte behind its beginning
  // and cannot find it again.
  m_lastChild = *next;
  m_group = {};
  return false;
}

// Within a cluster, damage costs only the blocks that it hit when another block that it left whole lies behind it, and
// before the next cluster: a block whose size, and those of the children behind it, chain on to more children or to
// the cluster's end.
Result<bool> BlockWalker::resumeInCluster(ClipReader& clip) {
  // Without its Timecode, nothing of the cluster can be timed.
  if (!m_position.cluster.hasTimecode) return resynchronise(clip);
  // The next cluster is looked for first, because the size of a damaged cluster may reach beyond
  // it.
  const Result<uint64_t> nextCluster = findNextCluster(clip, m_segment, m_lastChild + 1);
  if (isTransient(nextCluster.error())) return nextCluster.error();
  // With a cluster that claims to end at 9000 and another found at 7000, the search for a block
  // stops at 7000. If there is no further cluster, the claimed end alone limits it.
  const uint64_t end = std::min(m_position.cluster.element.end(), nextCluster ? *nextCluster : UINT64_MAX);
  const Result<uint64_t> block = findIntactBlock(clip, m_lastChild + 1, end);
  if (isTransient(block.error())) return block.error();
  if (!block) return resynchronise(clip);
  SARN_LOG(kLogHigh, "ParseClusterElement goes on at the block @ %llu behind damage", *block);
  m_position.offset = *block;
  // Damage met again at this block makes the next search start behind it, so the walk always gets
  // on.
  m_lastChild = *block;
  // The block found may lie outside the group that was being read, so the group is given up.
  m_group = {};
  return false;
}

// Tries each byte that could be the ID of a SimpleBlock or a BlockGroup, and has isIntactBlockAt
// confirm it. PARSER_ErrorEndOfFile means that there is none before `end`.
Result<uint64_t> BlockWalker::findIntactBlock(ClipReader& clip, uint64_t from, uint64_t end) const {
  const auto isBlockId = [](uint8_t byte) { return byte == kSimpleBlock || byte == kBlockGroup; };
  for (uint64_t offset = from; offset < end;) {
    const ClipBytes held = clip.viewAtLeast(offset, 1);
    if (held.error() == PARSER_ErrorEndOfFile) break;
    SARN_TRY(held);
    const ByteSpan window = slice(held.bytes, 0, end - offset);
    const auto found = std::find_if(window.begin(), window.end(), isBlockId);
    if (found == window.end()) {
      offset += window.size();
      continue;
    }
    const uint64_t at = offset + static_cast<uint64_t>(found - window.begin());
    const Result<bool> intact = isIntactBlockAt(clip, at);
    if (isTransient(intact.error())) return intact.error();
    if (intact && *intact) return at;
    // A false match costs one byte and not the size it claims, since that size is made of
    // arbitrary bytes.
    offset = at + 1;
  }
  return PARSER_ErrorEndOfFile;
}

// Follows sizes from one element to the next, up to three of them. A chance match of a single byte
// seldom leads to two more headers that fit.
Result<bool> BlockWalker::isIntactBlockAt(ClipReader& clip, uint64_t offset) const {
  constexpr int kChained = 3;
  const uint64_t end = m_position.cluster.element.end();
  // Arriving exactly at the cluster's end also confirms the chain, so the last block of a cluster
  // needs nothing behind it.
  for (int count = 0; count < kChained && offset != end; ++count) {
    const Result<Element> child = readElement(clip, offset);
    if (child.error() == PARSER_ErrorEndOfFile) return false;
    SARN_TRY(child);
    const bool fits = child->valid() && child->end() <= end;
    // The first element must be a block itself; those behind it may be anything that a cluster
    // holds or that ends one.
    if (!fits || !(count == 0 ? child->id == kSimpleBlock || child->id == kBlockGroup : belongsToCluster(child->id))) {
      return false;
    }
    offset = child->end();
  }
  return true;
}

// Nothing else belongs in a cluster. A child of another ID counts only when another child, or the cluster's end, lies
// behind it: damage poses as one.
Result<bool> BlockWalker::isClusterChild(ClipReader& clip, const Element& child) const {
  // An element that reaches the cluster's end or passes it has no sibling to be checked against,
  // so it is let through here.
  if (belongsToCluster(child.id) || child.end() >= m_position.cluster.element.end()) return true;
  const Result<Element> behind = readElement(clip, child.end());
  if (behind.error() == PARSER_ErrorEndOfFile) return true;
  SARN_TRY(behind);
  return behind->valid() && belongsToCluster(behind->id);
}

// Between clusters only elements of the top level belong.
Result<bool> BlockWalker::stepInSegment(ClipReader& clip) {
  const Result<Element> child = readSegmentChild(clip, m_segment, m_position.offset);
  if (!child) {
    SARN_LOG(kLogHigh, "ParseNextCluster failed at noffset %llu, error %d", m_position.offset, child.error());
    // An end of file can stand for an unreadable header, and that alone starts a search. A true
    // end or a second segment goes to the caller.
    if (child.error() == PARSER_ErrorEndOfFile && isDamagedAt(clip, m_segment, m_position.offset)) {
      return resynchronise(clip);
    }
    return child.error();
  }
  const Result<bool> belongs = isSegmentChild(clip, m_segment, *child);
  SARN_TRY(belongs);
  if (!*belongs) return resynchronise(clip);
  // Set before the cluster is parsed: if that fails as corrupt, the search starts behind this
  // cluster's first byte.
  m_lastChild = child->offset;
  if (child->id != kCluster) {
    m_position.offset = offsetBehind(*child);
    return false;
  }
  const Result<_cluster_info_t> cluster = ParseClusterElement(clip, *child);
  if (cluster.error() == PARSER_ErrorStreamCorrupt) return resynchronise(clip);
  SARN_TRY(cluster);
  m_position = BlockPosition::startOf(*cluster);
  return false;
}

// Reads one child at m_position.offset. The walker is built anew for each step, so what lasts
// between calls is m_position, m_group and m_lastChild.
Result<bool> BlockWalker::stepInCluster(ClipReader& clip, _block_info_t& block) {
  ElementWalker children(clip, m_position.cluster.element, m_position.offset);
  const Element* child = children.next();
  if (child == nullptr) {
    const PARSER_ERRORTYPE error = statusInCluster(children);
    // Asks the walker and not `error`, because statusInCluster may have turned corruption into an
    // end of file.
    if (children.status() == PARSER_ErrorStreamCorrupt) return resumeInCluster(clip);
    SARN_TRY(error);
    // The next top-level element has ended a cluster of unknown size.
    m_position.cluster = {};
    return false;
  }
  // A child that passes the clip's end is damaged, or the clip was cut inside it: either way nothing of this cluster
  // is left to read.
  if (clip.hasKnownSize() && child->end() > clip.size()) return resumeInCluster(clip);
  const Result<bool> belongs = isClusterChild(clip, *child);
  SARN_TRY(belongs);
  if (!*belongs) return resumeInCluster(clip);
  // A cluster does not hold another, so its size is wrong: the one it seems to hold ends it.
  if (isTopLevel(child->id)) {
    SARN_LOG(kLogHigh, "ParseClusterElement: atom size %llu is wrong at offset %llu", m_position.cluster.element.size,
             m_position.cluster.element.offset);
    m_position = {.offset = child->offset};
    return false;
  }
  if (child->id == kSimpleBlock) {
    SARN_LOG(kLogLow, "ParseClusterElement EBML_CLUSTER_SIMPLE_BLOCK_ID %llu", child->offset);
    const PARSER_ERRORTYPE error = parseBlock(clip, *child, block);
    if (error == PARSER_ErrorStreamCorrupt) return resumeInCluster(clip);
    SARN_TRY(error);
  } else if (child->id == kBlockGroup) {
    SARN_LOG(kLogLow, "ParseClusterElement EBML_CLUSTER_BLOCKGROUP_ID %llu", child->offset);
    // The next step goes into the group. The offset set below already lies behind it, so the walk
    // of the cluster goes on there once the group is used up.
    m_group = {.element = *child, .offset = child->dataOffset};
  } else if (child->id == kTimecode) {
    // Covers a Timecode that stands behind other children; it applies to the blocks read from here
    // on.
    const PARSER_ERRORTYPE error = readNumber(clip, *child, m_position.cluster.ullTimecode);
    if (error == PARSER_ErrorStreamCorrupt) return resumeInCluster(clip);
    SARN_TRY(error);
    m_position.cluster.hasTimecode = true;
  } else if (isOverlongNumber(*child)) {
    return resumeInCluster(clip);
  } else if (child->id != kPosition && child->id != kPrevSize) {
    SARN_LOG(kLogMedium, "ParseClusterElement don't find related element, skip");
  }
  // Reached only when the child was accepted. After an error, both values still point to where the
  // step has to start again.
  m_lastChild = child->offset;
  m_position.offset = child->end();
  return child->id == kSimpleBlock;
}

// Nearly every step of playback meets a whole SimpleBlock, which the window holds already, so the one look at the
// window's bytes serves both headers.
bool BlockWalker::takeHeldSimpleBlock(ClipReader& clip, _block_info_t& block) {
  const uint64_t offset = m_position.offset;
  ByteReader in(clip.viewAtLeast(offset, 0).bytes);
  const Element child = parseElementHeader(in, offset);
  // A block whose size passes the cluster or the clip is left to stepInCluster, which knows how to
  // recover.
  if (!in.ok() || child.id != kSimpleBlock || child.end() > m_position.cluster.element.end()) return false;
  if (clip.hasKnownSize() && child.end() > clip.size()) return false;
  // The header needs at most eight bytes of track number and three more, so of a block of 400
  // bytes that is held whole, 11 are looked at.
  ByteReader data(in.rest().first(std::min<uint64_t>({in.remaining(), child.size, kMaxBlockHeaderSize})));
  // Cut short by the window rather than by the block, it has to be read.
  if (data.remaining() < std::min(child.size, kMaxBlockHeaderSize) || !parseBlockHeader(data, child, block)) {
    return false;
  }
  SARN_LOG(kLogLow, "ParseClusterElement EBML_CLUSTER_SIMPLE_BLOCK_ID %llu", child.offset);
  m_lastChild = child.offset;
  m_position.offset = child.end();
  return true;
}

// Reads one child of the current group. A Block ends the step with a result; its siblings matter
// for examineGroup alone and are passed over.
Result<bool> BlockWalker::stepInGroup(ClipReader& clip, uint64_t track, _block_info_t& block) {
  ElementWalker children(clip, m_group.element, m_group.offset);
  const Element* child = children.next();
  if (child == nullptr) {
    const PARSER_ERRORTYPE error = statusInCluster(children);
    return children.status() == PARSER_ErrorStreamCorrupt ? resumeInCluster(clip) : error;
  }
  if (child->id == kBlock) {
    const PARSER_ERRORTYPE error = parseBlock(clip, *child, block);
    if (error == PARSER_ErrorStreamCorrupt) return resumeInCluster(clip);
    SARN_TRY(error);
    if ((block.nFlags & (kInvisible | kLacingMask)) == kInvisible) SARN_LOG(kLogHigh, "INVISIBLE_FRAME");
    // Key frame and addition are worked out for the wanted track alone, and once for each group,
    // since this walks the whole group.
    if (block.nTrackNumber == track && !m_group.examined) {
      const PARSER_ERRORTYPE examined = examineGroup(clip);
      if (isTransient(examined)) return examined;
      // A group whose other children are damaged cannot tell whether its Block is a key frame.
      if (examined != PARSER_ErrorNone) return resumeInCluster(clip);
    }
    // parseBlockHeader set the offset of the Block itself; the offset of the group replaces it.
    block.elementOffset = m_group.element.offset;
    block.inGroup = true;
    // A Block in a group takes its key frame state from the absence of a ReferenceBlock, not from
    // the flag. For other tracks the group was not examined, so the value tells nothing.
    block.sync = !m_group.hasReference;
    block.addition = m_group.addition;
  }
  m_group.offset = child->end();
  return child->id == kBlock;
}

// Starts at the front of the group and not at m_group.offset, because a ReferenceBlock or the
// additions may stand on either side of the Block.
PARSER_ERRORTYPE BlockWalker::examineGroup(ClipReader& clip) {
  ElementWalker children(clip, m_group.element);
  while (const Element* child = children.next()) {
    if (isOverlongNumber(*child)) return PARSER_ErrorStreamCorrupt;
    if (child->id == kReferenceBlock) m_group.hasReference = true;
    if (child->id == kBlockAdditions) {
      const Result<ClipRange> addition = findFirstAddition(clip, *child);
      if (isTransient(addition.error())) return addition.error();
      m_group.addition = *addition;
    }
  }
  SARN_TRY(statusInCluster(children));
  // Set last, so that a walk that broke off for want of data is done again in full.
  m_group.examined = true;
  return PARSER_ErrorNone;
}

// Reads the header alone; the payload need not have arrived yet.
PARSER_ERRORTYPE BlockWalker::parseBlock(ClipReader& clip, const Element& element, _block_info_t& block) const {
  const ClipBytes header = clip.view(element.dataOffset, std::min(element.size, kMaxBlockHeaderSize));
  SARN_TRY(header);
  ByteReader in(header.bytes);
  return parseBlockHeader(in, element, block) ? PARSER_ErrorNone : PARSER_ErrorStreamCorrupt;
}

// Fills `block` from the header's bytes, and leaves it untouched when they are too few or the
// track number is unreadable.
bool BlockWalker::parseBlockHeader(ByteReader& in, const Element& element, _block_info_t& block) const {
  const Vint track = readVint(in);
  // The timecode is signed and relative to the cluster's: 0xFFF6 is -10, which in a cluster at
  // 1000 gives 990.
  const auto relativeTimecode = static_cast<int16_t>(in.be16());
  const uint8_t flags = in.u8();
  if (!in.ok() || track.length == 0) return false;
  // With data of 300 bytes at 500 and a track number of one byte, the header takes 4, so the
  // payload is 296 bytes at 504. The `sync` set here holds for a SimpleBlock; stepInGroup replaces
  // it.
  block = {
      .elementOffset = element.offset,
      .payload = {element.dataOffset + in.position(), element.size - in.position()},
      .nTrackNumber = track.value,
      .timecode = saturatingAddSigned(saturate<int64_t>(m_position.cluster.ullTimecode), relativeTimecode),
      .nFlags = flags,
      .sync = (flags & kKeyFrame) != 0,
  };
  return true;
}

PARSER_ERRORTYPE BlockFrames::CalcFrameSizes(ClipReader& clip, const _block_info_t& block) {
  // Cleared first, so that a block refused below leaves no frames of the one before.
  m_nFrames = 0;
  m_nCurrFrame = 0;
  const ClipRange& payload = block.payload;
  // Frame sizes are kept in 32 bits, and this check makes the casts below lossless.
  if (payload.size > UINT32_MAX) return PARSER_ErrorStreamCorrupt;
  const uint8_t lacing = block.nFlags & kLacingMask;
  if (lacing == 0) {
    m_rest = payload;
    m_laceSizes[0] = static_cast<uint32_t>(payload.size);
    m_nFrames = 1;
    return PARSER_ErrorNone;
  }

  // Xiph lacing takes a byte for every 255 of a frame, and EBML lacing at most eight for each frame.
  const uint64_t longestLacing = kMaxFrames * kMaxNumberSize + payload.size / UINT8_MAX;
  const ClipBytes head = clip.view(payload.offset, std::min(payload.size, longestLacing));
  SARN_TRY(head);
  ByteReader in(head.bytes);
  // The byte holds the count less one: 7 means 8 frames, and 255 means 256.
  const uint32_t frames = in.u8() + 1U;
  if (!in.ok() || !readLaceSizes(in, lacing, frames, payload.size)) return PARSER_ErrorStreamCorrupt;
  m_rest = {payload.offset + in.position(), payload.size - in.position()};
  m_nFrames = frames;
  return PARSER_ErrorNone;
}

// Fills m_laceSizes for all frames. `in` stands behind the frame count, so its position is the
// part of the payload that the lacing has used so far.
bool BlockFrames::readLaceSizes(ByteReader& in, uint8_t lacing, uint32_t frames, uint64_t payloadSize) {
  if (lacing == kFixedLacing) {
    // A payload of 103 bytes with 4 frames gives (103 - 1) / 4 = 25 for each, and 2 bytes are left
    // over.
    std::fill_n(m_laceSizes.begin(), frames, static_cast<uint32_t>((payloadSize - in.position()) / frames));
    return true;
  }
  uint64_t total = 0;
  // Signed and kept from frame to frame, because EBML lacing stores differences: after a size of
  // 800, a one-byte value of 53 means 53 - 63 = -10, so 790.
  int64_t size = 0;
  for (uint32_t frame = 0; frame + 1 < frames; ++frame) {
    if (lacing == kXiphLacing) {
      size = static_cast<int64_t>(readXiphLace(in));
    } else {
      const Vint coded = readVint(in);
      if (coded.length == 0) return false;
      // All but the first are differences, biased by half their range.
      size += static_cast<int64_t>(coded.value) - (frame == 0 ? 0 : static_cast<int64_t>(coded.marker() / 2 - 1));
    }
    // Differences can take the sum below zero or above 32 bits, and the cast would hide that.
    if (!std::in_range<uint32_t>(size)) return false;
    m_laceSizes[frame] = static_cast<uint32_t>(size);
    total += m_laceSizes[frame];
    SARN_LOG(kLogLow, "simpleblock/block info: %s #Framesize[%d] = %u",
             lacing == kXiphLacing ? "XIPH_LACING" : "EBML_LACING", frame, m_laceSizes[frame]);
  }
  // Has to precede the subtraction below, which would wrap around if the sizes added up to more
  // than the payload.
  if (!in.ok() || !fitsWithin(in.position(), total, payloadSize)) return false;
  // The last size is not stored. In a payload of 1000 bytes, with 4 of lacing and 700 in the other
  // frames, it is 296.
  m_laceSizes[frames - 1] = static_cast<uint32_t>(payloadSize - in.position() - total);
  return true;
}

// Counts from the current frame; `count` must not exceed the frames that are left. For 4 frames of
// 25 in 102 bytes, 2 frames give 50, and all 4 give 102.
uint64_t BlockFrames::storedSize(uint32_t count) const {
  const auto sizes = std::span(m_laceSizes).subspan(m_nCurrFrame, count);
  // Bytes that fixed-size lacing leaves over belong to no frame, but a whole block has them.
  return count == m_nFrames ? m_rest.size : std::accumulate(sizes.begin(), sizes.end(), uint64_t{0});
}

PARSER_ERRORTYPE BlockFrames::read(ClipReader& clip, uint32_t count, ByteSpan header, MutableByteSpan out) const {
  uint64_t offset = m_rest.offset;
  // Puts the header before every frame but the last. Without a header the loop does not run, and
  // since the frames lie side by side in the clip, the one read below takes them all.
  for (uint32_t frame = 0; frame + 1 < count && !header.empty(); ++frame) {
    out = slice(out, copyBytes(header, out));
    const uint32_t size = m_laceSizes[m_nCurrFrame + frame];
    SARN_TRY(clip.read(offset, slice(out, 0, size)));
    out = slice(out, size);
    offset += size;
  }
  // The last frame's size follows from the room left in `out`, so `out` must be sized exactly.
  // With a header of 4 and frames of 100 and 120, `out` has 228 bytes, and 120 remain here.
  return clip.read(offset, slice(out, copyBytes(header, out))).error();
}

Result<TrackedBytes> BlockFrames::load(ClipReader& clip, uint32_t count, ByteSpan header) const {
  // Checked before the allocation, so that no memory is taken for frames that have not arrived.
  SARN_TRY(checkPresent(clip, count));
  auto frames = TrackedBytes::allocateForOverwrite(sizeOf(count, header));
  if (!frames) return PARSER_ErrorMemAllocFail;
  SARN_TRY(read(clip, count, header, frames));
  return frames;
}

PARSER_ERRORTYPE BlockFrames::checkPresent(ClipReader& clip, uint32_t count) const {
  return clip.checkHeld(m_rest.offset, storedSize(count));
}

void BlockFrames::skip(uint32_t count) {
  // Taken before the members change, since storedSize depends on both m_rest and m_nCurrFrame.
  const uint64_t size = storedSize(count);
  m_rest = {m_rest.offset + size, m_rest.size - size};
  m_nCurrFrame += count;
}

}  // namespace sarn::mkav
