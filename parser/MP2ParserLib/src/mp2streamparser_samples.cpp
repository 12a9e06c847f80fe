// Samples: a PES packet of a transport stream, or those of a program stream from one time stamp to the next.
#include "audioheaders.h"
#include "codecparameters.h"
#include "log.h"
#include "mp2streamparser.h"
#include "pcm.h"

namespace sarn::mp2 {
namespace {

constexpr size_t kLpcmHeaderSize = 4;
constexpr uint32_t kCounterRange = 16;

// Drops the bytes before the first ADTS header, and gives that header.
std::optional<AdtsHeader> LocateAudioFrameBoundary(ByteSpan& bytes) {
  constexpr uint32_t kLongestFrame = 1500;
  for (; bytes.size() >= AdtsHeader::kSize; bytes = bytes.subspan(1)) {
    const auto header = parseAdtsHeader(bytes);
    if (!header || header->frameLength > kLongestFrame) continue;
    if (header->frameLength != 0) return header;
    SARN_LOG(kLogError, "LocateAudioFrameBoundary MP2STREAM_CORRUPT_DATA");
  }
  return std::nullopt;
}

void logFailedRead(PARSER_ERRORTYPE error, bool overflowed, uint64_t offset) {
  const char* cause = overflowed ? "overflow" : error == PARSER_ErrorDataUnderRun ? "underrun" : "EOF";
  SARN_LOG(kLogMedium, "readMpeg2StreamData %s offset %llu bytesRequested %u ", cause, offset, kTransportPacketSize);
}

}  // namespace

void MP2StreamParser::Assembly::begin(uint64_t packetOffset, const PesPacket& pes) {
  *this = {.started = true, .offset = packetOffset, .lost = lost, .pts = pes.pts, .counters = pes.counters};
}

void MP2StreamParser::Assembly::append(ByteSpan payload, MutableByteSpan out) {
  copyBytes(payload, slice(out, size));
  size += payload.size();
}

void MP2StreamParser::ReadPosition::checkContinuity(const TransportPacket& packet) {
  const uint32_t missing = counter ? (packet.counter + kCounterRange - 1 - *counter) % kCounterRange : 0;
  if (missing != 0) {
    SARN_LOG(kLogError, "Packet loss at TS packet# %llu for track %d", packet.offset / kTransportPacketSize,
             packet.pid);
  }
  // The bytes passed over without sync are likely the very packets that the counter misses.
  sample.lost += std::max<uint64_t>(uint64_t{missing} * kTransportPacketSize, std::exchange(at.skipped, 0));
  counter = packet.counter;
  lastPacket = packet.offset;
}

ByteSpan MP2StreamParser::ReadPosition::beginTransportSample(const TransportPacket& packet, ByteSpan payload) {
  const auto pes = parsePESPacket(payload, false);
  sample.started = false;
  if (!pes) return {};
  SARN_LOG(kLogLow, "parseElementaryStream():TS-PID %u pes_extn_flag= %d", packet.pid, pes->extended);
  if (pes->counters) SARN_LOG(kLogLow, "parseElementaryStream():TS-PID %u pes_extn_pvt_data_flag is TRUE", packet.pid);
  if (pes->payload.empty()) SARN_LOG(kLogMedium, "no pes_pkt_data_bytes here");
  sample.begin(packet.offset, *pes);
  sample.announcedSize = pes->announcedSize;
  sample.sync = packet.randomAccess;
  sample.discontinuous = packet.discontinuity && discontinuity;
  sample.fromTransportPackets = true;
  return pes->payload;
}

PARSER_ERRORTYPE MP2StreamParser::GetCurrentSample(uint32_t trackId, MutableByteSpan out, uint32_t& size) {
  size = 0;
  StreamInfo* track = m_streams.find(trackId);
  if (track == nullptr && !m_newPmtEnd) return PARSER_ErrorNone;
  if (trackId != m_position.trackId) {
    moveTo(m_position.at.offset);
    m_position.trackId = trackId;
  }

  for (;;) {
    if (track != nullptr && !m_partialFrames.bytes.empty()) SARN_TRY(takeAdtsFrame(*track, out, size));
    if (size != 0) return PARSER_ErrorNone;

    ReadPosition position = m_position;
    const PARSER_ERRORTYPE outcome = readPesSample(out, position);
    const Assembly& sample = position.sample;
    if (outcome == PARSER_ErrorInsufficientBufSize) size = saturate<uint32_t>(sample.size);
    if (outcome != PARSER_ErrorNone && outcome != PARSER_ErrorCodecInfoChanged) return outcome;

    // A new program map has replaced the entries.
    track = m_streams.find(trackId);
    MutableByteSpan bytes = out.first(sample.size);
    std::optional<uint64_t> cutTimeUs;
    if (m_seekCut) [[unlikely]] {
      bytes = bytes.first(copyBytes(bytes.subspan(std::min(*m_seekCut->keyOffset, bytes.size())), bytes));
      cutTimeUs = std::exchange(m_seekCut, std::nullopt)->timeUs;
    }
    const bool cutIntoFrames = isProgramStream() && sample.fromTransportPackets && track->codec == Codec::kAac;
    m_partialFrames.oldBytes = m_partialFrames.bytes.size();
    if (cutIntoFrames && !m_partialFrames.bytes.append(bytes)) return PARSER_ErrorMemAllocFail;

    m_position = position;
    m_underrunBuffer.clear();
    if (outcome == PARSER_ErrorCodecInfoChanged) m_newPmtEnd.reset();
    if (cutIntoFrames) {
      m_partialFrames.pesTimeUs = timeOfSample(*track);
    } else if (track != nullptr && !bytes.empty()) {
      size = static_cast<uint32_t>(isLpcm(track->codec) ? convertLpcm(*track, bytes) : bytes.size());
      describeSample(*track, size, cutTimeUs.value_or(timeOfSample(*track)));
    }
    m_position.sample = {};
    if (!cutIntoFrames) return outcome;
  }
}

// Completes `position.sample` in `out`. The end of the clip ends a sample like any other.
PARSER_ERRORTYPE MP2StreamParser::readPesSample(MutableByteSpan out, ReadPosition& position) {
  const size_t restored = copyBytes(m_underrunBuffer.bytes(), out);
  if (restored != 0) SARN_LOG(kLogMedium, "Restored %llu bytes into sample buffer", restored);
  PARSER_ERRORTYPE outcome =
      isProgramStream() ? GetSampleAtFrameBoundary(position, out) : GetAssembledPESPacket(position, out);
  Assembly& sample = position.sample;
  if (outcome == PARSER_ErrorEndOfFile && !m_clip.aborted()) {
    if (m_newPmtEnd) outcome = PARSER_ErrorCodecInfoChanged;
    if (!m_newPmtEnd && sample.size != 0) outcome = PARSER_ErrorNone;
  }
  if (outcome != PARSER_ErrorNone && outcome != PARSER_ErrorCodecInfoChanged) {
    if (m_clip.aborted()) SARN_LOG(kLogError, "Breaking, user Abort is true.");
    logFailedRead(outcome, m_clip.overflowed(), position.at.offset);
    backupInUnderrunBuffer(position, out);
    return outcome;
  }
  if (sample.size > out.size()) {
    SARN_LOG(kLogError, "%s MP2STREAM_INSUFFICIENT_MEMORY",
             isProgramStream() ? "GetSampleAtFrameBoundary" : "GetAssembledPESPacket");
    SARN_LOG(kLogError, "Buffer nMaxBufSize %llu is less than sample Size", out.size());
    return PARSER_ErrorInsufficientBufSize;
  }
  const bool wrongSize = sample.announcedSize != 0 && sample.announcedSize != sample.size;
  if (sample.lost == 0 && (wrongSize || outcome == PARSER_ErrorCodecInfoChanged)) sample.lost = 1;
  return outcome;
}

// A live port may drop what has been read, so the progress is kept. Where it cannot be, the next call reads it again.
void MP2StreamParser::backupInUnderrunBuffer(const ReadPosition& position, ByteSpan out) {
  const uint64_t size = position.sample.size;
  if (size <= out.size() && m_underrunBuffer.append(slice(out.first(size), m_underrunBuffer.size()))) {
    m_position = position;
  }
}

PARSER_ERRORTYPE MP2StreamParser::GetAssembledPESPacket(ReadPosition& position, MutableByteSpan out) {
  const uint32_t trackPid = position.trackId;
  for (;;) {
    const uint64_t limit = m_newPmtEnd.value_or(kUnknownSize);
    takePlainPayloads(position, limit, out);
    // The other streams come in runs of packets, so one whose PID proved to be of no concern lets the run pass by that
    // number alone, up to a packet with an adaptation field, which may carry the clock.
    uint32_t passedPid = UINT32_MAX;
    const auto packet = m_grid.find(position.at, limit, [&](TransportHeader header) {
      if (header.pid() == passedPid && !header.hasAdaptation()) return false;
      const bool wanted = header.pid() == trackPid || concernsPlayback(header);
      if (!wanted) passedPid = header.pid();
      return wanted;
    });
    SARN_TRY(packet);
    const bool onClockPid = packet->pid == m_tables.pcrPid();
    if (onClockPid && packet->discontinuity) position.discontinuity = true;
    if (!packet->hasPayload) {
      SARN_LOG(kLogLow, "MP2StreamParser %s", onClockPid ? "PCR PID is found" : "contains adaption field only");
    }
    Step step = Step::kGoOn;
    if (packet->pid == trackPid) {
      const Result<Step> taken = MakeAccessUnit(*packet, position, out);
      SARN_TRY(taken);
      step = *taken;
    } else if (m_tables.wants(packet->pid)) {
      const StreamInfo* reading = m_streams.find(trackPid);
      SARN_TRY(followTables(*packet, reading != nullptr ? reading->type : TrackType::kNone));
    }
    if (step == Step::kEndsBefore) return PARSER_ErrorNone;
    if (packet->pcrUs) position.pcrUs = *packet->pcrUs;
    position.at.offset += m_grid.stride();
    if (step == Step::kEndsAfter) return PARSER_ErrorNone;
  }
}

// Of the other PIDs, only the clock and the tables matter.
inline bool MP2StreamParser::concernsPlayback(TransportHeader header) const {
  return (header.hasAdaptation() && header.pid() == m_tables.pcrPid()) || m_tables.wants(header.pid());
}

// The short way for nearly all packets: those of other streams, and those that only carry the sample on. It ends
// before any other packet, before the one that may complete the sample, and where the reader would have to fetch.
void MP2StreamParser::takePlainPayloads(ReadPosition& position, uint64_t limit, MutableByteSpan out) {
  constexpr size_t kPayloadSize = kTransportPacketSize - TransportHeader::kSize;
  Assembly& sample = position.sample;
  if (!sample.started || !position.counter || !position.at.synced || position.at.skipped != 0) return;
  const MutableByteSpan room =
      slice(sample.announcedSize != 0 ? slice(out, 0, sample.announcedSize - 1) : out, sample.size);
  const uint32_t trackPid = position.trackId;
  uint8_t counter = *position.counter;
  uint64_t lastPacket = position.lastPacket;
  size_t taken = 0;
  const ByteSpan held = m_clip.viewAtLeast(position.at.offset, 0).bytes;
  m_grid.passOver(held, position.at, limit, [&](TransportHeader header, ByteSpan packet, uint64_t offset) {
    if (header.pid() != trackPid) return !concernsPlayback(header);
    if (!header.plainlyFollows(counter) || room.size() - taken < kPayloadSize) return false;
    copyFixed(packet.last<kPayloadSize>(), room.subspan(taken).first<kPayloadSize>());
    taken += kPayloadSize;
    counter = header.counter();
    lastPacket = offset;
    return true;
  });
  sample.size += taken;
  position.counter = counter;
  position.lastPacket = lastPacket;
}

// A player hears of a new map where the streams of the type that it reads have changed.
PARSER_ERRORTYPE MP2StreamParser::followTables(const TransportPacket& packet, TrackType played) {
  if (packet.offset < m_tablesReadTo) return PARSER_ErrorNone;
  const Result<bool> changed = m_tables.take(packet, m_streams, played);
  SARN_TRY(changed);
  m_tablesReadTo = packet.offset + 1;
  if (!*changed) return PARSER_ErrorNone;
  describeNewStreams(packet.offset + m_grid.stride(), played);
  m_newPmtEnd = m_tablesReadTo;
  return PARSER_ErrorNone;
}

// A stream that a new map lists has its parameters in its first frame, which the player needs before it plays. What
// has not arrived is not waited for.
void MP2StreamParser::describeNewStreams(uint64_t from, TrackType played) {
  for (StreamInfo& entry : m_streams.entries()) {
    const bool described = entry.complete || entry.audio.sampleRate != 0 || entry.codec == Codec::kNone;
    if (described || entry.type != TrackType::kAudio || (played != TrackType::kNone && entry.type != played)) continue;
    WalkPosition at{.offset = from};
    const auto start = nextTimedPes(at, saturatingAdd(from, kSilentStreamWindow), &entry);
    if (start && !start->pes.counters) parseAudioMetaData(entry, start->pes.payload);
  }
}

// A packet may be sent twice, with the same counter and payload (ISO/IEC 13818-1, 2.4.3.3).
Result<bool> MP2StreamParser::repeatsLastPacket(ByteSpan payload, const ReadPosition& position) {
  const ClipBytes last = m_clip.view(position.lastPacket, kTransportPacketSize);
  if (last.error() == PARSER_ErrorReadFail && m_clip.overflowed()) return true;
  SARN_TRY(last);
  const ByteSpan before = parseTransportStreamPacket(last.bytes, position.lastPacket).payload;
  return textOf(before) == textOf(payload);
}

Result<MP2StreamParser::Step> MP2StreamParser::MakeAccessUnit(const TransportPacket& packet, ReadPosition& position,
                                                              MutableByteSpan out) {
  if (!packet.hasPayload) return Step::kGoOn;
  ByteSpan payload = packet.payload;
  std::array<uint8_t, kTransportPacketSize> copy;
  if (packet.counter == position.counter) {
    payload = ByteSpan(copy).first(copyBytes(payload, copy));
    const Result<bool> repeated = repeatsLastPacket(payload, position);
    SARN_TRY(repeated);
    if (*repeated && !packet.unreadable) return Step::kGoOn;
  }
  Assembly& sample = position.sample;
  if (packet.unitStart && sample.size != 0) return Step::kEndsBefore;
  // What comes before the first PES header after a jump was never owed.
  if (!packet.unitStart && !position.counter) return Step::kGoOn;

  position.checkContinuity(packet);
  if (packet.unitStart) payload = position.beginTransportSample(packet, payload);
  if (!sample.started || packet.unreadable) {
    sample.lost += kTransportPacketSize;
    return Step::kGoOn;
  }
  sample.append(payload, out);
  return sample.announcedSize != 0 && sample.size == sample.announcedSize ? Step::kEndsAfter : Step::kGoOn;
}

PARSER_ERRORTYPE MP2StreamParser::GetSampleAtFrameBoundary(ReadPosition& position, MutableByteSpan out) {
  const StreamInfo& track = *m_streams.find(position.trackId);
  for (;;) {
    // Most items belong to the other streams, and need no more than to be passed over.
    ItemsPassed passed = passOverOtherStreams(m_clip.viewAtLeast(position.at.offset, 0).bytes, position.at, track.id);
    if (passed.lastPack) m_program.nextVobu = {.packOffset = *passed.lastPack};
    if (passed.next.size == 0) {
      const Result<ProgramItem> found = findProgramItem(m_clip, position.at);
      SARN_TRY(found);
      passed.next = *found;
    }
    // Used where it lies: copied whole, just after its fields were stored, it would stall the processor.
    const ProgramItem& item = passed.next;
    SARN_TRY(followNavigation(item));
    Step step = Step::kGoOn;
    if (item.id == track.id || item.id == kEmbeddedTransportPacket) {
      const Result<Step> taken = takeProgramItem(item, track, position, out);
      SARN_TRY(taken);
      step = *taken;
    }
    if (step != Step::kEndsBefore) position.at = item.behind();
    if (step != Step::kGoOn) return PARSER_ErrorNone;
  }
}

Result<MP2StreamParser::Step> MP2StreamParser::takeProgramItem(const ProgramItem& item, const StreamInfo& track,
                                                               ReadPosition& position, MutableByteSpan out) {
  const ClipBytes bytes = m_clip.viewUpTo(item.offset, item.size);
  SARN_TRY(bytes);
  if (item.id == kEmbeddedTransportPacket) {
    const TransportPacket packet = parseTransportStreamPacket(bytes.bytes, item.offset);
    const bool wanted = packet.pid == track.id && track.type != TrackType::kImage;
    return wanted ? MakeAccessUnit(packet, position, out) : Step::kGoOn;
  }
  const auto pes = parseTrackPacket(track, bytes.bytes);
  if (!pes) return Step::kGoOn;
  Assembly& sample = position.sample;
  if (pes->pts && sample.size != 0) return Step::kEndsBefore;
  if (pes->pts) sample.begin(item.offset, *pes);
  if (sample.started) sample.append(pes->payload, out);
  return Step::kGoOn;
}

PARSER_ERRORTYPE MP2StreamParser::followNavigation(const ProgramItem& item) {
  if (item.id == kPackHeader) m_program.nextVobu = {.packOffset = item.offset};
  if (item.id != kPrivateStream2) return PARSER_ErrorNone;
  const ClipBytes bytes = m_clip.viewUpTo(item.offset, item.size);
  SARN_TRY(bytes);
  if (!m_program.nextVobu.parseNavigationPacket(bytes.bytes)) return PARSER_ErrorNone;
  m_program.currentVobu = m_program.nextVobu;
  if (!m_program.firstVobu) m_program.firstVobu = m_program.nextVobu;
  noteVobEnd(m_program.nextVobu.vobEndPts);
  return PARSER_ErrorNone;
}

// A damaged DSI would give the clip any length, so the end of a VOB counts once it lies between the ends that the
// DSI packets before and after it give. The first has only the one after it, which must agree.
void MP2StreamParser::noteVobEnd(uint32_t endPts) {
  ProgramState& program = m_program;
  if (program.pendingEnd) {
    const uint32_t pending = *program.pendingEnd;
    const uint32_t before = program.confirmedEnd.value_or(endPts);
    if (std::min(before, endPts) <= pending && pending <= std::max(before, endPts)) {
      program.vobEndPts = std::max(program.vobEndPts, pending);
      program.confirmedEnd = pending;
    }
  }
  program.pendingEnd = endPts;
}

uint64_t MP2StreamParser::timeOfSample(const StreamInfo& track) {
  const Assembly& sample = m_position.sample;
  if (!sample.pts) {
    SARN_LOG(kLogMedium, "TS missing in PES Packet");
    return track.sample.sampleTime;
  }
  if (sample.discontinuous && m_modes.video == FILE_SOURCE_MEDIA_OUTPUT_NAL && track.type != TrackType::kImage) {
    correctTSDiscontinuity(track, *sample.pts);
  }
  const uint64_t timeUs = m_timeline.timeUs(track.type, *sample.pts);
  const uint64_t lastUs = m_lastPes.timeUs;
  if (timeUs == lastUs) return timeUs;
  if (lastUs != 0) m_ptsDeltaUs = std::max(timeUs, lastUs) - std::min(timeUs, lastUs);
  m_lastPes = {sample.offset, timeUs};
  return timeUs;
}

// The track goes on one step after its last time.
void MP2StreamParser::correctTSDiscontinuity(const StreamInfo& track, uint64_t pts) {
  m_timeline.rebase(pts, saturatingAdd(m_lastPes.timeUs, m_ptsDeltaUs));
  SARN_LOG(kLogHigh, "Setting BaseTime %lld for track %u due to Discontinuity", m_timeline[track.type].baseMs,
           track.id);
  m_position.discontinuity = false;
  m_lastPes.timeUs = m_ptsDeltaUs = 0;
}

void MP2StreamParser::describeSample(StreamInfo& track, uint32_t size, uint64_t timeUs) {
  const Assembly& sample = m_position.sample;
  const bool audio = track.type == TrackType::kAudio;
  // Written in place: a whole record put together on the stack and copied would wait there for its parts.
  SampleFields& fields = track.sample;
  const uint32_t number = saturate<uint32_t>(uint64_t{fields.sampleNumber} + 1);
  const uint64_t delta = audio ? saturatingSub(timeUs, fields.sampleTime) : 0;
  fields = {};
  fields.sampleNumber = number;
  fields.size = size;
  fields.offset = sample.offset;
  fields.sampleTime = timeUs;
  fields.delta = delta;
  fields.sync = audio || (track.type == TrackType::kVideo && sample.sync);
  fields.framesInSample = 1;
  fields.timeValid = 1;
  fields.formatSpecificWord = saturate<uint32_t>(sample.lost);
  fields.formatSpecificValues[0] = m_position.pcrUs;
  track.counters = sample.counters;
  m_protected.store(sample.counters.has_value(), std::memory_order_relaxed);
}

// Makes the samples little-endian, and returns their size. A header that stays is swapped as if it were 16-bit samples.
size_t MP2StreamParser::convertLpcm(const StreamInfo& track, MutableByteSpan sample) const {
  size_t headerSize = isProgramStream() ? 0 : std::min(kLpcmHeaderSize, sample.size());
  if (m_modes.audio.stripHeader && sample.size() > headerSize) {
    sample = sample.first(copyBytes(sample.subspan(std::exchange(headerSize, 0)), sample));
  }
  if (m_position.sample.counters) return sample.size();
  const size_t width = track.audio.bitsPerSample == 24 ? 3 : 2;
  swapSampleBytes(sample.first(headerSize), 2);
  swapSampleBytes(sample.subspan(headerSize), width);
  const size_t size = roundDown(headerSize, 2) + roundDown(sample.size() - headerSize, width);
  const size_t channels = track.audio.channels;
  if (track.codec != Codec::kHdmvLpcm || headerSize != 0 || channels % 2 == 0) return size;
  return dropPaddingChannel(sample.first(size), channels * width, width);
}

// Blu-ray stores an even number of channels: an odd count is followed by one that is silent. Without the header that
// tells so, the samples are plain PCM.
size_t MP2StreamParser::dropPaddingChannel(MutableByteSpan samples, size_t frameSize, size_t width) {
  size_t kept = 0;
  for (size_t at = 0; at + frameSize + width <= samples.size(); at += frameSize + width) {
    kept += copyBytes(samples.subspan(at, frameSize), samples.subspan(kept));
  }
  return kept;
}

// Leaves `size` at 0 when no whole frame is held. Frames are timed by their durations until a PES packet says better.
PARSER_ERRORTYPE MP2StreamParser::takeAdtsFrame(StreamInfo& track, MutableByteSpan out, uint32_t& size) {
  PartialFrames& held = m_partialFrames;
  const auto consume = [&held](size_t count) {
    held.bytes.consume(count);
    held.oldBytes = saturatingSub(held.oldBytes, count);
  };
  ByteSpan rest = held.bytes.bytes();
  const auto header = LocateAudioFrameBoundary(rest);
  if (!header && rest.size() != held.bytes.size()) {
    SARN_LOG(kLogError, "LocateAudioFrameBoundary no audio sync word: index %llu, nLocalBytesRead %llu",
             held.bytes.size() - rest.size(), held.bytes.size());
  }
  consume(held.bytes.size() - rest.size());
  if (!header || header->frameLength > rest.size()) return PARSER_ErrorNone;
  size = header->frameLength;
  if (size > out.size()) return PARSER_ErrorInsufficientBufSize;

  copyBytes(held.bytes.bytes().first(size), out);
  if (held.oldBytes == 0 && held.pesTimeUs) {
    const auto pesTimeUs = static_cast<double>(*std::exchange(held.pesTimeUs, {}));
    SARN_LOG(kLogLow, "corrected ADTS TS from %f to %f", held.timeUs / kMicrosecondsPerMillisecond,
             pesTimeUs / kMicrosecondsPerMillisecond);
    held.timeUs = pesTimeUs;
  }
  consume(size);
  describeSample(track, size, saturate<uint64_t>(held.timeUs));
  if (header->sampleRate() != 0) {
    held.timeUs += double{AdtsHeader::kSamplesPerBlock} * kMicrosecondsPerSecond / header->sampleRate();
  }
  return PARSER_ErrorNone;
}

}  // namespace sarn::mp2
