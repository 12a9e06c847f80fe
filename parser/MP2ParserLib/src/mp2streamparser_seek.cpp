// Seeking. Nothing indexes these clips, so a place is narrowed down by the time stamps met there.
#include "codecparameters.h"
#include "log.h"
#include "mp2streamparser.h"

namespace sarn::mp2 {
namespace {

using Landmark = MP2StreamParser::Landmark;

// The video of a transport stream may land this far before its target.
constexpr uint64_t kKeyFrameLeadUs = 2'000'000;
// Pictures are stored out of order, so a key frame may lie before a time stamp that is lower by up to this.
constexpr uint64_t kReorderingUs = 160'000;
// A packet of a program stream may hold several pictures, and its time stamp is that of the first to begin in it:
// a key picture behind them may be shown up to this much later.
constexpr uint64_t kPicturesInPacketUs = 1'000'000;
// From this near, reading on is cheaper than another jump.
constexpr uint64_t kNearUs = 100'000;
constexpr uint64_t kNearBytes = uint64_t{32} << 10;
constexpr size_t kKeyFrameBufferSize = 188'000;

// A time that no probe found.
constexpr uint64_t kNever = UINT64_MAX;

}  // namespace

Result<uint64_t> MP2StreamParser::seek(StreamInfo& track, uint64_t targetUs) {
  readEndTimesOnceArrived();
  const uint64_t startUs = m_program.firstVobu ? m_timeline.timeUs(track.type, m_program.firstVobu->vobStartPts) : 0;
  Result<Landmark> place = Landmark{m_nStartOffset, startUs};
  if (targetUs > startUs) {
    place = isProgramStream() ? seekProgramStream(track, targetUs) : seekTransportStream(track, targetUs);
  }
  if (!place) SARN_LOG(kLogError, "MP2StreamParser::Seek returning status %d", place.error());
  SARN_TRY(place);

  moveTo(place->offset);
  if (place->keyOffset) {
    m_position.trackId = track.id;
    m_seekCut = *place;
  }
  if (m_newPmtEnd) m_newPmtEnd = 0;
  m_lastPes = targetUs > startUs ? *place : Landmark{};
  m_ptsDeltaUs = 0;
  track.sample.sampleNumber = 0;
  track.sample.sync = 0;
  track.sample.timeValid = 1;
  track.sample.sampleTime = roundDown(place->timeUs, kMicrosecondsPerMillisecond);
  return place->timeUs;
}

void MP2StreamParser::moveTo(uint64_t offset) {
  m_position = {.at = {.offset = offset}};
  m_seekCut.reset();
  m_underrunBuffer.clear();
  m_partialFrames.bytes.clear();
  m_tables.interrupt();
  m_tablesReadTo = 0;
}

Result<Landmark> MP2StreamParser::seekTransportStream(const StreamInfo& track, uint64_t targetUs) {
  const Result<Landmark> place = searchFrom(track, estimateOffset(track, targetUs), targetUs);
  return place.error() != PARSER_ErrorEndOfFile ? place : seekNearTheEnd(track);
}

Result<Landmark> MP2StreamParser::seekProgramStream(const StreamInfo& track, uint64_t targetUs) {
  if (m_program.currentVobu && m_program.firstVobu->nextDistance != 0) {
    const Result<Landmark> place = seekByNavigation(track, targetUs);
    if (place || isTransient(place.error())) return place;
  }
  const std::optional<Vobu> playing = m_program.currentVobu;
  Result<Landmark> place = searchFrom(track, estimateOffset(track, targetUs), targetUs);
  if (place.error() == PARSER_ErrorEndOfFile) place = seekNearTheEnd(track);
  if (!place) m_program.currentVobu = playing;
  return place;
}

// Without an entry point after the target the last one is the place, by every road and whether or not the duration
// is known.
Result<Landmark> MP2StreamParser::seekNearTheEnd(const StreamInfo& track) {
  SARN_LOG(kLogError, "MP2StreamParser:: Seek Unsuccessful");
  return lastEntryPoint(track);
}

// Follows a DVD's links from unit to unit. PARSER_ErrorEndOfFile where they break off.
Result<Landmark> MP2StreamParser::seekByNavigation(const StreamInfo& track, uint64_t targetUs) {
  const auto timeOf = [&](uint32_t pts) { return m_timeline.timeUs(track.type, pts); };
  Vobu vobu = *m_program.currentVobu;
  const bool ahead = targetUs >= timeOf(vobu.endPts);
  const bool backward =
      !ahead && vobu.previousDistance != 0 &&
      saturatingSub(track.sample.sampleTime, targetUs) < targetUs - timeOf(m_program.firstVobu->vobStartPts);
  const bool fromStart = !ahead && !backward;
  if (fromStart) vobu = *m_program.firstVobu;

  Vobu before = vobu;
  while (backward ? timeOf(std::min(vobu.startPts, vobu.endPts)) > targetUs
                  : timeOf(std::max(vobu.startPts, vobu.endPts)) < targetUs) {
    const uint64_t distance = backward ? vobu.previousDistance : vobu.nextDistance;
    if (distance == 0 || (backward && distance > vobu.packOffset)) return PARSER_ErrorEndOfFile;
    const Result<Vobu> next = readVobu(backward ? vobu.packOffset - distance : vobu.packOffset + distance);
    SARN_TRY(next);
    before = std::exchange(vobu, *next);
  }
  m_program.currentVobu = fromStart ? before : vobu;
  return Landmark{m_program.currentVobu->packOffset, timeOf(m_program.currentVobu->startPts)};
}

Result<Vobu> MP2StreamParser::readVobu(uint64_t packOffset) {
  constexpr uint64_t kPackSize = 2048;
  Vobu vobu{.packOffset = packOffset};
  for (WalkPosition at{.offset = packOffset, .synced = false};;) {
    const auto item = findProgramItem(m_clip, at, packOffset + kPackSize);
    SARN_TRY(item);
    at = item->behind();
    if (item->id != kPrivateStream2) continue;
    const ClipBytes bytes = m_clip.view(item->offset, item->size);
    SARN_TRY(bytes);
    if (vobu.parseNavigationPacket(bytes.bytes)) return vobu;
  }
}

uint64_t MP2StreamParser::estimateOffset(const StreamInfo& track, uint64_t targetUs) const {
  const bool measured = m_clip.hasKnownSize() && durationUs() != 0;
  if (isProgramStream()) return measured ? rescale(targetUs, m_clip.size(), durationUs()) : m_position.at.offset;

  const uint64_t currentUs = roundDown(track.sample.sampleTime, kMicrosecondsPerMillisecond);
  uint64_t estimate = m_eFileFormat != FILE_SOURCE_MP2TS_LIVE ? rescale(targetUs, m_position.at.offset, currentUs) : 0;
  if (measured && estimate > m_clip.size()) estimate = rescale(targetUs, m_clip.size(), durationUs());
  if (m_videoSeek && m_videoSeek->offset < estimate &&
      std::max(targetUs, m_videoSeek->timeUs) - std::min(targetUs, m_videoSeek->timeUs) <= kKeyFrameLeadUs) {
    SARN_LOG(kLogMedium, "MP2StreamParser: overwrite cur offset %llu calc with video offset %llu", estimate,
             m_videoSeek->offset);
    return m_videoSeek->offset;
  }
  return estimate;
}

// The end of the bytes that can be probed now; 0 when nothing tells it.
uint64_t MP2StreamParser::searchEnd() const {
  const uint64_t end = std::min(m_clip.size(), m_clip.availability().offset);
  return end != kUnknownSize ? end : 0;
}

// The first entry point at or after the earliest time that the track may land on. The search starts shortly before
// that time, wherever the estimate fell, so that a seek lands on the same place from wherever the track stood.
Result<Landmark> MP2StreamParser::searchFrom(const StreamInfo& track, uint64_t estimate, uint64_t targetUs) {
  const bool video = track.type == TrackType::kVideo;
  const uint64_t earliestUs = saturatingSub(targetUs, video && !isProgramStream() ? kKeyFrameLeadUs : 0);
  const uint64_t goalUs = saturatingSub(earliestUs, video ? kReorderingUs : 0);
  const uint64_t end = searchEnd();
  Landmark before{m_nStartOffset, 0};
  Landmark after{end, end == m_clip.size() && durationUs() != 0 ? durationUs() : kNever};
  if (estimate > before.offset && estimate < after.offset) {
    const Result<Landmark> met = probe(track, estimate, after.offset);
    SARN_TRY(met);
    if (met->timeUs < goalUs) {
      before = *met;
    } else {
      after = {estimate, met->timeUs};
    }
  }
  const Result<uint64_t> start = narrow(track, before, after, goalUs);
  SARN_TRY(start);
  WalkPosition at{.offset = *start};
  const Result<Landmark> first = nextEntryPoint(track, at, kUnknownSize, earliestUs);
  if (!first || earliestUs == targetUs) return first;
  return latestEntryPoint(track, *first, at, targetUs);
}

// Of the key frames from `first` on, the last at or before the target; `first` itself when it is past the target.
Result<Landmark> MP2StreamParser::latestEntryPoint(const StreamInfo& track, Landmark first, WalkPosition at,
                                                   uint64_t targetUs) {
  Landmark chosen = first;
  while (chosen.timeUs <= targetUs) {
    const Result<Landmark> next =
        nextEntryPoint(track, at, kUnknownSize, first.timeUs, saturatingAdd(targetUs, kReorderingUs));
    if (next.error() == PARSER_ErrorEndOfFile) break;
    SARN_TRY(next);
    if (next->timeUs > targetUs) break;
    chosen = *next;
  }
  return chosen;
}

// The track's first time stamp in a range. Data that has yet to come lies after every target.
Result<Landmark> MP2StreamParser::probe(const StreamInfo& track, uint64_t offset, uint64_t limit) {
  WalkPosition at = positionNear(offset);
  const auto met = nextTimedPes(at, limit, &track);
  if (met.error() == PARSER_ErrorEndOfFile || met.error() == PARSER_ErrorDataUnderRun) return Landmark{limit, kNever};
  SARN_TRY(met);
  return Landmark{met->offset, m_timeline.timeUs(track.type, *met->pes.pts)};
}

// An offset shortly before `goalUs`. Interpolation is quick at a steady bit rate, and halving bounds the worst case.
Result<uint64_t> MP2StreamParser::narrow(const StreamInfo& track, Landmark before, Landmark after, uint64_t goalUs) {
  for (uint32_t round = 1; before.timeUs + kNearUs < goalUs && saturatingSub(after.offset, before.offset) > kNearBytes;
       ++round) {
    const uint64_t range = after.offset - before.offset;
    uint64_t step = range / 2;
    if (after.timeUs != kNever && after.timeUs > before.timeUs && round % 3 != 0) {
      step = rescale(goalUs - kNearUs / 2 - before.timeUs, range, after.timeUs - before.timeUs);
      step = std::clamp(step, kNearBytes / 2, range - kNearBytes / 2);
    }
    const Result<Landmark> met = probe(track, before.offset + step, after.offset);
    SARN_TRY(met);
    if (met->timeUs < goalUs) {
      before = *met;
    } else {
      after = {before.offset + step, met->timeUs};
    }
  }
  return before.offset;
}

// A place from which the track can be played: any PES packet with a time stamp, which for video begins a key frame.
// PARSER_ErrorEndOfFile also where a time stamp passes `latestUs`.
Result<Landmark> MP2StreamParser::nextEntryPoint(const StreamInfo& track, WalkPosition& at, uint64_t limit,
                                                 uint64_t earliestUs, uint64_t latestUs) {
  const uint64_t leadUs = keyFrameLeadUs(track);
  for (;;) {
    const auto start = nextTimedPes(at, limit, &track);
    SARN_TRY(start);
    Landmark place{start->offset, m_timeline.timeUs(track.type, *start->pes.pts)};
    if (place.timeUs > latestUs) return PARSER_ErrorEndOfFile;
    if (place.timeUs + leadUs < earliestUs) continue;
    if (leadUs != 0) {
      const Result<bool> landed = carriesNalUnits(track.codec) ? landOnNalKeyPicture(*start, at, earliestUs, place)
                                                               : landOnKeyPicture(*start, at, earliestUs, place);
      SARN_TRY(landed);
      if (*landed) return place;
      continue;
    }
    if (place.timeUs < earliestUs) continue;
    if (track.type != TrackType::kVideo) return place;
    const std::optional<bool> decided = isKeyFrame(track, start->pes.payload);
    const Result<bool> key = decided             ? *decided
                             : isProgramStream() ? sampleIsKeyFrame(*start, at)
                                                 : packetsBeginKeyFrame(*start, at);
    SARN_TRY(key);
    if (*key) return place;
  }
}

Result<Landmark> MP2StreamParser::lastEntryPoint(const StreamInfo& track) {
  uint64_t limit = kUnknownSize;
  for (uint64_t start = searchEnd(), size = kNearBytes;; size = saturatingMul(size, 2)) {
    start = saturatingSub(start, size);
    WalkPosition at = positionNear(start);
    const uint64_t windowStart = at.offset;
    Result<Landmark> last = PARSER_ErrorEndOfFile;
    Result<Landmark> next = nextEntryPoint(track, at, limit, 0);
    for (; next; next = nextEntryPoint(track, at, limit, 0)) last = next;
    if (next.error() != PARSER_ErrorEndOfFile) return next;
    if (last || start <= m_nStartOffset) return last;
    limit = windowStart;
  }
}

// The headers that tell are expected in the first two transport packets.
Result<bool> MP2StreamParser::packetsBeginKeyFrame(const PesStart& start, WalkPosition behind) {
  std::array<uint8_t, size_t{2} * kTransportPacketSize> head;
  ByteWriter both(head);
  both.bytes(start.pes.payload);
  const auto second =
      m_grid.find(behind, kUnknownSize, [&](TransportHeader header) { return header.pid() == start.track->id; });
  if (second.error() == PARSER_ErrorEndOfFile) return false;
  SARN_TRY(second);
  if (second->unitStart) return false;
  both.bytes(second->payload);
  return isKeyFrame(*start.track, ByteSpan(head).first(both.size())).value_or(false);
}

// A program stream's packets are not aligned with pictures, so the header that tells may come anywhere. `behind`
// moves on to the end of the sample.
Result<bool> MP2StreamParser::sampleIsKeyFrame(const PesStart& start, WalkPosition& behind) {
  const Result<ByteSpan> sample = readWholeSample(start, behind);
  SARN_TRY(sample);
  return isKeyFrame(*start.track, *sample).value_or(false);
}

// How long before its time stamp a packet may hold the key frame that a seek is after.
uint64_t MP2StreamParser::keyFrameLeadUs(const StreamInfo& track) const {
  const bool inside = isProgramStream() && track.type == TrackType::kVideo &&
                      (carriesNalUnits(track.codec) || timesPicturesInSample(track));
  return inside ? kPicturesInPacketUs : 0;
}

// Moves `place` onto the first key picture of the sample that is shown at `earliestUs` or later, if it holds one.
// The first packet mostly tells, and only where it does not is the rest of the sample read.
Result<bool> MP2StreamParser::landOnKeyPicture(const PesStart& start, WalkPosition& behind, uint64_t earliestUs,
                                               Landmark& place) {
  const int64_t minimumDelayUs = static_cast<int64_t>(earliestUs) - static_cast<int64_t>(place.timeUs);
  std::optional<KeyPicture> key = findKeyPicture(*start.track, start.pes.payload, minimumDelayUs);
  if (!key) {
    const Result<ByteSpan> sample = readWholeSample(start, behind);
    SARN_TRY(sample);
    key = findKeyPicture(*start.track, *sample, minimumDelayUs);
  }
  // Damage may number a picture anywhere.
  if (!key || static_cast<uint64_t>(std::abs(key->delayUs)) > kPicturesInPacketUs) return false;
  place.timeUs = key->delayUs >= 0 ? place.timeUs + static_cast<uint64_t>(key->delayUs)
                                   : saturatingSub(place.timeUs, static_cast<uint64_t>(-key->delayUs));
  if (key->offset != 0 || key->delayUs != 0) place.keyOffset = key->offset;
  return true;
}

// H.264 and HEVC count the order in which pictures are shown, from each IDR picture on, but not how long a count
// lasts: the next two time stamps of the key picture's sequence tell that, and where it lies from them.
Result<bool> MP2StreamParser::landOnNalKeyPicture(const PesStart& start, WalkPosition& behind, uint64_t earliestUs,
                                                  Landmark& place) {
  const StreamInfo& track = *start.track;
  const bool hevc = track.codec == Codec::kHevc;
  const bool timely = place.timeUs >= earliestUs;
  const std::optional<bool> decided = isKeyFrame(track, start.pes.payload);
  if (decided == true) return timely;
  const Result<ByteSpan> sample = readWholeSample(start, behind);
  SARN_TRY(sample);
  if (!decided && isKeyFrame(track, *sample).value_or(false)) return timely;
  PictureOrderSets sets;
  readPictureOrderSets(parameterSets(), hevc, sets);
  const std::optional<NalKeyPicture> key = findNalKeyPicture(*sample, hevc, sets);
  if (!key) return false;

  std::array<Landmark, 2> timed;
  std::array<PictureOrder, 2> orders;
  WalkPosition ahead = behind;
  for (size_t n = 0; n < timed.size(); ++n) {
    const auto next = nextTimedPes(ahead, kUnknownSize, &track);
    if (isTransient(next.error())) return next.error();
    if (!next) return false;
    const auto order = firstPictureOrder(next->pes.payload, hevc, sets);
    if (!order || order->restarts) return false;
    timed[n] = {next->offset, m_timeline.timeUs(track.type, *next->pes.pts)};
    orders[n] = *order;
  }
  const int64_t counts = orders[0].distanceTo(orders[1]);
  const auto spanUs = static_cast<int64_t>(timed[1].timeUs) - static_cast<int64_t>(timed[0].timeUs);
  if (counts == 0 || spanUs / counts <= 0) return false;
  const int64_t keyUs = static_cast<int64_t>(timed[0].timeUs) - key->order.distanceTo(orders[0]) * spanUs / counts;
  // A key picture is shown after every picture decoded before it, and may be the one that the time stamp is of.
  const auto delayUs = keyUs - static_cast<int64_t>(place.timeUs);
  if (delayUs < 0 || static_cast<uint64_t>(delayUs) > kPicturesInPacketUs ||
      static_cast<uint64_t>(keyUs) < earliestUs) {
    return false;
  }
  place.timeUs = static_cast<uint64_t>(keyUs);
  place.keyOffset = key->offset;
  return true;
}

// Empty when the sample does not begin at `start`.
Result<ByteSpan> MP2StreamParser::readWholeSample(const PesStart& start, WalkPosition& behind) {
  if (!m_keyFrameBuffer) m_keyFrameBuffer = TrackedBytes::allocateForOverwrite(kKeyFrameBufferSize);
  if (!m_keyFrameBuffer) return PARSER_ErrorMemAllocFail;
  ReadPosition position{.at = behind, .trackId = start.track->id};
  position.sample.begin(start.offset, start.pes);
  position.sample.append(start.pes.payload, m_keyFrameBuffer);
  const PARSER_ERRORTYPE error = GetSampleAtFrameBoundary(position, m_keyFrameBuffer);
  if (isTransient(error)) return error;
  behind = position.at;
  if (position.sample.offset != start.offset) return ByteSpan();
  return ByteSpan(slice(m_keyFrameBuffer.span(), 0, position.sample.size));
}

}  // namespace sarn::mp2
