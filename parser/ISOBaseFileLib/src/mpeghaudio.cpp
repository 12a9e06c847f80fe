/*
 * Keeps the MPEG-H configurations and audio scenes of the tracks by time and writes them out as
 * MHAS packets. parse takes configurations from a sample entry, and parseCSD takes both from the
 * packets inside a sample; they go into TimedPayloads, which answers what is in force at a time.
 * The packet getters and writeSamplePrefix read from there. A stream is known once parse has kept
 * its entry, so that has to come first; until then parseCSD ignores its samples and the writers
 * write nothing.
 */
#include "mpeghaudio.h"

#include <algorithm>

#include "answers.h"
#include "log.h"
#include "mhas.h"

namespace sarn {
namespace {

constexpr size_t kAudioSampleEntrySize = 28;

/// The label of a 'maeM' box, if the groups behind it are sound.
std::optional<uint8_t> parseMaeM(ByteSpan payload) {
  // A set top bit in the first byte announces groups; the other seven bits are the label. 0x05
  // alone gives 5. So does 85 01 00 02 03: one group, a byte that is only checked, and a group
  // byte whose lowest bit is clear, so that an id follows. A byte too few or too many gives
  // nothing.
  constexpr uint8_t kTopBit = 0x80;
  ByteReader in(payload);
  const auto sevenBits = [&in] {
    const uint8_t value = in.u8();
    if ((value & kTopBit) != 0) in.fail();
    return value;
  };
  const uint8_t first = in.u8();
  if ((first & kTopBit) != 0) {
    const uint8_t groupCount = sevenBits();
    sevenBits();
    for (uint8_t group = 0; group < groupCount; ++group) {
      const bool hasId = (in.u8() & 1) == 0;
      if (hasId) sevenBits();
    }
  }
  if (!in.ok() || !in.atEnd()) return std::nullopt;
  return first & ~kTopBit;
}

/// The boxes that may stand inside a sample entry. Nothing reads those that describe the audio scene, but one in the
/// wrong place, or once too often, makes the entry unusable.
class BoxRules {
 public:
  static constexpr int kInEntry = 1;
  static constexpr int kInSceneInfo = 2;

  // Unknown types pass. A type is marked as seen even when it is turned down. Level 0 in the table
  // fits neither place, so an entry nested in an entry is refused.
  bool admit(uint32_t type, int level) {
    const Rule* rule = std::ranges::find(kRules, type, &Rule::type);
    if (rule == std::end(kRules)) return true;
    const bool seen = std::exchange(m_seen[rule - kRules], true);
    return rule->level == level && !(rule->once && seen);
  }

  bool admitSceneInfo(ByteSpan payload) {
    auto children = BoxCursor::exact(payload);
    while (const auto child = children.next()) {
      if (!admit(child->type, kInSceneInfo)) return false;
    }
    return children.ok() && !payload.empty();
  }

 private:
  struct Rule {
    uint32_t type;
    int level;
    bool once;
  };

  static constexpr Rule kRules[] = {
      {fourCC("mha1"), 0, false},           {fourCC("mha2"), 0, false},           {fourCC("mhm1"), 0, false},
      {fourCC("mhm2"), 0, false},           {fourCC("mhaC"), kInEntry, false},    {fourCC("mhaD"), kInEntry, true},
      {fourCC("maeI"), kInEntry, false},    {fourCC("maeM"), kInEntry, false},    {fourCC("maeG"), kInSceneInfo, true},
      {fourCC("maeS"), kInSceneInfo, true}, {fourCC("maeP"), kInSceneInfo, true}, {fourCC("maeL"), kInSceneInfo, true},
  };

