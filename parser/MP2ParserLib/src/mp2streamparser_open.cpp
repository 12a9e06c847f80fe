// The initial parse: the kind of container, its streams, their parameters, and the times at its end.
#include "codecparameters.h"
#include "log.h"
#include "mp2streamparser.h"

namespace sarn::mp2 {
namespace {

// The program map has to come within these bytes.
constexpr uint64_t kPatience = uint64_t{10'000} * kTransportPacketSize;
// The streams that the tables list are awaited this far into a clip of known length. Sound laid under pictures from a
// later point begins well into a clip, but a service that is off the air never begins, and for that the open must
// neither read a large clip to its end nor wait for all of a download. A live stream, which comes in real time, has
// the shorter wait of a stream that a new map lists.
constexpr uint64_t kListedStreamWindow = uint64_t{12} << 20;
constexpr uint64_t kEndScanSize = uint64_t{200} * kTransportPacketSize;
constexpr size_t kVideoHeadLimit = 512'000;

PARSER_ERRORTYPE corruptAtEnd(PARSER_ERRORTYPE error) {
  return error == PARSER_ErrorEndOfFile ? PARSER_ErrorFileCorrupt : error;
}

// Parameter sets come before the first picture of their access unit, but a packet may begin with pictures of the
// units before it, as the packets of a program stream do, each of which may hold a few small pictures.
PARSER_ERRORTYPE collectParameterSets(ByteSpan bytes, bool hevc, CODEC_CONFIG_INFO_TYPE& config) {
  const FileSourceMnMediaType type = hevc ? FILE_SOURCE_MN_TYPE_HEVC : FILE_SOURCE_MN_TYPE_H264;
  const PARSER_ERRORTYPE error = GetCodecConfigInfo(bytes, type, config);
  bool behindPicture = false;
  for (auto unit = GetNextNALUnitInfo(bytes, 0, hevc); unit && !config.complete;
       unit = GetNextNALUnitInfo(bytes, unit->end, hevc)) {
    const bool parameterSet = unit->type == (hevc ? kHevcVps : kAvcSps) || (hevc && unit->type == kHevcSps);
    if (behindPicture && parameterSet) {
      return GetCodecConfigInfo(slice(bytes, unit->end - unit->withStartCode.size()), type, config);
    }
    behindPicture = behindPicture || isPictureNalUnit(unit->type, hevc);
  }
  return error;
}

}  // namespace

PARSER_ERRORTYPE MP2StreamParser::StartParsing() {
  if (m_stage == Stage::kDetecting) {
    SARN_TRY(corruptAtEnd(detectContainer()));
    moveTo(m_grid.firstPacket());
    m_stage = Stage::kFindingTables;
  }
  if (m_stage == Stage::kFindingTables) {
    SARN_TRY(corruptAtEnd(isProgramStream() ? findSystemHeader() : findProgramMap()));
    // Streams may begin before the tables that list them.
    moveTo(m_grid.firstPacket());
    m_stage = Stage::kDescribing;
  }
  if (m_stage == Stage::kDescribing) {
    SARN_TRY(describeStreams());
    SARN_TRY(confirmVobEnd());
    SARN_LOG(kLogMedium, "Done collecting stream INFO");
    scanEndTimes();
    m_videoHead = {};
    m_program.currentVobu.reset();
    moveTo(m_nStartOffset);
    m_stage = Stage::kPlaying;
  }
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MP2StreamParser::detectContainer() {
  if (m_eFileFormat == FILE_SOURCE_MP2TS_WFD) {
    SARN_LOG(kLogMedium, "StartParsing WFD use case");
    return PARSER_ErrorNone;
  }
  const ClipBytes head = m_clip.view(0, 8);
  SARN_TRY(head);
  if (ByteReader(head.bytes).be32() == (0x100U | kPackHeader)) {
    SARN_LOG(kLogMedium, "StartParsing MP2_PACK_START_CODE found..");
    m_eFileFormat = FILE_SOURCE_MP2PS;
    return PARSER_ErrorNone;
  }
  const PARSER_ERRORTYPE transport = findFirstPacket();
  if (transport == PARSER_ErrorNone) {
    if (m_eFileFormat != FILE_SOURCE_MP2TS_LIVE) m_eFileFormat = FILE_SOURCE_MP2TS;
    return PARSER_ErrorNone;
  }
  if (isTransient(transport) || !isOneOf(m_eFileFormat, {FILE_SOURCE_MP2PS, FILE_SOURCE_UNKNOWN})) return transport;
  return findFirstProgramItem();
}

// A clip may have been cut inside a packet, and so may begin with a byte 0x47 that is no sync byte: its first packet
// is where sync bytes follow in step. One in which none do, being short or damaged early, begins with a packet if its
// first byte is a sync byte, or its fifth as in M2TS.
PARSER_ERRORTYPE MP2StreamParser::findFirstPacket() {
  constexpr size_t kSyncsInStep = 3;
  const ClipBytes head = m_clip.viewUpTo(0, kSyncsInStep * kM2tsPacketSize);
  SARN_TRY(head);
  const auto inStep = [bytes = head.bytes](size_t offset, size_t stride, size_t syncs) {
    for (size_t n = 0; n < syncs; ++n) {
      if (ByteReader(bytes, offset + n * stride).u8() != kTransportSync) return false;
    }
    return true;
  };
  const auto beginAt = [this](size_t offset, size_t stride) {
    if (stride == kM2tsPacketSize) {
      SARN_LOG(kLogMedium, "StartParsing M2TS_PKT_SYNC(0x47) found..");
      m_grid.useM2ts();
    } else {
      SARN_LOG(kLogMedium, "StartParsing TS_PKT_SYNC(0x47) found..");
    }
    m_grid.beginAt(offset);
    return PARSER_ErrorNone;
  };
  for (size_t offset = 0; offset < kM2tsPacketSize; ++offset) {
    if (offset < kTransportPacketSize && inStep(offset, kTransportPacketSize, kSyncsInStep)) {
      return beginAt(offset, kTransportPacketSize);
    }
    if (inStep(offset, kM2tsPacketSize, kSyncsInStep)) return beginAt(offset, kM2tsPacketSize);
  }
  for (const uint32_t stride : {kTransportPacketSize, kM2tsPacketSize}) {
    if (inStep(stride - kTransportPacketSize, stride, 1)) return beginAt(stride - kTransportPacketSize, stride);
  }
  return PARSER_ErrorFileCorrupt;
}

// A program stream cut inside a pack begins at the next pack that the item behind it confirms, or at an item before it
// that leads there.
PARSER_ERRORTYPE MP2StreamParser::findFirstProgramItem() {
  const ClipBytes head = m_clip.viewUpTo(0, kFirstPackSearchSize);
  SARN_TRY(head);
  const size_t first = mp2::findProgramStreamStart(head.bytes);
  if (first == kNotFound) return PARSER_ErrorFileCorrupt;
  SARN_LOG(kLogMedium, "StartParsing program stream begins @ %llu", uint64_t{first});
  m_eFileFormat = FILE_SOURCE_MP2PS;
  m_grid.beginAt(first);
  m_nStartOffset = first;
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MP2StreamParser::findProgramMap() {
  WalkPosition& at = m_position.at;
  const auto wanted = [this](TransportHeader header) { return m_tables.wants(header.pid()); };
  while (!m_tables.hasProgram()) {
    const auto packet = m_grid.find(at, kPatience, wanted);
    if (!packet) SARN_LOG(kLogMedium, "StartParsing parseTransportStreamPacket returned %d ", packet.error());
    if (at.offset >= kPatience) SARN_LOG(kLogError, "PMT is not found within 10000 TS Packets, report failure");
    SARN_TRY(packet);
    SARN_TRY(m_tables.take(*packet, m_streams, m_instanceType));
    at.offset += m_grid.stride();
  }
  m_nStartOffset = m_tables.firstPatOffset();
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MP2StreamParser::findSystemHeader() {
  while (!m_program.system) {
    const auto item = findProgramItem(m_clip, m_position.at);
    SARN_TRY(item);
    if (item->id == kSystemHeader) {
      SARN_LOG(kLogMedium, "parseSystemTargetHeader nOffset %llu", item->offset);
      const ClipBytes bytes = m_clip.view(item->offset, item->size);
      SARN_TRY(bytes);
      m_program.system = parseSystemTargetHeader(bytes.bytes);
    }
    m_position.at = item->behind();
  }
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MP2StreamParser::describeStreams() {
  const auto readUntilDone = [this](uint64_t limit, bool givenUp) {
    while (!isInitialParsingDone(givenUp)) {
      const auto error = isProgramStream() ? describeFromProgramItem(limit) : describeFromTransportPacket(limit);
      if (error == PARSER_ErrorEndOfFile && !m_clip.aborted()) break;
      SARN_TRY(error);
    }
    return PARSER_ErrorNone;
  };
  const uint64_t window = m_clip.hasKnownSize() ? kListedStreamWindow : kSilentStreamWindow;
  const uint64_t giveUpOffset = std::min(m_clip.size(), saturatingAdd(m_nStartOffset, window));
  SARN_TRY(readUntilDone(giveUpOffset, false));
  if (m_position.at.offset < giveUpOffset) SARN_TRY(ParseVideoPESPacket({}, true));
  const StreamInfo* awaited = videoAwaitingParameterSets();
  giveUpUnresolvedStreams();
  // A video stream that the map lists but that never came hands over to the next, whose parameter sets may have
  // passed already.
  if (const StreamInfo* next = videoAwaitingParameterSets(); next != awaited && next != nullptr && !isProgramStream()) {
    m_videoHead = {};
    moveTo(m_grid.firstPacket());
  }
  // H.264 or HEVC that is known to be there is followed to the clip's end for its parameter sets.
  SARN_TRY(readUntilDone(kUnknownSize, true));
  SARN_TRY(ParseVideoPESPacket({}, true));
  dropNalVideoWithoutParameterSets();
  return PARSER_ErrorNone;
}

void MP2StreamParser::dropNalVideoWithoutParameterSets() {
  for (StreamInfo& entry : m_streams.entries()) {
    if (!carriesNalUnits(entry.codec) || m_streams.described() != TrackType::kVideo) continue;
    const bool usable =
        isProgramStream() ? m_codecConfig.complete : entry.picture.width != 0 && entry.picture.height != 0;
    if (usable) continue;
    SARN_LOG(kLogError, "SPS/PPS not available for Video H264 track");
    entry.codec = Codec::kNone;
  }
}

bool MP2StreamParser::isResolved(const StreamInfo& entry) const {
  return entry.codec == Codec::kNone || (entry.complete && (!needsBaseTime() || m_timeline[entry.type].firstPts));
}

bool MP2StreamParser::isInitialParsingDone(bool givenUp) {
  if (videoAwaitingParameterSets() != nullptr) return false;
  if (givenUp) return true;
  if (isProgramStream() && !m_program.hasMap) {
    const bool lacksVideo = m_program.system->videoBound != 0 && m_streams.first(TrackType::kVideo) == nullptr;
    if (lacksVideo || m_program.audioMet.count() < m_program.system->audioBound) return false;
  }
  const auto entries = m_streams.entries();
  return std::all_of(entries.begin(), entries.end(), [this](const StreamInfo& entry) { return isResolved(entry); });
}

void MP2StreamParser::giveUpUnresolvedStreams() {
  for (StreamInfo& entry : m_streams.entries()) {
    if (isResolved(entry) || entry.type == TrackType::kImage) continue;
    const bool video = entry.type == TrackType::kVideo;
    SARN_LOG(kLogError, "track %d metadata not found, mark codec %d (vid), %d (aud) as unknown", entry.id,
             video ? entry.codec : Codec::kNone, video ? Codec::kNone : entry.codec);
    entry.codec = Codec::kNone;
    entry.complete = true;
  }
}

PARSER_ERRORTYPE MP2StreamParser::describeFromTransportPacket(uint64_t limit) {
  WalkPosition& at = m_position.at;
  const StreamInfo* video = videoAwaitingParameterSets();
  const auto packet = m_grid.find(at, limit, [&](TransportHeader header) {
    const bool collected = m_videoHead.offset && video != nullptr && header.pid() == video->id;
    return header.unitStart() || collected || at.skipped != 0;
  });
  SARN_TRY(packet);
  // With the map in hand, a loss of sync costs only the bytes passed over.
  if (const uint64_t lost = std::exchange(at.skipped, 0); lost != 0) {
    SARN_LOG(kLogError, "StartParsing TS_PKT_SYNC(0x47) not found @ %llu, %llu bytes lost", at.offset - lost, lost);
    return PARSER_ErrorNone;
  }
  at.offset += m_grid.stride();
  if (!packet->unitStart) return ParseVideoPESPacket(packet->payload, false);

  StreamInfo* entry = m_streams.find(packet->pid);
  const auto pes = parsePESPacket(packet->payload, false);
  if (entry == nullptr || !pes) return PARSER_ErrorNone;
  if (pes->pts && m_timeline.noteFirstPts(entry->type, *pes->pts) && entry->type == m_instanceType) {
    m_nStartOffset = std::min(m_nStartOffset, packet->offset);
  }
  if (entry == video) SARN_TRY(beginVideoPes(packet->offset, *pes));
  if (!pes->pts || entry->complete) return PARSER_ErrorNone;

  if (entry->type == TrackType::kVideo) {
    parseVideoMetaData(*entry, pes->payload);
  } else if (pes->counters) {
    entry->complete = true;
  } else if (!parseAudioMetaData(*entry, pes->payload) && entry->streamType == kPrivateDataStreamType &&
             !pes->payload.empty()) {
    m_streams.remove(*entry);
  }
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MP2StreamParser::describeFromProgramItem(uint64_t limit) {
  const auto item = findProgramItem(m_clip, m_position.at, limit);
  SARN_TRY(item);
  SARN_TRY(followNavigation(*item));
  const ClipBytes bytes = m_clip.viewUpTo(item->offset, item->size);
  SARN_TRY(bytes);
  m_position.at = item->behind();
  m_program.mpeg1 = m_program.mpeg1 || item->mpeg1Pack;
  if (item->id == kProgramStreamMap) return parseProgStreamMap(bytes.bytes);

  const auto pes = parsePESPacket(bytes.bytes, true);
  if (!pes || !pes->pts) return PARSER_ErrorNone;
  const StreamInfo* entry = m_streams.find(item->id);
  if (entry != nullptr ? entry->type == TrackType::kVideo : isVideoStreamId(item->id)) {
    return describeProgramVideo(item->id, *pes, item->offset);
  }
  if (entry != nullptr ? entry->type == TrackType::kAudio : isAudioStreamId(item->id) || item->id == kPrivateStream1) {
    return describeProgramAudio(item->id, *pes);
  }
  if (entry != nullptr) m_timeline.noteFirstPts(entry->type, *pes->pts);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MP2StreamParser::parseProgStreamMap(ByteSpan item) {
  constexpr size_t kCrcSize = 4;
  SARN_LOG(kLogMedium, "parsePESPacket encountered PSM packet");
  if (m_program.hasMap) return PARSER_ErrorNone;
  ByteReader in(slice(item, 0, saturatingSub(item.size(), kCrcSize)), kPesPrefixSize + 2);
  in.skip(in.be16());
  in.skip(2);
  m_program.hasMap = in.ok();
  while (!in.atEnd() && m_streams.entries().size() < m_program.system->audioBound + m_program.system->videoBound) {
    const uint8_t streamType = in.u8();
    const uint8_t id = in.u8();
    in.skip(in.be16());
    const Codec codec = codecOfStreamType(streamType, false);
    if (!in.ok() || codec == Codec::kNone || m_streams.find(id) != nullptr) continue;
    if (m_streams.UpdateStreamInfo(id, streamType, codec) == nullptr) return PARSER_ErrorMemAllocFail;
  }
  return PARSER_ErrorNone;
}

// Private stream 1 is one track, that of the first substream to describe itself, but the system header counts them all.
PARSER_ERRORTYPE MP2StreamParser::describeProgramAudio(uint8_t id, const PesPacket& pes) {
  const auto dvd = id == kPrivateStream1 ? parseDvdAudio(pes.payload) : std::nullopt;
  if (id == kPrivateStream1 && !dvd) return PARSER_ErrorNone;
  m_timeline.noteFirstPts(TrackType::kAudio, *pes.pts);
  const uint8_t key = dvd ? dvd->substream : id;
  StreamInfo* entry = m_streams.find(id);
  if (entry != nullptr && !dvd) {
    if (!entry->complete) parseAudioMetaData(*entry, pes.payload);
    return PARSER_ErrorNone;
  }
  if (entry == nullptr && (m_program.hasMap || m_program.audioMet.count() >= m_program.system->audioBound)) {
    return PARSER_ErrorNone;
  }
  if (dvd && ((entry != nullptr && entry->substream != 0) || isDeepDvdLpcm(pes.payload))) {
    m_program.audioMet[key] = true;
    return PARSER_ErrorNone;
  }

  const auto audio = identifyProgramAudio(id, pes.payload);
  if (!audio) return PARSER_ErrorNone;
  if (entry == nullptr) entry = m_streams.UpdateStreamInfo(id, 0, audio->codec);
  if (entry == nullptr) return PARSER_ErrorMemAllocFail;
  m_program.audioMet[key] = true;
  entry->substream = dvd ? key : 0;
  entry->codec = audio->codec;
  entry->audio = *audio;
  entry->bitRate = audio->bitRate;
  entry->complete = true;
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MP2StreamParser::describeProgramVideo(uint8_t id, const PesPacket& pes, uint64_t offset) {
  m_timeline.noteFirstPts(TrackType::kVideo, *pes.pts);
  StreamInfo* entry = m_streams.find(id);
  if (entry == nullptr) {
    const Codec codec = identifyProgramVideo(pes.payload);
    if (m_program.hasMap || m_streams.first(TrackType::kVideo) != nullptr || codec == Codec::kNone) {
      return PARSER_ErrorNone;
    }
    entry = m_streams.UpdateStreamInfo(id, 0, codec);
    if (entry == nullptr) return PARSER_ErrorMemAllocFail;
  }
  if (!entry->complete) parseVideoMetaData(*entry, pes.payload);
  return entry == videoAwaitingParameterSets() ? beginVideoPes(offset, pes) : PARSER_ErrorNone;
}

StreamInfo* MP2StreamParser::videoAwaitingParameterSets() {
  if (m_codecConfig.complete || m_streams.described() != TrackType::kVideo) return nullptr;
  const std::span<StreamInfo> entries = m_streams.entries();
  const auto video = std::find_if(entries.begin(), entries.end(), [](const StreamInfo& entry) {
    return entry.type == TrackType::kVideo && entry.codec != Codec::kNone;
  });
  const bool named = video != entries.end() && carriesNalUnits(video->codec);
  return named ? &*video : nullptr;
}

PARSER_ERRORTYPE MP2StreamParser::beginVideoPes(uint64_t offset, const PesPacket& pes) {
  SARN_TRY(ParseVideoPESPacket({}, true));
  StreamInfo* video = videoAwaitingParameterSets();
  if (video == nullptr) return PARSER_ErrorNone;
  if (pes.counters) {
    // Protected parameter sets cannot be read.
    video->complete = m_codecConfig.complete = true;
    if (!isProgramStream()) m_nStartOffset = offset;
    return PARSER_ErrorNone;
  }
  m_videoHead.offset = offset;
  m_videoHead.bytes.clear();
  m_videoHead.scanned = 0;
  return ParseVideoPESPacket(pes.payload, isProgramStream());
}

// Parameter sets come before the first picture, so that ends the collection. Playback starts at the first that has
// them.
PARSER_ERRORTYPE MP2StreamParser::ParseVideoPESPacket(ByteSpan more, bool last) {
  StreamInfo* video = videoAwaitingParameterSets();
  if (video == nullptr || !m_videoHead.offset) return PARSER_ErrorNone;
  if (!m_videoHead.bytes.append(more)) {
    SARN_LOG(kLogError, "Insufficient Memory to store PES Packet");
    return PARSER_ErrorMemAllocFail;
  }
  const ByteSpan bytes = m_videoHead.bytes.bytes();
  const bool hevc = video->codec == Codec::kHevc;
  for (auto unit = GetNextNALUnitInfo(bytes, m_videoHead.scanned, hevc); unit && !last;
       unit = GetNextNALUnitInfo(bytes, unit->end, hevc)) {
    last = isPictureNalUnit(unit->type, hevc);
  }
  m_videoHead.scanned = saturatingSub(bytes.size(), kStartCode.size());
  if (!last && bytes.size() < kVideoHeadLimit) return PARSER_ErrorNone;
  if (!last) SARN_LOG(kLogError, "StartParsing MP2STREAM_INSUFFICIENT_MEMORY");

  const uint64_t offset = *std::exchange(m_videoHead.offset, std::nullopt);
  const auto error = collectParameterSets(bytes, hevc, m_codecConfig);
  if (!m_codecConfig.complete) return isTransient(error) ? error : PARSER_ErrorNone;
  parseParameterSets(*video, parameterSets());
  video->complete = true;
  if (!isProgramStream()) m_nStartOffset = offset;
  return PARSER_ErrorNone;
}

// The open has seen a DSI or two, so the units that follow are asked until their ends agree.
PARSER_ERRORTYPE MP2StreamParser::confirmVobEnd() {
  constexpr int kMostUnits = 3;
  std::optional<Vobu> vobu = m_program.currentVobu;
  for (int unit = 0; unit < kMostUnits && m_program.vobEndPts == 0 && vobu && vobu->nextDistance != 0; ++unit) {
    Result<Vobu> next = readVobu(vobu->packOffset + vobu->nextDistance);
    if (next.error() == PARSER_ErrorEndOfFile) break;
    SARN_TRY(next);
    noteVobEnd(next->vobEndPts);
    vobu = *next;
  }
  return PARSER_ErrorNone;
}

// The end of a download is not waited for: such a clip opens without its duration.
void MP2StreamParser::scanEndTimes() {
  Timeline::Clock& audio = m_timeline[TrackType::kAudio];
  Timeline::Clock& video = m_timeline[TrackType::kVideo];
  const auto lacksEnd = [&] { return (audio.firstPts && audio.lastMs == 0) || (video.firstPts && video.lastMs == 0); };
  if (m_eFileFormat == FILE_SOURCE_MP2TS_LIVE || m_program.vobEndPts != 0) return;
  if (!lacksEnd()) {
    // Another instance of the download found them, and may have had to guess: they are read again once all is there.
    m_program.endAwaited = m_clip.hasKnownSize() && m_clip.port() != nullptr;
    return;
  }
  m_program.endUnread = true;
  if (!m_clip.hasKnownSize()) return;

  uint64_t found = 0;
  for (uint64_t size = kEndScanSize; found == 0; size = saturatingMul(size, 2)) {
    const PARSER_ERRORTYPE end = collectEndTimes(saturatingSub(m_clip.size(), size));
    if (end != PARSER_ErrorEndOfFile) {
      m_program.endAwaited = end == PARSER_ErrorDataUnderRun;
      audio.lastMs = video.lastMs = 0;
      break;
    }
    found = std::max(audio.lastMs, video.lastMs);
    if (size >= m_clip.size()) break;
  }
  m_program.endUnread = found == 0;
  if (!lacksEnd() || (found == 0 && isProgramStream())) return;

  const auto [earlierBase, laterBase] = std::minmax(audio.baseMs, video.baseMs);
  const uint64_t last = found != 0 ? std::max(found, saturate<uint64_t>(earlierBase)) : saturate<uint64_t>(laterBase);
  SARN_LOG(kLogMedium, "Use same time as duration for all tracks, %llu", last);
  audio.lastMs = video.lastMs = m_timeline[TrackType::kImage].lastMs = last;
}

void MP2StreamParser::readEndTimesOnceArrived() {
  if (!m_program.endAwaited || !m_clip.availability().complete) return;
  m_program.endAwaited = false;
  for (const TrackType type : {TrackType::kAudio, TrackType::kVideo, TrackType::kImage}) m_timeline[type].lastMs = 0;
  scanEndTimes();
}

// A type ends with its last time stamp, or with the latest of those that follow the other type's last.
PARSER_ERRORTYPE MP2StreamParser::collectEndTimes(uint64_t start) {
  const bool interleaved = m_timeline[TrackType::kAudio].firstPts && m_timeline[TrackType::kVideo].firstPts;
  WalkPosition at = positionNear(start);
  for (TrackType previous = TrackType::kNone;;) {
    const auto next = nextTimedPes(at, m_clip.size(), nullptr);
    SARN_TRY(next);
    const TrackType type = next->track->type;
    uint64_t& last = m_timeline[type].lastMs;
    last = std::max(m_timeline.absoluteMs(type, *next->pes.pts), interleaved && type == previous ? last : 0);
    previous = type;
  }
}

}  // namespace sarn::mp2
