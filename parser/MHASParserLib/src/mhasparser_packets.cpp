// The step from one packet to the next, which scans and reads share.
#include <algorithm>

#include "datastream.h"
#include "log.h"
#include "mhasparser.h"

namespace sarn {
namespace {

constexpr uint32_t kLongestConfig = 8192;
// Both lists are searched for each packet, so they must not grow with the clip.
constexpr size_t kMostStreams = 256;
constexpr size_t kMostConfigs = 1024;

// The packet may run past the clip's end.
Result<MHASPacket> readPacketHeader(ClipReader& clip, uint64_t offset) {
  const ClipBytes bytes = clip.view(offset, MHASPacket::kMaxHeaderSize);
  const auto packet = MHASPacket::parse(bytes.bytes);
  if (!packet) {
    if (bytes.bytes.size() > 1) SARN_LOG(kLogError, "[MHASParser]readPacketHeader error reading packet header");
    return bytes ? PARSER_ErrorEndOfFile : bytes.error();
  }
  return *packet;
}

// The place of a configuration packet among those of its stream, where a new one is added.
Result<size_t> storeConfig(MHAStream& stream, ByteSpan packet, uint32_t headerSize) {
  for (size_t index = 0; index < stream.configs.size(); ++index) {
    if (textOf(stream.configs[index].packet) == textOf(packet)) return index;
  }
  const auto fields = MHAConfig::parse(slice(packet, headerSize));
  if (!fields) return PARSER_ErrorFileCorrupt;
  if (stream.configs.size() == kMostConfigs) return PARSER_ErrorMemAllocFail;
  auto copy = TrackedBytes::copyOf(packet);
  if (!copy || !stream.configs.append({*fields, std::move(copy)})) return PARSER_ErrorMemAllocFail;
  return stream.configs.size() - 1;
}

}  // namespace

MHAStream* MHASParser::findStream(uint32_t label) {
  MHAStream* found = std::ranges::find(m_streams, label, &MHAStream::label);
  return found != m_streams.end() ? found : nullptr;
}

PARSER_ERRORTYPE MHASParser::feedNextPacket(AccessUnit* unit) {
  const Result<MHASPacket> packet = readPacketHeader(m_clip, m_position.offset);
  SARN_TRY(packet);
  // A packet that runs past the end is the end, as an appended tag seems to be, unless a CRC covers it: then damage
  // reached its length.
  const bool fits = m_clip.contains(m_position.offset, packet->totalSize());
  if (!fits && !m_position.crc.pending()) return PARSER_ErrorEndOfFile;
  // The checks go on only once the packet is handled: one that fails is met again.
  mhas_crc_info crc = m_position.crc;
  const Result<bool> intact = fits ? handleMpegh3daCrc(*packet, crc) : false;
  SARN_TRY(intact);
  if (!*intact) {
    SARN_TRY(passOverDamage(*packet));
    m_position.crc = {};
    return PARSER_ErrorNone;
  }
  if (m_state == MHAS_STATE_CONFIG && packet->type != PACTYP_AUDIOSCENEINFO) m_state = MHAS_STATE_READY;
  SARN_TRY(dispatch(*packet, unit));
  m_position.offset += packet->totalSize();
  m_position.crc = crc;
  return PARSER_ErrorNone;
}

Result<bool> MHASParser::handleMpegh3daCrc(const MHASPacket& packet, mhas_crc_info& crc) {
  const bool announces = packet.type == PACTYP_CRC16 || packet.type == PACTYP_CRC32 ||
                         packet.type == PACTYP_GLOBAL_CRC16 || packet.type == PACTYP_GLOBAL_CRC32;
  if (!announces && !crc.pending()) return true;
  const ClipBytes payload = m_clip.view(m_position.offset + packet.headerSize, packet.length);
  SARN_TRY(payload);
  if (!crc.check(payload.bytes)) {
    SARN_LOG(kLogError, "[MHASParser] crc check failed @offset %llu", m_position.offset);
    return false;
  }
  crc.arm(packet.type, payload.bytes);
  return true;
}

// A packet that a CRC finds damaged is dropped, a frame with the time that it would have taken, as a decoder conceals
// it. Reading goes on behind it, or where the damage reached its length, at the next synchronisation packet.
PARSER_ERRORTYPE MHASParser::passOverDamage(const MHASPacket& packet) {
  const uint64_t start = m_position.offset;
  uint64_t next = start + packet.totalSize();
  if (!canGoOnAt(next)) {
    const Result<uint64_t> sync = findPattern(m_clip, kMHASSyncPacket, start + 1, m_clip.size());
    SARN_TRY(sync);
    next = *sync;
  }
  const MHAStream* stream = packet.type == PACTYP_MPEGH3DAFRAME ? findStream(packet.label) : nullptr;
  if (stream != nullptr) {
    m_position.nextTimeUs = saturatingAdd(m_position.nextTimeUs, stream->current().fields.frameDurationUs);
  }
  m_position.offset = next;
  ++m_corruptStretches;
  SARN_LOG(kLogError, "[MHASParser] corrupt stretch %u: %llu bytes from offset %llu passed over", m_corruptStretches,
           next - start, start);
  return PARSER_ErrorNone;
}

// Whether a packet that the stream goes on with begins there: a synchronisation packet, a CRC, or a configuration or
// frame of a known label.
bool MHASParser::canGoOnAt(uint64_t offset) {
  constexpr uint32_t kCrc16Size = 2;
  constexpr uint32_t kCrc32Size = 4;
  if (offset == m_clip.size()) return true;
  const Result<MHASPacket> packet = readPacketHeader(m_clip, offset);
  if (!packet || !m_clip.contains(offset, packet->totalSize())) return false;
  switch (packet->type) {
    case PACTYP_SYNC: return textOf(m_clip.view(offset, kMHASSyncPacket.size()).bytes) == textOf(kMHASSyncPacket);
    case PACTYP_CRC16: return packet->length == kCrc16Size;
    case PACTYP_CRC32: return packet->length == kCrc32Size;
    case PACTYP_MPEGH3DACFG:
    case PACTYP_MPEGH3DAFRAME: return findStream(packet->label) != nullptr;
    default: return false;
  }
}

PARSER_ERRORTYPE MHASParser::dispatch(const MHASPacket& packet, AccessUnit* unit) {
  const bool ready = m_state == MHAS_STATE_READY;
  switch (packet.type) {
    case PACTYP_MPEGH3DACFG:
      if (packet.length > kLongestConfig || (!ready && m_state != MHAS_STATE_SYNCED)) return PARSER_ErrorFileCorrupt;
      SARN_TRY(handleMpegh3daConfig(packet));
      m_state = MHAS_STATE_CONFIG;
      return PARSER_ErrorNone;
    case PACTYP_AUDIOSCENEINFO:
      if (m_state != MHAS_STATE_CONFIG) return PARSER_ErrorFileCorrupt;
      SARN_TRY(handleSceneInfo(packet));
      m_state = MHAS_STATE_READY;
      return PARSER_ErrorNone;
    case PACTYP_MPEGH3DAFRAME: return ready ? handleFrame(packet, unit) : PARSER_ErrorFileCorrupt;
    case PACTYP_SYNC:
    case PACTYP_SYNCGAP:
      if (m_state == MHAS_STATE_WAIT_SYNC) m_state = MHAS_STATE_SYNCED;
      return PARSER_ErrorNone;
    case PACTYP_DESCRIPTOR:
    case PACTYP_USERINTERACTION:
    case PACTYP_LOUDNESS_DRC:
    case PACTYP_BUFFERINFO:
    case PACTYP_AUDIOTRUNCATION:
    case PACTYP_GENDATA: return ready ? PARSER_ErrorNone : PARSER_ErrorFileCorrupt;
    default: return PARSER_ErrorNone;
  }
}

// A configuration reaches the decoder in front of the next frame of its label, by completeUnit.
PARSER_ERRORTYPE MHASParser::handleMpegh3daConfig(const MHASPacket& packet) {
  const ClipBytes bytes = m_clip.view(m_position.offset, packet.totalSize());
  SARN_TRY(bytes);
  MHAStream* known = findStream(packet.label);
  MHAStream added{.label = packet.label};
  MHAStream& stream = known != nullptr ? *known : added;
  const Result<size_t> index = storeConfig(stream, bytes.bytes, packet.headerSize);
  if (!index && known == nullptr) SARN_LOG(kLogError, "[MHASParser]handleMpegh3daConfig failed to add config");
  SARN_TRY(index);
  if (known != nullptr && *index == stream.currentConfig) return PARSER_ErrorNone;

  // All that can fail comes before the change: met again, the packet would otherwise pass for a repetition.
  if (known == nullptr && (m_streams.size() == kMostStreams || !m_streams.MakeRoomFor(m_streams.size() + 1))) {
    return PARSER_ErrorMemAllocFail;
  }
  const bool recorded = !stream.changes.empty() && stream.changes.back().offset >= m_position.offset;
  if (!recorded && !stream.changes.append({m_position.offset, *index})) return PARSER_ErrorMemAllocFail;
  stream.currentConfig = *index;
  return known != nullptr || m_streams.append(std::move(added)) ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

PARSER_ERRORTYPE MHASParser::handleSceneInfo(const MHASPacket& packet) {
  MHAStream* stream = findStream(packet.label);
  if (stream == nullptr) return PARSER_ErrorNone;
  const ClipBytes bytes = m_clip.view(m_position.offset, packet.totalSize());
  SARN_TRY(bytes);
  TrackedBytes& kept = stream->current().sceneInfo;
  if (kept.empty()) kept = TrackedBytes::copyOf(bytes.bytes);
  return kept ? PARSER_ErrorNone : PARSER_ErrorMemAllocFail;
}

PARSER_ERRORTYPE MHASParser::handleFrame(const MHASPacket& packet, AccessUnit* unit) {
  const MHAStream* stream = findStream(packet.label);
  // No decoder can play it, and the stream goes on.
  if (stream == nullptr) {
    SARN_LOG(kLogError, "[MHASParser] frame of label %u without a configuration passed over", packet.label);
    return PARSER_ErrorNone;
  }
  const ClipBytes first = m_clip.view(m_position.offset + packet.headerSize, std::min(packet.length, 1U));
  SARN_TRY(first);
  const mhas_sample_info frame{.sync = isIndependentFrame(first.bytes),
                               .duration = stream->current().fields.frameDurationUs,
                               .time = m_position.nextTimeUs};
  if (frame.sync && !addSeekPoint({frame.time, m_position.offset})) return PARSER_ErrorMemAllocFail;
  if (unit != nullptr) {
    SARN_TRY(completeUnit(packet, *stream, *unit));
    unit->frame = frame;
  }
  m_position.currentTimeUs = frame.time;
  m_position.nextTimeUs = saturatingAdd(frame.time, frame.duration);
  return PARSER_ErrorNone;
}

// The decoder is given the configuration and scene information of the frame's label whenever they differ from those
// that went out last: after the open, after a seek, where the label changes and where its configuration does.
PARSER_ERRORTYPE MHASParser::completeUnit(const MHASPacket& frame, const MHAStream& stream, AccessUnit& unit) {
  const MHAStream::Config& config = stream.current();
  const bool due = !m_sent || m_sent->label != stream.label || m_sent->config != stream.currentConfig;
  const size_t frontSize = due ? config.packet.size() + config.sceneInfo.size() : 0;
  unit.size = saturate<uint32_t>(frontSize + frame.totalSize());
  if (unit.size > unit.out.size()) {
    SARN_LOG(kLogError, "[MHASParser]readPacketHeader failed to allocate buffer for packet payload");
    return PARSER_ErrorInsufficientBufSize;
  }
  SARN_TRY(m_clip.read(m_position.offset, slice(unit.out, frontSize, frame.totalSize())));
  if (due) {
    ByteWriter front(unit.out.first(frontSize));
    front.bytes(config.packet.span());
    front.bytes(config.sceneInfo.span());
  }
  m_sent = {stream.label, stream.currentConfig};
  return PARSER_ErrorNone;
}

bool MHASParser::addSeekPoint(const SeekPoint& point) {
  if (!m_seekPoints.empty() && point.time <= m_seekPoints.back().time) return true;
  SARN_LOG(kLogLow, "[MHASParser] addSeekPoint entry [%u] offset [%llu] time [%llu]",
           saturate<uint32_t>(m_seekPoints.size()), point.offset, point.time);
  return m_seekPoints.append(point);
}

}  // namespace sarn
