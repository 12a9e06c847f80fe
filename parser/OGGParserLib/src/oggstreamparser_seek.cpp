// Seeks in an Ogg clip. Every page tells the time at its end, so a search needs no index.
#include <algorithm>

#include "log.h"
#include "oggstreamparser.h"

namespace sarn {
namespace {

// Vorbis and Opus clips that are smaller, and at hand, may land on any timed page. Others prefer one that begins with
// a packet.
constexpr uint64_t kLeastScannedSize = uint64_t{50} << 20;
constexpr uint64_t kScanReachMs = 2000;
constexpr uint64_t kProbeLead = 16384;

}  // namespace

// Of the landings offered in clip order, the last before a goal and the first at or after it.
class OGGStreamParser::NearestLanding {
 public:
  explicit NearestLanding(uint64_t goalMs) : m_goalMs(goalMs) {}

  void offer(const Landing& landing) {
    if (!m_after) (landing.timeMs < m_goalMs ? m_before : m_after) = landing;
  }

  bool isSettled() const { return m_after.has_value(); }
  uint64_t distanceTo(const Landing& landing) const {
    return std::max(landing.timeMs, m_goalMs) - std::min(landing.timeMs, m_goalMs);
  }

  std::optional<Landing> choice() const {
    if (m_before) SARN_LOG(kLogMedium, "Seek (prev entry) TS %llu, offset %llu", m_before->timeMs, m_before->offset);
    SARN_LOG(kLogMedium, "Seek: currts %llu, nPrevPageTS %llu, bPrevEntry %d", m_after.value_or(Landing()).timeMs,
             m_before.value_or(Landing()).timeMs, m_before.has_value());
    return m_before && (!m_after || distanceTo(*m_before) < distanceTo(*m_after)) ? m_before : m_after;
  }

