// Matroska elements for fixtures. Sizes and `number`s always take eight bytes, so no value moves what follows it.
#pragma once

#include <gmock/gmock.h>

#include <bit>

#include "support/playback.h"

namespace sarn::test::mkv {

using testing::ElementsAre;
using testing::IsEmpty;

// All 56 value bits set. header() writes this as 01 FF FF FF FF FF FF FF, which EBML reserves for
// an element of unknown size.
constexpr uint64_t kUnknown = (uint64_t{1} << 56) - 1;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kCues = 0x1C53BB6B;
constexpr uint32_t kVoid = 0xEC;
constexpr uint8_t kKey = 0x80;
constexpr uint8_t kXiph = 0x02;
constexpr uint8_t kFixed = 0x04;
constexpr uint8_t kEbml = 0x06;

// An ID already holds its length marker, so it goes out in just the bytes its value needs: 0xA3
// has 8 bits, (8 + 7) / 8 = 1 byte; 0x4282 has 15 bits, 2 bytes. The 0x01 before the size marks an
// eight-byte field. Nothing ties the size to a body, so a test can claim more than follows.
inline Bytes header(uint32_t id, uint64_t size) {
  return ByteBuilder().be((std::bit_width(id) + 7) / 8, id).u8(1).be(7, size);
}
inline Bytes element(uint32_t id, const Bytes& body) { return header(id, body.size()) + body; }
inline Bytes number(uint32_t id, uint64_t value) { return element(id, ByteBuilder().be64(value)); }
inline Bytes real(uint32_t id, double value) { return number(id, std::bit_cast<uint64_t>(value)); }
inline Bytes text(uint32_t id, std::string_view value) { return element(id, ByteBuilder().text(value)); }

inline Bytes ebmlHeader(std::string_view docType = "matroska") { return element(0x1A45DFA3, text(0x4282, docType)); }
inline Bytes clip(const Bytes& segment, std::string_view docType = "matroska") {
  return ebmlHeader(docType) + element(kSegment, segment);
}
// A tick is a millisecond unless `more` sets another TimecodeScale, so the default clip lasts 10
// s.
inline Bytes info(double ticks = 10'000, const Bytes& more = {}) { return element(kInfo, real(0x4489, ticks) + more); }
inline Bytes seekEntry(uint32_t id, uint64_t position) {
  return element(0x4DBB, number(0x53AB, id) + number(0x53AC, position));
}
inline Bytes seekHead(const Bytes& entries) { return element(0x114D9B74, entries); }

inline Bytes codecPrivate(const Bytes& data) { return element(0x63A2, data); }
inline Bytes encoding(const Bytes& body) { return element(0x6D80, element(0x6240, body)); }
// Algorithm 3 is header stripping: the reader puts `head` back in front of each frame, so the
// blocks must leave it out.
inline Bytes stripped(const Bytes& head) {
  return encoding(element(0x5034, number(0x4254, 3) + element(0x4255, head)));
}
// The first letter of the codec ID picks the track type, 1 for video and otherwise 2 for audio, so
// `codec` must not be empty.
inline Bytes entry(uint64_t id, std::string_view codec, const Bytes& more) {
  const uint8_t type = codec[0] == 'V' ? 1 : 2;
  return element(0xAE, number(0xD7, id) + element(0x83, {type}) + text(0x86, codec) + more);
}
inline Bytes audio(uint64_t id, std::string_view codec, const Bytes& more = {}, const Bytes& inAudio = {}) {
  return entry(id, codec, element(0xE1, real(0xB5, 48'000) + inAudio) + more);
}
// `inVideo` follows the 64 x 48 given here, so a test that needs another size passes a second
// width and height in it.
inline Bytes video(uint64_t id, std::string_view codec, const Bytes& more = {}, const Bytes& inVideo = {}) {
  return entry(id, codec, element(0xE0, number(0xB0, 64) + number(0xBA, 48) + inVideo) + more);
}
inline Bytes tracks(const Bytes& entries) { return element(kTracks, entries); }

// The track number is a one-byte EBML number with marker 0x80, so it must stay below 127. `time`
// is signed and counts from the time of the cluster.
inline Bytes blockBody(uint8_t track, int16_t time, const Bytes& data, uint8_t flags) {
  return ByteBuilder().u8(0x80 | track).be16(static_cast<uint16_t>(time)).u8(flags).bytes(data);
}
inline Bytes block(uint8_t track, int16_t time, const Bytes& data, uint8_t flags = kKey) {
  return element(0xA3, blockBody(track, time, data, flags));
}
inline Bytes group(uint8_t track, int16_t time, const Bytes& data, const Bytes& more = {}) {
  return element(0xA0, element(0xA1, blockBody(track, time, data, 0)) + more);
}
inline Bytes cluster(uint64_t time, const Bytes& blocks) { return element(kCluster, number(0xE7, time) + blocks); }
inline Bytes cuePoint(uint64_t time, uint64_t position, const Bytes& more = {}) {
  return element(0xBB, number(0xB3, time) + element(0xB7, number(0xF7, 1) + number(0xF1, position) + more));
}

/// A clip of one cluster at time 0.
inline Bytes simpleClip(const Bytes& entries, const Bytes& blocks = {}, std::string_view docType = "matroska") {
  return clip(info() + tracks(entries) + cluster(0, blocks), docType);
}

}  // namespace sarn::test::mkv
