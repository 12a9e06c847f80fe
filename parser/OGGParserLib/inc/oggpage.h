// The pages of an Ogg clip (RFC 3533).
#pragma once

#include <array>

#include "clipreader.h"

namespace sarn {

struct _ogg_page_t {
  static constexpr size_t kHeaderSize = 27;
  static constexpr uint32_t kLargestSize = 65307;
  /// The lacing value of a segment that does not end its packet.
  static constexpr uint8_t kFullSegment = 255;
  /// The granule position of a page on which no packet ends, or that tells no time.
  static constexpr uint64_t kNoGranule = UINT64_MAX;

  uint64_t bodyOffset() const { return offset + kHeaderSize + segmentCount; }
  /// Whether audio ends on this page: header pages have position 0.
  bool isTimed() const { return granule != 0 && granule != kNoGranule; }
  /// Only page boundaries bear a position. Between them, that of `before`, the page before, grows evenly over the
  /// segments.
  uint64_t granuleAt(uint64_t before, uint32_t segment) const;
  /// The segment at which the first packet that begins on the page begins; `segmentCount` when none does.
  uint32_t firstPacketSegment() const;

  uint64_t offset = 0;
  uint64_t end = 0;
  uint64_t granule = 0;
  uint32_t serial = 0;
  uint32_t sequence = 0;
  bool continued = false;
  bool beginsStream = false;
  uint32_t segmentCount = 0;
  std::array<uint8_t, 255> lacing{};
};

// These fail with the statuses of ClipReader. A page that the clip's end cuts off is PARSER_ErrorEndOfFile.

/// Reads and checks the page at `offset`. After PARSER_ErrorStreamCorrupt, `page.end` tells where to search on.
PARSER_ERRORTYPE ParseOGGPage(ClipReader& clip, uint64_t offset, _ogg_page_t& page);
/// The first capture pattern from `offset` on that begins before `limit`.
Result<uint64_t> FindNextPageOffset(ClipReader& clip, uint64_t offset, uint64_t limit);
/// The first sound page from `offset` on that begins before `limit`.
PARSER_ERRORTYPE findOggPage(ClipReader& clip, uint64_t offset, _ogg_page_t& page, uint64_t limit = kUnknownSize);

}  // namespace sarn
