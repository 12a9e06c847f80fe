// Transport and program streams built by hand.
#pragma once

#include <map>

#include "support/playback.h"

namespace sarn::test {

// Behind the 4-byte header 184 bytes are left, the number that packet() and unit() count with.
inline constexpr size_t kPacket = 188;
inline constexpr uint16_t kVideoPid = 0x100;
inline constexpr uint16_t kAudioPid = 0x101;
inline constexpr uint16_t kPmtPid = 0x20;

/// The time stamp that lies `ms` after the usual start of these streams.
inline uint64_t pts(int64_t ms) { return 90 * (10'000 + ms); }

// Five bytes: a 4-bit prefix, then 33 bits in groups of 3, 15 and 15 with a marker bit behind
// each. The shifted values are passed unmasked, so bits() has to keep the low bits alone; ticks
// past 2^33 wrap to 0 that way.
inline Bytes timeStamp(uint64_t ticks) {
  return BitBuilder()
      .bits(4, 2)
      .bits(3, ticks >> 30)
      .flag(true)
      .bits(15, ticks >> 15)
      .flag(true)
      .bits(15, ticks)
      .flag(true);
}

inline Bytes startCoded(uint8_t id, const Bytes& body) { return ByteBuilder().be24(1).u8(id).sizedBe(2, body); }

// A stamped header without counters is 14 bytes: start code and id 4, length 2, flags 2, field
// length 1, stamp 5. The tests cut packets by that number. `hdcpCounters`, when given, has to be
// the 16 bytes of private data that 8E announces.
inline Bytes pes(uint8_t id, std::optional<uint64_t> ticks, const Bytes& payload, const Bytes& hdcpCounters = {}) {
  Bytes fields = ticks ? timeStamp(*ticks) : Bytes();
  if (!hdcpCounters.empty()) fields = fields + fromHex("8E") + hdcpCounters;
  const int flags = (ticks ? 0x80 : 0) | (hdcpCounters.empty() ? 0 : 1);
  return startCoded(id, ByteBuilder().u8(0x80).u8(flags).sizedBe(1, fields).bytes(payload));
}

/// Bytes in which no start code, sync byte or sync word occurs.
inline Bytes filler(size_t size, uint32_t seed = 1) {
  Bytes bytes = noise(size, seed);
  for (uint8_t& byte : bytes) byte = (byte & 0x1F) | 0x80;
  return bytes;
}

/// AAC LC, 48 kHz, stereo: 21,333 microseconds.
inline Bytes adts(size_t size, uint32_t seed = 1, bool crc = false) {
  // `size` covers the whole frame and must not be less than the 7 header bytes. With `crc` a
  // reader sees a header of 9 bytes, the first two of the filler standing in the checksum's place.
  const Bytes header = BitBuilder().bits(15, 0x7FF8).flag(!crc).bits(14, 0x1320).bits(13, size).bits(13, 0x1FFC);
  return header + filler(size - header.size(), seed);
}

/// 48 kHz, stereo, 32 kbit/s: 128 bytes and 32 ms.
inline Bytes ac3(uint32_t seed = 1) { return fromHex("0B77 0000 00 40 40") + filler(121, seed); }

/// Layer III, 48 kHz, stereo, 32 kbit/s: 96 bytes and 24 ms.
inline Bytes mp3(uint32_t seed = 1) { return fromHex("FFFB1400") + filler(92, seed); }

/// A 320x240 picture of MPEG-2 video; a key frame has its sequence and group headers.
inline Bytes picture(bool key, size_t size = 40, uint32_t seed = 1) {
  const char* headers = key ? "000001B3 1400F0 23 00FA2018 000001B8 00080040 00000100 000F" : "00000100 0017";
  return fromHex(headers) + fromHex("00000101") + filler(size, seed);
}

struct MapEntry {
  uint8_t type;
  uint16_t pid;
  std::string descriptors = "";
};

class TransportWriter {
 public:
  TransportWriter() = default;
  explicit TransportWriter(const std::vector<MapEntry>& entries, const std::string& programDescriptors = "") {
    tables(entries, 0, programDescriptors);
  }

  // The length field counts what follows it: 5 more header bytes, the body and 4 bytes at the
  // CRC's place, hence the 9. Those 4 are noise, not a checksum. `body` must not be empty, since
  // its last byte is their seed.
  static Bytes section(uint8_t tableId, uint16_t number, int version, const Bytes& body) {
    return ByteBuilder()
        .u8(tableId)
        .be16(0xB000 + body.size() + 9)
        .be16(number)
        .u8(0xC1 | version << 1)
        .be16(0)
        .bytes(body)
        .bytes(noise(4, body.back()));
  }

  /// The last stream carries the clock.
  static Bytes programMap(const std::vector<MapEntry>& entries, int version = 0, const std::string& descriptors = "",
                          uint16_t number = 1) {
    ByteBuilder body;
    body.be16(entries.back().pid).sizedBe(2, fromHex(descriptors));
    for (const MapEntry& entry : entries) body.u8(entry.type).be16(entry.pid).sizedBe(2, fromHex(entry.descriptors));
    return section(2, number, version, body);
  }

  // The leading 0 of each unit is the pointer field. `version` reaches the program map alone.
  TransportWriter& tables(const std::vector<MapEntry>& entries, int version, const std::string& descriptors = "") {
    unit(0, Bytes{0} + section(0, 1, 0, ByteBuilder().be16(1).be16(kPmtPid)));
    return unit(kPmtPid, Bytes{0} + programMap(entries, version, descriptors));
  }

  /// One packet, filled up by its adaptation field, which begins with `adaptation`.
  TransportWriter& packet(uint16_t pid, bool unitStart, const Bytes& payload, Bytes adaptation = {}) {
    // More than 184 bytes of payload would wrap this unsigned difference.
    const size_t spare = kPacket - 4 - payload.size();
    // A packet without payload repeats the last counter of its PID and does not advance it.
    const int counter = payload.empty() ? m_counters[pid] - 1 : m_counters[pid]++;
    ByteBuilder out;
    out.u8(0x47)
        .be16((unitStart ? 0x4000 : 0) | pid)
        .u8((spare != 0 ? 0x20 : 0) | (payload.empty() ? 0 : 0x10) | (counter & 15));
    if (adaptation.empty()) adaptation = {0};
    // A payload of 100 bytes leaves 84 spare: the length byte 83, a flags byte and 82 of stuffing.
    // With 1 spare byte, a length of 0 is all that is written.
    adaptation.resize(spare != 0 ? spare - 1 : 0, 0xFF);
    if (spare != 0) out.sizedBe(1, adaptation);
    packets.push_back(out.bytes(payload));
    return *this;
  }

  TransportWriter& unit(uint16_t pid, const Bytes& bytes, const Bytes& adaptation = {}) {
    // An adaptation field costs its own size and a length byte. Without one, 552 bytes fill
    // exactly three packets.
    const size_t first = adaptation.empty() ? 184 : 183 - adaptation.size();
    packet(pid, true, slice(bytes, 0, first), adaptation);
    for (size_t offset = first; offset < bytes.size(); offset += 184) packet(pid, false, slice(bytes, offset, 184));
    return *this;
  }

  TransportWriter& audio(std::optional<uint64_t> ticks, const Bytes& payload) {
    return unit(kAudioPid, pes(0xC0, ticks, payload));
  }
  TransportWriter& video(std::optional<uint64_t> ticks, const Bytes& payload) {
    return unit(kVideoPid, pes(0xE0, ticks, payload));
  }

  operator Bytes() const {
    ByteBuilder all;
    for (const Bytes& one : packets) all.bytes(one);
    return all;
  }

  std::vector<Bytes> packets;

 private:
  std::map<uint16_t, int> m_counters;
};

inline Bytes pack() { return fromHex("000001BA 44000400 0401 0189C3 F8"); }

/// The first pack of a program stream of at most 50,000 bytes a second.
inline Bytes firstPack(int audioStreams, int videoStreams) {
  // The rate bound is 1000 units of 50 bytes a second, set between two marker bits.
  return pack() +
         startCoded(0xBB,
                    ByteBuilder().be24(0x800001 | 1000 << 1).u8(audioStreams << 2).u8(0x20 | videoStreams).u8(0xFF));
}

inline constexpr FileSourceFileFormat kTs = FILE_SOURCE_MP2TS;
inline constexpr FileSourceFileFormat kPs = FILE_SOURCE_MP2PS;

}  // namespace sarn::test