  // Lasts for one entry, so a box allowed once may not return in a second 'maeI' either.
  std::array<bool, std::size(kRules)> m_seen{};
};

void writePacket(const char* function, MHASPacketType type, uint8_t label, const TimedPayloads::Item* item,
                 ByteWriter& out) {
  if (item == nullptr) return;
  const size_t start = out.size();
  packHeader(out, type, label, saturate<uint32_t>(item->bytes.size()));
  out.bytes(item->bytes);
  SARN_LOG(kLogMedium, "[ISOBase MPEGH Parser]%s - size %u time %llu", function, saturate<uint32_t>(out.size() - start),
           item->time);
}

}  // namespace

// The items are sorted by time, so this is both the place for a new item and one more than the
// index of the item in force. With times 0, 100 and 200, a time of 100 gives 2.
size_t TimedPayloads::countUpTo(uint64_t time) const {
  return static_cast<size_t>(std::ranges::upper_bound(m_items, time, {}, &Item::time) - m_items.begin());
}

bool TimedPayloads::holds(uint64_t time) const { return !empty() && inForceAt(time)->time == time; }

const TimedPayloads::Item* TimedPayloads::inForceAt(uint64_t time) const {
  if (empty()) return nullptr;
  // Before the earliest item, the one stored first counts. After stores at 500 and then at 200, a
  // time of 100 looks up 500 and gets that item. As the first stored time is in the list, the
  // count is at least 1 and the index cannot fall below 0.
  return &m_items[countUpTo(time < m_items[0].time ? m_firstStoredTime : time) - 1];
}

bool TimedPayloads::store(uint64_t time, ByteSpan payload) {
  const size_t next = countUpTo(time);
  const bool replaces = holds(time);
  if (replaces && std::ranges::equal(m_items[next - 1].bytes, payload)) return true;

  // The copy is made before the list is touched, so a failed allocation leaves the old payload in
  // force.
  Item item{time, TrackedBytes::copyOf(payload)};
  if (!item.bytes) return false;
  if (empty()) m_firstStoredTime = time;
  if (!replaces) return m_items.insert(next, std::move(item));
  m_items[next - 1] = std::move(item);
  return true;
}

// One box that breaks a rule or cannot be parsed spoils the whole entry. With several 'maeM' boxes
// the last label counts.
PARSER_ERRORTYPE MPEGHAudio::MHAStream::parseChildren(ByteSpan bytes) {
  BoxRules rules;
  auto children = BoxCursor::exact(bytes);
  while (const auto child = children.next()) {
    if (!rules.admit(child->type, BoxRules::kInEntry)) return kDamagedBox;
    if (child->type == fourCC("maeI") && !rules.admitSceneInfo(child->payload)) return kDamagedBox;
    if (child->type == fourCC("mhaC")) SARN_TRY(parseMhaC(child->payload));
    if (child->type == fourCC("maeM")) {
      const auto streamLabel = parseMaeM(child->payload);
      if (!streamLabel) return kDamagedBox;
      label = *streamLabel;
    }
  }
  return children.ok() ? PARSER_ErrorNone : kDamagedBox;
}

PARSER_ERRORTYPE MPEGHAudio::MHAStream::parseMhaC(ByteSpan payload) {
  ByteReader in(payload);
  const uint8_t version = in.u8();
  const uint8_t profileLevel = in.u8();
  in.skip(1);
  const ByteSpan config = in.bytes(in.be16());
  // The configuration has to end exactly where the box does: a length of 10 behind the first five
  // bytes needs a payload of 15.
  if (!in.atEnd() || version != 1 || !MHAConfig::isProfileLevel(profileLevel)) return kDamagedBox;
  // Stored for time 0, where samplingFrequency and getTrackCSD look it up.
  return addConfig(config, 0);
}

PARSER_ERRORTYPE MPEGHAudio::MHAStream::addConfig(ByteSpan config, uint64_t time) {
  if (!MHAConfig::parse(config)) return kDamagedBox;
  const bool overwrites = configs.holds(time);
  if (!configs.store(time, config)) {
    SARN_LOG(kLogError, "[ISOBase MPEGH Parser]addConfig - buffer alloc failed %llu", config.size());
    return PARSER_ErrorMemAllocFail;
  }
  SARN_LOG(kLogMedium, "[ISOBase MPEGH Parser]addConfig - Config %s %llu", overwrites ? "overwrite" : "stored", time);
  return PARSER_ErrorNone;
}

PARSER_ERRORTYPE MPEGHAudio::MHAStream::addSceneInfo(ByteSpan sceneInfo, uint64_t time) {
  const bool overwrites = sceneInfos.holds(time);
  if (!sceneInfos.store(time, sceneInfo)) {
    SARN_LOG(kLogError, "[ISOBase MPEGH Parser]addSceneInfo - buffer alloc failed %llu", sceneInfo.size());
    SARN_LOG(kLogError, "[ISOBase MPEGH Parser]parseCSD - Error parsing scene info %llu", time);
    return PARSER_ErrorMemAllocFail;
  }
  SARN_LOG(kLogMedium, "[ISOBase MPEGH Parser]addSceneInfo - scene info %s %llu", overwrites ? "overwrite" : "stored",
           time);
  return PARSER_ErrorNone;
}

void MPEGHAudio::MHAStream::getConfigPacket(uint64_t time, ByteWriter& out) const {
  writePacket("getConfigPacket", PACTYP_MPEGH3DACFG, label, configs.inForceAt(time), out);
}

void MPEGHAudio::MHAStream::getSceneInfoPacket(uint64_t time, ByteWriter& out) const {
  writePacket("getSceneInfoPacket", PACTYP_AUDIOSCENEINFO, label, sceneInfos.inForceAt(time), out);
}

// Entries must come in file order: m_lastEntryOffset makes a repeated walk skip those already
// dealt with. A transient error or a failed append returns before it moves, so that the entry can
// be tried again.
PARSER_ERRORTYPE MPEGHAudio::parse(ClipReader& clip, const Atom& atom, uint32_t stream) {
  const bool isV2 = atom.type == fourCC("mha2") || atom.type == fourCC("mhm2");
  if (atom.payloadOffset <= m_lastEntryOffset || atom.payloadSize < kAudioSampleEntrySize) return PARSER_ErrorNone;
  // Once an 'mha2' or 'mhm2' entry has been seen, the other types are ignored, whatever their
  // stream.
  if (m_v2EntrySeen && !isV2) return PARSER_ErrorNone;

  MHAStream entry{.streamNumber = stream, .entryType = atom.type};
  const auto payload = clip.load(atom.payloadOffset, atom.payloadSize);
  const PARSER_ERRORTYPE outcome =
      payload ? entry.parseChildren(slice(payload->span(), kAudioSampleEntrySize)) : payload.error();
  if (isTransient(outcome)) return outcome;

  m_v2EntrySeen = m_v2EntrySeen || isV2;
  m_mhaEntrySeen = m_mhaEntrySeen || entry.hasBareFrames();
  // After any entry with bare frames, an entry needs a configuration of its own to be usable. Of
  // several usable entries for one stream the first stays.
  const bool usable = outcome == PARSER_ErrorNone && !(m_mhaEntrySeen && entry.configs.empty());
  if (usable && !hasStream(stream) && !m_streams.append(std::move(entry))) return PARSER_ErrorMemAllocFail;
  m_lastEntryOffset = atom.payloadOffset;
  return PARSER_ErrorNone;
}

size_t MPEGHAudio::indexOf(uint32_t stream) const {
  const MHAStream* entry = std::ranges::find(m_streams, stream, &MHAStream::streamNumber);
  return entry != m_streams.end() ? static_cast<size_t>(entry - m_streams.begin()) : kNotFound;
}

uint32_t MPEGHAudio::samplingFrequency(uint32_t stream) const {
  const size_t index = indexOf(stream);
  const TimedPayloads::Item* config = index != kNotFound ? m_streams[index].configs.inForceAt(0) : nullptr;
  return config != nullptr ? MHAConfig::parse(config->bytes).value_or(MHAConfig()).samplingFrequency : 0;
}

void MPEGHAudio::getTrackCSD(uint32_t stream, uint8_t* buf, uint32_t& size, FS_FORMAT_DATA_TYPE kind) const {
  const size_t index = indexOf(stream);
  const auto write = [&](MutableByteSpan bytes) {
    ByteWriter out(bytes);
    if (index != kNotFound && kind == FS_FORMAT_DATA_MPEGH_CONFIG) m_streams[index].getConfigPacket(0, out);
    if (index != kNotFound && kind == FS_FORMAT_DATA_MPEGH_SCENE_INFO) m_streams[index].getSceneInfoPacket(0, out);
    return out.size();
  };
  // The lambda first runs on an empty span, for the size alone.
  answerWith(write({}), buf, &size, write);
}

void MPEGHAudio::writeSamplePrefix(uint32_t stream, uint64_t time, uint32_t sampleSize, bool afterSeek,
                                   ByteWriter& out) const {
  const size_t index = indexOf(stream);
  if (index == kNotFound) return;
  const MHAStream& entry = m_streams[index];
  // A decoder that starts here has not had the earlier packets, so the configuration and scene in
  // force at this time go ahead of the frame.
  if (afterSeek) {
    entry.getConfigPacket(time, out);
    entry.getSceneInfoPacket(time, out);
  }
  // Comes last, as the sample's own bytes must follow their packet header at once.
  if (entry.hasBareFrames()) packHeader(out, PACTYP_MPEGH3DAFRAME, entry.label, sampleSize);
}

PARSER_ERRORTYPE MPEGHAudio::parseCSD(uint32_t stream, uint64_t time, ByteSpan sample) {
  const size_t index = indexOf(stream);
  if (index == kNotFound) {
    SARN_LOG(kLogMedium, "[ISOBase MPEGH Parser]parseCSD - MHAStream not present for stream %u ...Ignore", stream);
    return PARSER_ErrorNone;
  }
  MHAStream& entry = m_streams[index];
  if (entry.hasBareFrames()) {
    SARN_LOG(kLogLow, "[ISOBase MPEGH Parser]parseCSD - Packetizable stream, no need to parse config packet");
    return PARSER_ErrorNone;
  }

  for (ByteReader in(sample); !in.atEnd();) {
    const auto packet = MHASPacket::parse(in.rest());
    if (!packet) {
      SARN_LOG(kLogError, "[ISOBase MPEGH Parser]parseCSD error reading packet header");
      break;
    }
    in.skip(packet->headerSize);
    const ByteSpan payload = in.bytes(packet->length);
    if (!in.ok()) break;
    if (packet->type == PACTYP_AUDIOSCENEINFO) SARN_TRY(entry.addSceneInfo(payload, time));
    if (packet->type != PACTYP_MPEGH3DACFG) continue;
    if (const PARSER_ERRORTYPE error = entry.addConfig(payload, time); error != PARSER_ErrorNone) {
      SARN_LOG(kLogError, "[ISOBase MPEGH Parser]parseCSD - Error parsing config %llu", time);
      // A damaged configuration ends the scan without an error; a transient failure is passed on
      // so that the sample can be parsed again.
      return isTransient(error) ? error : PARSER_ErrorNone;
    }
  }
  return PARSER_ErrorNone;
}

}  // namespace sarn
