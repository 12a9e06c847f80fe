#include "log.h"
#include "mp2packets.h"
#include "nalunits.h"

namespace sarn::mp2 {
namespace {

constexpr uint32_t kMpeg1PackSize = 12;
constexpr uint32_t kMpeg2PackSize = 14;
constexpr std::string_view kPackStart("\0\0\1\xBA", 4);

// The item with which `bytes` begin, or one of size 0. Only a pack header can be trusted after a jump into the middle
// of the stream. Taken as a whole, an optional item went by way of the stack, and the walk waited for it at each item.
[[gnu::always_inline]] inline ProgramItem describeItem(ByteSpan bytes, const WalkPosition& at) {
  ByteReader in(bytes);
  const uint32_t code = in.be32();
  const auto id = static_cast<uint8_t>(code);
  if (code >> 8 != 1 || id < kPackHeader || (!at.synced && id != kPackHeader)) return {};
  if (id != kPackHeader) return {.offset = at.offset, .size = kPesPrefixSize + in.be16(), .id = id};
  const bool mpeg1 = in.u8() >> 4 == 2;
  const uint32_t size = mpeg1 ? kMpeg1PackSize : kMpeg2PackSize + (ByteReader(bytes, kMpeg2PackSize - 1).u8() & 7U);
  return {.offset = at.offset, .size = size, .id = id, .mpeg1Pack = mpeg1};
}

// One 0x47 may be anything; three in step are transport packets, which some recorders leave between the packs.
Result<bool> beginsTransportPacket(ClipReader& clip, const WalkPosition& at) {
  const size_t needed = at.inTransportRun ? kTransportPacketSize : 2 * kTransportPacketSize + 1;
  const ClipBytes ahead = clip.view(at.offset, needed);
  if (ahead.error() == PARSER_ErrorEndOfFile) return false;
  SARN_TRY(ahead);
  return at.inTransportRun ||
         (ahead.bytes[kTransportPacketSize] == kTransportSync && ahead.bytes.back() == kTransportSync);
}

// The distance to the next byte that may begin an item. A start code may straddle the end of `bytes`.
size_t distanceToCandidate(ByteSpan bytes, bool synced) {
  constexpr size_t kStretch = 256;
  const ByteSpan stretch = synced ? slice(bytes, 0, kStretch) : bytes;
  const size_t code = std::min(findStartCode(stretch, 1), stretch.size() - 2);
  return synced ? std::min(code, findByte(stretch.first(code), kTransportSync, 1)) : code;
}

uint64_t vobuDistance(uint32_t searchValue) {
  constexpr uint64_t kSectorSize = 2048;
  const bool valid = (searchValue & 0x80000000) != 0 && searchValue != 0xBFFFFFFF;
  return valid ? (searchValue & 0x0EFFFFFF) * kSectorSize : 0;
}

// An MPEG-2 pack header with all its marker bits, and right behind it the start code of an item of the stream. An
// item that ends within `bytes` is followed by another start code.
bool isConfirmedPack(ByteSpan bytes) {
  constexpr uint64_t kClockMarkers = 0xC4'00'04'00'04'01;
  constexpr uint64_t kClockMarkersSet = 0x44'00'04'00'04'01;
  constexpr uint32_t kRateMarkers = 3;
  constexpr uint8_t kProgramEnd = 0xB9;
  ByteReader in(bytes);
  const uint32_t code = in.be32();
  const uint64_t clock = in.be(6);
  const uint32_t rate = in.be24();
  in.skip(in.u8() & 7U);
  const uint32_t next = in.be32();
  if (!in.ok() || code != (0x100U | kPackHeader) || (clock & kClockMarkers) != kClockMarkersSet ||
      (rate & kRateMarkers) != kRateMarkers || next >> 8 != 1 || (next & 0xFF) < kProgramEnd) {
    return false;
  }
  if ((next & 0xFF) <= kPackHeader) return true;
  const uint16_t length = in.be16();
  const size_t end = in.position() + length;
  return in.ok() && (end + 3 > bytes.size() || matchesAt(bytes, end, kPackStart.substr(0, 3)));
}

// Whether the items from `at` on, each a system header or a PES packet, lead to `pack` by their lengths. A pack holds
// a few, so a longer chain is not followed: one over bytes that repeat one short item would be followed from each.
bool leadsTo(ByteSpan bytes, size_t at, size_t pack) {
  constexpr int kMostItems = 8;
  for (int items = 0; at < pack; ++items) {
    if (items == kMostItems) return false;
    ByteReader in(bytes, at);
    const uint32_t code = in.be32();
    const uint16_t length = in.be16();
    if (!in.ok() || code >> 8 != 1 || (code & 0xFF) < kSystemHeader) return false;
    at = in.position() + length;
  }
  return at == pack;
}

// The next pack start code at or after `from`. Found by its last byte, which is rare, where its zeros are not: the
// search runs over the head of every clip that no signature takes, whose tags may be padded with zeros.
size_t findPackStart(ByteSpan bytes, size_t from) {
  constexpr size_t kPrefix = kPackStart.size() - 1;
  for (size_t id = findByte(bytes, kPackHeader, from + kPrefix); id != kNotFound;
       id = findByte(bytes, kPackHeader, id + 1)) {
    if (matchesAt(bytes, id - kPrefix, kPackStart)) return id - kPrefix;
  }
  return kNotFound;
}

}  // namespace

size_t findProgramStreamStart(ByteSpan bytes) {
  size_t pack = findPackStart(bytes, 0);
  while (pack != kNotFound && !isConfirmedPack(bytes.subspan(pack))) pack = findPackStart(bytes, pack + 1);
  if (pack == kNotFound) return kNotFound;
  for (size_t at = findStartCode(bytes); at < pack; at = findStartCode(bytes, at + 1)) {
    if (leadsTo(bytes, at, pack)) return at;
  }
  return pack;
}

Result<ProgramItem> findProgramItem(ClipReader& clip, WalkPosition& at, uint64_t limit) {
  while (at.offset < limit) {
    const ClipBytes window = clip.viewAtLeast(at.offset, kMpeg2PackSize);
    if (!window && (window.error() != PARSER_ErrorEndOfFile || window.bytes.size() < kPesPrefixSize)) {
      return window.error();
    }
    if (const ProgramItem item = describeItem(window.bytes, at); item.size != 0) {
      at.synced = true;
      return item;
    }
    const size_t distance = distanceToCandidate(window.bytes, at.synced);
    if (at.synced && window.bytes[0] == kTransportSync) {
      const Result<bool> transport = beginsTransportPacket(clip, at);
      SARN_TRY(transport);
      if (*transport) return ProgramItem{at.offset, kTransportPacketSize, kEmbeddedTransportPacket};
    }
    at.offset += distance;
    at.inTransportRun = false;
  }
  return PARSER_ErrorEndOfFile;
}

ItemsPassed passOverOtherStreams(ByteSpan window, WalkPosition& at, uint32_t id) {
  ItemsPassed passed;
  if (!at.synced) return passed;
  size_t index = 0;
  // As many bytes as findProgramItem() looks at, so that the two describe every item alike.
  while (index <= window.size() && window.size() - index >= kMpeg2PackSize) {
    const ProgramItem item = describeItem(window.subspan(index), {.offset = at.offset + index});
    if (item.size == 0) break;
    if (item.id == id || item.id == kPrivateStream2) {
      // Field by field, as the caller reads it: a copy of the whole item, just after its fields were stored, would
      // stall the processor.
      passed.next.offset = item.offset;
      passed.next.size = item.size;
      passed.next.id = item.id;
      passed.next.mpeg1Pack = item.mpeg1Pack;
      break;
    }
    if (item.id == kPackHeader) passed.lastPack = item.offset;
    index += item.size;
  }
  if (index != 0) at = {.offset = at.offset + index};
  return passed;
}

std::optional<SystemHeader> parseSystemTargetHeader(ByteSpan item) {
  constexpr uint32_t kRateUnit = 50;
  ByteReader in(item, kPesPrefixSize);
  const SystemHeader header{
      .bytesPerSecond = (in.be24() >> 1 & 0x3FFFFF) * kRateUnit,
      .audioBound = static_cast<uint32_t>(in.u8() >> 2),
      .videoBound = in.u8() & 0x1FU,
  };
  if (!in.ok()) return std::nullopt;
  SARN_LOG(kLogMedium, "parseSystemTargetHeader video_bound %d audio_bound %d", header.videoBound, header.audioBound);
  SARN_LOG(kLogMedium, "parseSystemTargetHeader #Total Streams %u", header.audioBound + header.videoBound);
  return header;
}

bool Vobu::parseNavigationPacket(ByteSpan item) {
  constexpr uint8_t kPci = 0;
  constexpr uint8_t kDsi = 1;
  ByteReader in(item, kPesPrefixSize);
  const uint8_t substream = in.u8();
  const auto field = [body = in.rest()](size_t position) { return ByteReader(body, position).be32(); };
  if (substream == kPci) {
    SARN_LOG(kLogLow, "parsePESPacket encountered PCI packet");
    startPts = field(12);
    endPts = field(16);
    SARN_LOG(kLogLow, "parsePCIPacket current VOBU:start PTS %u end PTS %u", startPts, endPts);
  } else if (substream == kDsi) {
    SARN_LOG(kLogLow, "parsePESPacket encountered DSI packet");
    vobStartPts = field(44);
    vobEndPts = field(48);
    nextDistance = vobuDistance(field(234));
    previousDistance = vobuDistance(field(398));
  } else {
    SARN_LOG(kLogLow, "parsePESPacket encountered non PCI/DSI packet");
  }
  // A muxer that leaves navigation to an authoring tool writes zeros.
  return substream == kDsi && (endPts != 0 || vobEndPts != 0);
}

}  // namespace sarn::mp2
