// The packets of transport and program streams (ISO/IEC 13818-1), and the walks over them.
#pragma once

#include "clipreader.h"
#include "mp2streaminfo.h"

namespace sarn::mp2 {

constexpr uint32_t kTransportPacketSize = 188;
constexpr uint32_t kM2tsPacketSize = 192;
constexpr uint8_t kTransportSync = 0x47;
constexpr uint16_t kPidMask = 0x1FFF;

/// Where a walk stands. After any error it can go on from there.
struct WalkPosition {
  uint64_t offset = 0;
  bool synced = true;           // false: `offset` is a guess, and the next packet or pack has to be searched for
  bool inTransportRun = false;  // of a program stream: a transport packet ends here
  uint64_t skipped = 0;         // the bytes passed over after a loss of sync
};

// Transport streams

/// The first four bytes of a packet, by which most packets are judged.
class TransportHeader {
 public:
  static constexpr size_t kSize = 4;

  explicit TransportHeader(ByteSpan packet) : m_word(ByteReader(packet).be32()) {}

  bool hasSync() const { return m_word >> 24 == kTransportSync; }
  bool unitStart() const { return (m_word & 0x400000) != 0; }
  uint16_t pid() const { return m_word >> 8 & kPidMask; }
  bool scrambled() const { return (m_word & 0x80) != 0; }
  bool hasAdaptation() const { return (m_word & 0x20) != 0; }
  bool hasPayload() const { return (m_word & 0x10) != 0; }
  uint8_t counter() const { return m_word & 15; }
  /// Whether the packet comes right after the one with that counter, and holds nothing but more of its unit.
  bool plainlyFollows(uint32_t previous) const { return (m_word & 0x4000FF) == (0x10 | ((previous + 1) & 15)); }

 private:
  uint32_t m_word;
};

struct TransportPacket {
  uint64_t offset = 0;
  ByteSpan payload;
  std::optional<uint64_t> pcrUs;
  uint16_t pid = 0;
  uint8_t counter = 0;
  bool unitStart = false;
  bool hasPayload = false;  // and so counts for continuity, readable or not
  bool unreadable = false;  // scrambled, or with an adaptation field that is longer than the packet
  bool discontinuity = false;
  bool randomAccess = false;
};

/// `bytes` is a whole packet.
TransportPacket parseTransportStreamPacket(ByteSpan bytes, uint64_t offset);

/// The packets of a clip, 188 or 192 bytes apart. Offsets are those of sync bytes.
class PacketGrid {
 public:
  explicit PacketGrid(ClipReader& clip) : m_clip(clip) {}

  void useM2ts() {
    m_stride = kM2tsPacketSize;
    m_firstSync = kM2tsPacketSize - kTransportPacketSize;
  }
  /// For a clip that begins inside a packet.
  void beginAt(uint64_t firstSync) { m_firstSync = firstSync; }
  uint32_t stride() const { return m_stride; }
  /// The offset of the first packet's sync byte.
  uint64_t firstPacket() const { return m_firstSync; }
  uint64_t packetAtOrBefore(uint64_t offset) const {
    return offset > m_firstSync ? roundDown(offset - m_firstSync, m_stride) + m_firstSync : m_firstSync;
  }

  /// Moves `at` to the next packet before `limit` for which `wanted(header)` holds, and not past it.
  /// PARSER_ErrorEndOfFile when there is none. The payload stays valid until the next read of the clip.
  template <class Filter>
  Result<TransportPacket> find(WalkPosition& at, uint64_t limit, Filter wanted) {
    while (at.offset < limit) {
      const ClipBytes window = at.synced ? m_clip.viewAtLeast(at.offset, kTransportPacketSize) : resync(at, limit);
      if (!window) {
        SARN_TRY(skipDroppedData(at, window.error()));
        continue;
      }
      const ByteSpan packet = passOver(window.bytes, at, limit,
                                       [&](TransportHeader header, ByteSpan, uint64_t) { return !wanted(header); });
      if (packet.empty()) continue;
      at.synced = TransportHeader(packet).hasSync();
      if (at.synced) return parseTransportStreamPacket(packet, at.offset);
    }
    return PARSER_ErrorEndOfFile;
  }

  /// Moves `at` through `window`, which begins there, while packets are in sync and `passes(header, bytes, offset)`.
  /// Gives the packet that stopped it, or nothing at the limit and at the window's end.
  template <class Visit>
  ByteSpan passOver(ByteSpan window, WalkPosition& at, uint64_t limit, Visit passes) const {
    const uint64_t start = at.offset;
    const size_t stride = m_stride;
    const size_t end = std::min(saturatingSub(window.size(), kTransportPacketSize - 1), saturatingSub(limit, start));
    size_t index = 0;
    for (; index < end; index += stride) {
      const ByteSpan packet = window.subspan(index, kTransportPacketSize);
      const TransportHeader header(packet);
      if (!header.hasSync() || !passes(header, packet, start + index)) break;
    }
    at.offset = start + index;
    return index < end ? window.subspan(index, kTransportPacketSize) : ByteSpan();
  }

