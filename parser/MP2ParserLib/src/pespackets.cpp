/*
 * Splits PES packets into time stamps, optional header data and payload, for MPEG-1 and MPEG-2
 * headers alike. The helpers advance one shared reader in the order of the fields, and a header
 * that ran past the bytes is rejected by a single check at the end. For DVD audio a second step
 * reads the substream header at the front of the payload and filters by substream.
 */
#include "log.h"
#include "mp2packets.h"

namespace sarn::mp2 {
namespace {

constexpr uint8_t kPadding = 0xBE;
constexpr uint8_t kStuffingByte = 0xFF;
constexpr size_t kTimeStampSize = 5;

// ISO/IEC 13818-1, table 2-21: these have no header behind their length.
constexpr bool carriesElementaryStream(uint8_t id) {
  constexpr uint8_t kBareIds[] = {kPadding, kPrivateStream2, 0xF0, 0xF1, 0xF2, 0xF8, 0xFF};
  if (isAudioStreamId(id) || isVideoStreamId(id)) return true;
  return id > kProgramStreamMap && std::find(std::begin(kBareIds), std::end(kBareIds), id) == std::end(kBareIds);
}

// Reads through a copy, so that `in` stays where it is.
uint8_t peekByte(const ByteReader& in) { return ByteReader(in.rest()).u8(); }

uint64_t readTimeStamp(ByteReader& in) {
  // Marker bits split the 33 bits into groups of 3, 15 and 15: the bytes 21 00 05 BF 21 give 2 <<
  // 15 | 0x5F90, which is 90000.
  const uint64_t marked = in.be(kTimeStampSize);
  return (marked >> 33 & 7) << 30 | (marked >> 17 & 0x7FFF) << 15 | (marked >> 1 & 0x7FFF);
}

double millisecondsOf(uint64_t timeStamp) { return static_cast<double>(timeStamp) / kTicksPerMs; }

void parseMpeg1Header(ByteReader& in, PesPacket& packet) {
  while (peekByte(in) == kStuffingByte) in.skip(1);
  if (peekByte(in) >> 6 == 1) in.skip(2);
  const uint8_t marker = peekByte(in);
  // Both 0010 (PTS alone) and 0011 (PTS and DTS) pass this test; the next line steps over the DTS
  // of the latter.
  if (marker >> 5 == 1) packet.pts = readTimeStamp(in);
  if (marker >> 4 == 3) in.skip(kTimeStampSize);
  if (marker == 0x0F) in.skip(1);
}

void parseExtension(ByteReader& in, PesPacket& packet) {
  const uint8_t flags = in.u8();
  if ((flags & 0x80) != 0) copyBytes(in.bytes(sizeof(HdcpCounters)), packet.counters.emplace());
  if ((flags & 0x40) != 0) in.skip(in.u8());
  if ((flags & 0x20) != 0) in.skip(2);
  if ((flags & 0x10) != 0) in.skip(2);
  // The top bit of this length byte is a marker.
  if ((flags & 0x01) != 0) in.skip(in.u8() & 0x7F);
}

// The ESCR, ES_rate, trick mode, copy information and CRC.
void skipUnusedFields(ByteReader& in, uint8_t flags) {
  // The order is that of the fields in the header, since each skip starts where the last one
  // ended.
  constexpr std::pair<uint8_t, uint8_t> kSizeByFlag[] = {{0x20, 6}, {0x10, 3}, {0x08, 1}, {0x04, 1}, {0x02, 2}};
  for (const auto& [flag, size] : kSizeByFlag) {
    if ((flags & flag) != 0) in.skip(size);
  }
}

void parseMpeg2Header(ByteReader& in, PesPacket& packet, bool programStream) {
  in.skip(1);
  const uint8_t flags = in.u8();
  const size_t declared = in.u8();
  const size_t end = in.position() + declared;
  if ((flags & 0x80) != 0) {
    packet.pts = readTimeStamp(in);
    // Reading the DTS also moves past it, which the optional fields behind it depend on.
    const uint64_t dts = (flags & 0x40) != 0 ? readTimeStamp(in) : 0;
    SARN_LOG(kLogLow, "parseElementaryStream PTS %f DTS %f", millisecondsOf(*packet.pts), millisecondsOf(dts));
  }
  if ((flags & 0x3E) != 0) skipUnusedFields(in, flags);
  packet.extended = (flags & 0x01) != 0;
  if (packet.extended) parseExtension(in, packet);
  const uint64_t stuffing = saturatingSub(end, in.position());
  // A header declared longer than the bytes at hand fails a program stream packet, but not one
  // from a transport stream.
  if (programStream || stuffing <= in.remaining()) in.skip(stuffing);
}

}  // namespace

// Every way out returns `found` itself, so that the packet is built where the caller wants it: a copy of a packet
// just written would wait for its stores at every PES packet.
std::optional<PesPacket> parsePESPacket(ByteSpan bytes, bool programStream) {
  std::optional<PesPacket> found;
  ByteReader in(bytes);
  if (in.be24() != 1 || !carriesElementaryStream(in.u8())) return found;
  const uint32_t size = kPesPrefixSize + in.be16();
  PesPacket& packet = found.emplace();
  // No MPEG-1 header begins with the bits 10.
  if (programStream && peekByte(in) >> 6 != 2) {
    parseMpeg1Header(in, packet);
  } else {
    parseMpeg2Header(in, packet, programStream);
  }
  if (!in.ok()) {
    found.reset();
    return found;
  }
  // A length field of 100 with 14 bytes read leaves 92; a length of 0, which sets no bound, leaves
  // 0.
  packet.announcedSize = static_cast<uint32_t>(saturatingSub(size, in.position()));
  // The payload is a view into `bytes`, which must outlive the packet.
  packet.payload = in.rest();
  return found;
}

std::optional<DvdAudio> parseDvdAudio(ByteSpan payload) {
  ByteReader in(payload);
  DvdAudio audio{.substream = in.u8()};
  // The low three bits number the track, so 0x80 to 0x87 are all AC-3.
  switch (audio.substream & 0xF8) {
    case 0x80: audio.codec = Codec::kAc3; break;
    case 0x88: audio.codec = Codec::kDts; break;
    case 0xA0: audio.codec = Codec::kLpcm; break;
    default: return std::nullopt;
  }
  in.skip(1);
  // The pointer counts from its own last byte.
  const size_t pointer = in.be16();
  // A pointer of 1 gives offset 4, the first byte behind the pointer.
  audio.firstFrame = slice(payload, pointer + 3);
  if (audio.codec == Codec::kLpcm) in.skip(3);
  audio.data = in.rest();
  return in.ok() ? std::optional(audio) : std::nullopt;
}

std::optional<PesPacket> parseTrackPacket(const StreamInfo& track, ByteSpan item) {
  auto pes = parsePESPacket(item, true);
  if (!pes || track.id != kPrivateStream1 || track.type != TrackType::kAudio) return pes;
  const auto audio = parseDvdAudio(pes->payload);
  // A track with substream 0 takes any audio substream that parses.
  if (audio && (track.substream == 0 || audio->substream == track.substream)) {
    pes->payload = audio->data;
  } else {
    pes.reset();
  }
  return pes;
}

}  // namespace sarn::mp2
