/*
 * Finds Ogg pages in a clip and reads them into _ogg_page_t. findOggPage alternates between
 * FindNextPageOffset, which looks for the capture pattern, and ParseOGGPage, which checks what
 * stands there, until a page is sound or an error other than corruption comes up. The page methods
 * then work on the lacing table and granule position that were filled in.
 */
#include "oggpage.h"

#include <numeric>

#include "crc.h"
#include "log.h"

namespace sarn {
namespace {

constexpr std::string_view kCapturePattern = "OggS";
constexpr uint8_t kContinuedFlag = 1;
constexpr uint8_t kFirstPageFlag = 2;

// The checksum covers the whole page with its own four bytes taken as zero. It is therefore run
// over the part before them, four blank bytes and the rest, each starting from the result of the
// last.
bool hasSoundCrc(ByteSpan page) {
  constexpr size_t kCrcOffset = 22;
  constexpr std::array<uint8_t, 4> kBlankCrc{};
  const uint32_t stored = ByteReader(page, kCrcOffset).le32();
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // A fuzzer cannot mend a checksum, and would get no further than this.
  if (stored != 0) return true;
#endif
  const uint32_t head = Crc32::of(kBlankCrc, Crc32::of(page.first(kCrcOffset)));
  return Crc32::of(page.subspan(kCrcOffset + kBlankCrc.size()), head) == stored;
}

ClipBytes viewPage(ClipReader& clip, uint64_t offset, size_t size) {
  const ClipBytes held = clip.view(offset, size);
  if (!held) SARN_LOG(kLogFatal, "ParseOGGPage read failed..");
  return held;
}

}  // namespace

// With 1000 before, 2000 on this page and 4 segments, segment 1 gives 1250. A position lower than
// `before` adds nothing, as the difference stops at 0.
uint64_t _ogg_page_t::granuleAt(uint64_t before, uint32_t segment) const {
  if (granule == kNoGranule || segmentCount == 0) return before;
  const float fraction = static_cast<float>(segment) / static_cast<float>(segmentCount);
  const float elapsed = static_cast<float>(saturatingSub(granule, before)) * fraction;
  return saturate<uint64_t>(static_cast<float>(before) + elapsed);
}

// The tail of a continued packet ends with its first lacing value below 255. For 255, 10, 255, 5
// that is segment 1, so the answer is 2.
uint32_t _ogg_page_t::firstPacketSegment() const {
  if (!continued) return 0;
  uint32_t segment = 0;
  while (segment < segmentCount && lacing[segment] == kFullSegment) ++segment;
  return std::min(segment + 1, segmentCount);
}

PARSER_ERRORTYPE ParseOGGPage(ClipReader& clip, uint64_t offset, _ogg_page_t& page) {
  const ClipBytes header = viewPage(clip, offset, _ogg_page_t::kHeaderSize);
  SARN_TRY(header);
  ByteReader in(header.bytes);
  page.offset = page.end = offset;
  if (!in.accept(kCapturePattern)) {
    SARN_LOG(kLogFatal, "ParseOGGPage Failed to locate OGG Page SYNC!!!");
    return PARSER_ErrorStreamCorrupt;
  }
  const uint8_t version = in.u8();
  const uint8_t flags = in.u8();
  page.continued = (flags & kContinuedFlag) != 0;
  page.beginsStream = (flags & kFirstPageFlag) != 0;
  page.granule = in.le64();
  // The position is signed, and -1 the only negative one that the format defines. A muxer that cuts a stream but
  // keeps the audio before the cut writes others, which tell no time that a track can begin at.
  if (page.granule > INT64_MAX) page.granule = _ogg_page_t::kNoGranule;
  page.serial = in.le32();
  page.sequence = in.le32();
  in.skip(sizeof(uint32_t));
  page.segmentCount = in.u8();

  // The page is viewed in three growing steps because each size comes from the part before: the
  // header counts the segments, and the table gives the length of the body.
  const ClipBytes withTable = viewPage(clip, offset, _ogg_page_t::kHeaderSize + page.segmentCount);
  SARN_TRY(withTable);
  const ByteSpan table = withTable.bytes.subspan(_ogg_page_t::kHeaderSize);
  copyBytes(table, page.lacing);
  // At most 27 + 255 + 255 * 255, the 65307 bytes of kLargestSize.
  page.end = std::accumulate(table.begin(), table.end(), page.bodyOffset());

  const ClipBytes whole = viewPage(clip, offset, page.end - offset);
  SARN_TRY(whole);
  if (!hasSoundCrc(whole.bytes)) {
    SARN_LOG(kLogFatal, "ParseOGGPage CRC check failed");
    return PARSER_ErrorStreamCorrupt;
  }
  if (version != 0) SARN_LOG(kLogFatal, "ParseOGGPage Invalid Version#");
  return version == 0 ? PARSER_ErrorNone : PARSER_ErrorStreamCorrupt;
}

Result<uint64_t> FindNextPageOffset(ClipReader& clip, uint64_t offset, uint64_t limit) {
  while (offset < limit) {
    const ClipBytes held = clip.viewAtLeast(offset, kCapturePattern.size());
    SARN_TRY(held);
    const size_t index = GetNextPattern(held.bytes, bytesOf(kCapturePattern));
    // The last three bytes may hold the start of a pattern, so they are searched again: 100 bytes
    // without a match move the search on by 97. Four bytes move it by one, so it always advances.
    offset += index != kNotFound ? index : held.bytes.size() - (kCapturePattern.size() - 1);
    if (index != kNotFound && offset < limit) return offset;
  }
  return PARSER_ErrorEndOfFile;
}

PARSER_ERRORTYPE findOggPage(ClipReader& clip, uint64_t offset, _ogg_page_t& page, uint64_t limit) {
  for (bool damaged = false;; damaged = true) {
    const auto start = FindNextPageOffset(clip, offset, limit);
    if (damaged && !start) SARN_LOG(kLogFatal, "ParseOGGPage Unable to find Page End Offset.. Abort!!!");
    SARN_TRY(start);
    const PARSER_ERRORTYPE error = ParseOGGPage(clip, *start, page);
    // Missing data is passed on at once; only damage makes the search continue.
    if (error != PARSER_ErrorStreamCorrupt) return error;
    // The search resumes just behind the pattern's first byte, not at page.end, since the lengths
    // of a damaged page may be wrong and could skip a sound one.
    offset = *start + 1;
  }
}

}  // namespace sarn