 private:
  uint64_t m_goalMs;
  std::optional<Landing> m_before;
  std::optional<Landing> m_after;
};

// A goal that has not been downloaded yet is waited for: the under-run leaves the position where it was.
Result<uint64_t> OGGStreamParser::Seek(const OggStreamInfo& stream, uint64_t timeMs) {
  readLastPagesOnceArrived();
  const uint64_t goalMs = m_durationMs != 0 ? std::min(timeMs, m_durationMs) : timeMs;
  const auto landing = findLanding(stream, goalMs);
  SARN_TRY(landing);
  SARN_LOG(kLogHigh, "Seek sample_info->ntime %llu nReposTime %llu offset %llu ", landing->timeMs, timeMs,
           landing->offset);
  m_position = Position::before(landing->offset, landing->granule);
  return landing->timeMs;
}

Result<OGGStreamParser::Landing> OGGStreamParser::findLanding(const OggStreamInfo& stream, uint64_t goalMs) {
  _ogg_page_t page;
  if (goalMs == 0) {
    SARN_LOG(kLogHigh, "Seeking to 0 TS...");
    const PARSER_ERRORTYPE error = findOggPage(m_clip, m_nDataPageOffset, page);
    if (error == PARSER_ErrorNone) return Landing{.offset = m_nDataPageOffset};
    SARN_LOG(kLogFatal, "Seek to 0 TS failed......PLEASE CHECK m_nDataPageOffset %llu", m_nDataPageOffset);
    return error;
  }

  const bool anyPageWillDo =
      stream.codec != media_codec_type_::kFlac && !m_clip.isStreaming() && m_clip.size() < kLeastScannedSize;
  const auto start = bisect(stream, anyPageWillDo ? goalMs : saturatingSub(goalMs, kScanReachMs));
  SARN_TRY(start);
  SARN_LOG(kLogMedium, "Seek appr: nTime %llu offset %llu", start->timeMs, start->offset);
  NearestLanding timed(goalMs);
  NearestLanding uncontinued(goalMs);
  uint64_t granule = start->granule;
  for (uint64_t offset = start->offset; !(anyPageWillDo ? timed : uncontinued).isSettled(); offset = page.end) {
    const Result<bool> undamaged = findPageOf(stream, offset, page);
    if (undamaged.error() == PARSER_ErrorEndOfFile) break;
    SARN_TRY(undamaged);
    // Where the pages lost to damage ended is unknown: the page is timed back from its own position, as play does.
    const auto lasted = !*undamaged && page.isTimed() ? measurePage(stream, page) : std::nullopt;
    if (lasted) granule = saturatingSub(page.granule, *lasted);
    // Reading from a continued page drops the tail of the packet before; the next packet is timed as it is read.
    const uint64_t before = std::max(granule, stream.startGranule);
    const Landing here{page.offset, granule, stream.timeOf(page.granuleAt(before, page.firstPacketSegment()))};
    SARN_LOG(kLogLow, "Seek current parsed TS %llu, hTempOggPage.ContFlag %d", here.timeMs, page.continued);
    if (!page.continued) uncontinued.offer(here);
    if (!page.isTimed()) continue;
    timed.offer(here);
    granule = page.granule;
    if (saturatingSub(here.timeMs, goalMs) > kScanReachMs) break;
  }

  // Some muxers continue a packet on nearly every page.
  const auto preferred = uncontinued.choice();
  if (!anyPageWillDo && preferred && uncontinued.distanceTo(*preferred) <= kScanReachMs) return *preferred;
  const auto nearest = timed.choice();
  if (!nearest) return PARSER_ErrorSeekFail;
  return *nearest;
}

// A place not far before the time, behind which the stream has a further timed page.
Result<OGGStreamParser::Landing> OGGStreamParser::bisect(const OggStreamInfo& stream, uint64_t timeMs) {
  using Point = SeekBracket::Point;
  const Point end = m_clip.hasKnownSize() ? Point{m_clip.size(), m_durationMs} : Point{m_clip.availability().offset};
  SeekBracket bracket({.offset = stream.dataPageOffset}, end, timeMs, kProbeLead);
  Landing low{.offset = stream.dataPageOffset};
  Landing lower = low;
  _ogg_page_t page;
  // What follows the stream, such as the other links of a chain, is searched only once.
  uint64_t limit = kUnknownSize;
  const auto findTimedPage = [&](uint64_t offset) {
    Result<bool> found = findPageOf(stream, offset, page, limit);
    while (found && !page.isTimed()) found = findPageOf(stream, page.end, page, limit);
    return found.error();
  };

  while (const auto offset = bracket.nextProbe()) {
    const PARSER_ERRORTYPE error = findTimedPage(*offset);
    if (error == PARSER_ErrorEndOfFile || error == PARSER_ErrorDataUnderRun) {
      bracket.foundNothing();
      if (error == PARSER_ErrorEndOfFile) limit = *offset;
      continue;
    }
    SARN_TRY(error);
    const Landing behind{page.end, page.granule, stream.timeOf(page.granule)};
    if (bracket.found({behind.offset, behind.timeMs})) lower = std::exchange(low, behind);
  }
  // Unless the stream's own duration held the goal back, a probe may have found its last page.
  const bool mayBeAtEnd = m_durationMs == 0 || m_streams.size() > 1;
  if (mayBeAtEnd && findTimedPage(low.offset) == PARSER_ErrorEndOfFile) return lower;
  return low;
}

Result<bool> OGGStreamParser::findPageOf(const OggStreamInfo& stream, uint64_t offset, _ogg_page_t& page,
                                         uint64_t limit) {
  for (bool undamaged = true;; offset = page.end) {
    SARN_TRY(findOggPage(m_clip, offset, page, limit));
    undamaged = undamaged && page.offset == offset;
    if (page.beginsStream) return PARSER_ErrorEndOfFile;
    if (page.serial == stream.serial) return undamaged;
  }
}

}  // namespace sarn