 private:
  ClipBytes resync(WalkPosition& at, uint64_t limit);
  PARSER_ERRORTYPE skipDroppedData(WalkPosition& at, PARSER_ERRORTYPE error);

  ClipReader& m_clip;
  uint32_t m_stride = kTransportPacketSize;
  uint64_t m_firstSync = 0;
};

// PES packets

enum StreamId : uint8_t {
  kEmbeddedTransportPacket = kTransportSync,
  kPackHeader = 0xBA,
  kSystemHeader = 0xBB,
  kProgramStreamMap = 0xBC,
  kPrivateStream1 = 0xBD,
  kPrivateStream2 = 0xBF,
};

constexpr bool isAudioStreamId(uint32_t id) { return id >= 0xC0 && id <= 0xDF; }
constexpr bool isVideoStreamId(uint32_t id) { return id >= 0xE0 && id <= 0xEF; }

/// The start code and the length field.
constexpr uint32_t kPesPrefixSize = 6;

struct PesPacket {
  std::optional<uint64_t> pts;  // 33 bits at 90 kHz
  std::optional<HdcpCounters> counters;
  bool extended = false;
  uint32_t announcedSize = 0;  // of the payload; 0 when the header leaves it open
  ByteSpan payload;            // as much of it as the given bytes hold
};

/// Nothing for a header that is cut off, or for a stream_id that carries no elementary stream. Only a program stream
/// may use the syntax of MPEG-1.
std::optional<PesPacket> parsePESPacket(ByteSpan bytes, bool programStream);

/// The audio in private stream 1 of a DVD.
struct DvdAudio {
  uint8_t substream = 0;
  Codec codec = Codec::kNone;
  ByteSpan data;        // without the substream's header
  ByteSpan firstFrame;  // from where the header's pointer leads
};

/// Nothing for subpictures and the like.
std::optional<DvdAudio> parseDvdAudio(ByteSpan payload);

/// A program stream's packet as `track` delivers it. Nothing for a packet of another substream.
std::optional<PesPacket> parseTrackPacket(const StreamInfo& track, ByteSpan item);

// Program streams

/// A pack header, a system header or a PES packet, as its first bytes describe it.
struct ProgramItem {
  uint64_t offset = 0;
  uint32_t size = 0;  // may pass the end of a clip that is cut short
  uint8_t id = 0;     // a StreamId
  bool mpeg1Pack = false;

  WalkPosition behind() const { return {.offset = offset + size, .inTransportRun = id == kEmbeddedTransportPacket}; }
};

/// Moves `at` to the next item that begins before `limit`, and not past it. PARSER_ErrorEndOfFile when there is none.
Result<ProgramItem> findProgramItem(ClipReader& clip, WalkPosition& at, uint64_t limit = kUnknownSize);

/// Where passOverOtherStreams() stopped.
struct ItemsPassed {
  ProgramItem next;                  // the item there, as findProgramItem() gives it, or one of size 0
  std::optional<uint64_t> lastPack;  // the offset of the last pack header passed over
};

/// Moves `at`, where the stream is in sync, over the items with which `window` begins, as findProgramItem() would one
/// by one, up to the first of stream `id` or of navigation, or the first byte that begins no item.
ItemsPassed passOverOtherStreams(ByteSpan window, WalkPosition& at, uint32_t id);

/// A program stream that was cut inside a pack begins at a later one, which lies within these bytes.
constexpr uint64_t kFirstPackSearchSize = uint64_t{64} << 10;

/// Where a program stream that may have been cut inside a pack begins: at the first MPEG-2 pack header in `bytes`
/// that the item behind it confirms, or at the first item before it that leads to it by the lengths of the items.
/// kNotFound when `bytes` hold no such pack.
size_t findProgramStreamStart(ByteSpan bytes);

struct SystemHeader {
  uint32_t bytesPerSecond = 0;  // at most
  uint32_t audioBound = 0;
  uint32_t videoBound = 0;
};

std::optional<SystemHeader> parseSystemTargetHeader(ByteSpan item);

/// What the navigation pack of a DVD says about its video object unit. Times are at 90 kHz.
struct Vobu {
  uint64_t packOffset = 0;
  uint32_t startPts = 0;  // these two from the PCI packet
  uint32_t endPts = 0;
  uint32_t vobStartPts = 0;  // the rest from the DSI packet
  uint32_t vobEndPts = 0;
  uint64_t nextDistance = 0;  // in bytes; 0 without a link
  uint64_t previousDistance = 0;

  /// Takes in a packet of private stream 2, and tells whether it was the DSI that completes the record.
  bool parseNavigationPacket(ByteSpan item);
};

}  // namespace sarn::mp2
