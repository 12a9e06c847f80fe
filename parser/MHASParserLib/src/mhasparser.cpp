/*
 * Finds the start of an MHAS stream, measures its duration, reads its samples and seeks in it.
 * Scans, reads and the search for seek points all step through the packets with feedNextPacket,
 * which advances m_position: without a unit it only scans, with one it fills a sample.
 * StartParsing has to come first, as its scan collects the streams and seek points that read and
 * seek build on.
 */
#include "mhasparser.h"

#include <algorithm>
#include <array>

#include "id3tags.h"
#include "log.h"

namespace sarn {
namespace {

// Tells when successive estimates of the duration have settled.
class EstimateRing {
 public:
  bool settlesWith(uint64_t estimate) {
    constexpr uint64_t kToleranceUs = 300'000;
    m_estimates[m_count++ % m_estimates.size()] = estimate;
    const auto [least, most] = std::ranges::minmax(m_estimates);
    // The eleventh estimate is the first that can settle; by then the zeros that the array began
    // with are overwritten.
    return m_count > m_estimates.size() && most - least < kToleranceUs;
  }

 private:
  std::array<uint64_t, 10> m_estimates{};
  size_t m_count = 0;
};

}  // namespace

PARSER_ERRORTYPE MHASParser::StartParsing() {
  // The bytes of the tags that a stream may begin with are no packets, however they look.
  const Result<uint64_t> tagsEnd = ID3Tags::skipLeadingTags(m_clip);
  SARN_TRY(tagsEnd);
  ClipStream stream(m_clip);
  const Result<uint64_t> start = resync(stream, *tagsEnd);
  SARN_TRY(start);
  m_ullStartOffset = *start;
  m_state = MHAS_STATE_WAIT_SYNC;
  moveTo({.offset = m_ullStartOffset});
  const Result<uint64_t> duration = scanForDuration();
  SARN_TRY(duration);
  m_ullDurationUs = *duration;
  moveTo({.offset = m_ullStartOffset});
  SARN_LOG(kLogMedium, "[MHASParser] m_ullStartOffset %llu m_ullDurationUs %llu", m_ullStartOffset, m_ullDurationUs);
  return PARSER_ErrorNone;
}

// The time of the last frame; an estimate for a long stream, or for one that cannot be read to its end yet.
Result<uint64_t> MHASParser::scanForDuration() {
  constexpr uint64_t kLongestExactScan = uint64_t{100} << 20;
  const auto estimate = [this] {
    // Time is taken to grow with the bytes passed: 10 s after 2 MB of a 200 MB clip gives 1000 s.
    // It is called only when the time is not 0, so a frame has been passed and the divisor is not
    // 0.
    return rescale(m_position.currentTimeUs, m_clip.size(), m_position.offset - m_ullStartOffset);
  };
  EstimateRing estimates;
  for (uint64_t estimatedAt = 0;;) {
    const PARSER_ERRORTYPE error = feedNextPacket(nullptr);
    if (isTransient(error)) return m_position.currentTimeUs != 0 ? Result(estimate()) : error;
    if (error != PARSER_ErrorNone) return m_position.currentTimeUs;
    if (m_clip.size() <= kLongestExactScan || m_position.currentTimeUs == estimatedAt) continue;
    estimatedAt = m_position.currentTimeUs;
    if (estimates.settlesWith(estimate())) return estimate();
  }
}

void MHASParser::moveTo(const Position& position) {
  m_position = position;
  for (MHAStream& stream : m_streams) {
    // The packet at the position is still to be read, so only a change before it counts: with
    // changes at 100 and 900, moving to 900 restores the configuration of 100.
    const auto* ahead = std::ranges::lower_bound(stream.changes, position.offset, {}, &MHAStream::Change::offset);
    stream.currentConfig = ahead != stream.changes.begin() ? std::prev(ahead)->config : 0;
  }
}

PARSER_ERRORTYPE MHASParser::read(MutableByteSpan out, uint32_t& size, mhas_sample_info& info) {
  AccessUnit unit{.out = out};
  while (!unit.frame) {
    const PARSER_ERRORTYPE error = feedNextPacket(&unit);
    // Set before the error is passed on, so that a caller whose buffer is too small learns the
    // size needed.
    size = unit.size;
    SARN_TRY(error);
  }
  info = *unit.frame;
  return PARSER_ErrorNone;
}

// Reads ahead until the table reaches `timeUs` or the stream gives out.
PARSER_ERRORTYPE MHASParser::extendSeekTable(uint64_t timeUs) {
  const Position before = m_position;
  const State stateBefore = m_state;
  // If the table already reaches past the position, reading resumes at its last point instead of
  // going over the same packets.
  if (!m_seekPoints.empty() && m_seekPoints.back().offset > before.offset) {
    const SeekPoint last = m_seekPoints.back();
    moveTo({last.offset, last.time, last.time});
  }
  PARSER_ERRORTYPE error = PARSER_ErrorNone;
  while (error == PARSER_ErrorNone && (m_seekPoints.empty() || m_seekPoints.back().time < timeUs)) {
    error = feedNextPacket(nullptr);
  }
  if (!isTransient(error)) return PARSER_ErrorNone;
  moveTo(before);
  m_state = stateBefore;
  return error;
}

Result<uint64_t> MHASParser::seek(uint64_t timeUs) {
  size_t after = 0;
  if (!m_seekPoints.empty() && timeUs <= m_seekPoints.back().time) {
    after = std::ranges::upper_bound(m_seekPoints, timeUs, {}, &SeekPoint::time) - m_seekPoints.begin();
  } else {
    SARN_TRY(extendSeekTable(timeUs));
    // Where reading stopped at a point at or past timeUs, the one before it is wanted: with points
    // 0, 1000 and 2000 and 1500 asked for, after is 2 and index 1.
    after = saturatingSub(m_seekPoints.size(), 1);
  }
  const size_t index = saturatingSub(after, 1);
  if (index < m_seekPoints.size()) {
    const SeekPoint point = m_seekPoints[index];
    moveTo({point.offset, point.time, point.time});
  }
  m_sent.reset();
  SARN_LOG(kLogMedium, "[MHASParser]seek index %u offset %llu time %llu", saturate<uint32_t>(index), m_position.offset,
           m_position.currentTimeUs);
  return m_position.currentTimeUs;
}

uint32_t MHASParser::getSamplingFrequency() const {
  // The first stream found speaks for the clip; without one the frequency is 0.
  return m_streams.empty() ? 0 : m_streams[0].current().fields.samplingFrequency;
}

void MHASParser::getConfig(ByteWriter& out) const {
  for (const MHAStream& stream : m_streams) out.bytes(stream.current().packet);
}

void MHASParser::getSceneInfo(ByteWriter& out) const {
  for (const MHAStream& stream : m_streams) out.bytes(stream.current().sceneInfo);
}

}  // namespace sarn
