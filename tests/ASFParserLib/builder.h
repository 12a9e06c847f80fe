// ASF clips built by hand, for what ffmpeg does not write.
#pragma once

#include <algorithm>

#include "support/playback.h"

namespace sarn::test::asf {

inline constexpr uint32_t kPacketSize = 256;
// Time stamps and the stated duration include this lead, and the times a client sees do not.
inline constexpr uint32_t kPrerollMs = 1000;
inline constexpr uint8_t kAudioId = 1;
inline constexpr uint8_t kVideoId = 2;

inline constexpr auto kContentDescription = "75B22633-668E-11CF-A6D9-00AA0062CE6C";
inline constexpr auto kExtendedContentDescription = "D2D0A440-E307-11D2-97F0-00A0C95EA850";
inline constexpr auto kMetadataLibrary = "44231C94-9498-49D1-A141-1D134E457054";
inline constexpr auto kPlayReadyHeader = "9A04F079-9840-4286-AB92-E65BE0885F95";

inline Bytes guid(std::string text) {
  std::erase(text, '-');
  Bytes id = fromHex(text);
  // The first three fields of a GUID are stored little-endian and the rest as written:
  // 75B22633-668E-11CF begins 33 26 B2 75 8E 66 CF 11.
  for (const auto& [from, to] : {std::pair(0, 4), {4, 6}, {6, 8}}) std::reverse(id.begin() + from, id.begin() + to);
  return id;
}

// An object's size counts its own 24 bytes, the id and the size field, so an empty body gives 24.
inline Bytes object(const char* id, const Bytes& body) { return ByteBuilder().bytes(guid(id)).sizedLe(8, body, 24); }

/// Terminated UTF-16.
inline Bytes wide(std::string_view text) {
  ByteBuilder out;
  for (const char letter : text) out.le16(letter);
  return out.le16(0);
}

inline Bytes streamProperties(const char* media, uint8_t number, const Bytes& format, const Bytes& spread = {}) {
  const auto* correction =
      spread.empty() ? "20FB5700-5B55-11CF-A8FD-00805F5C442B" : "BFC3CD50-618F-11CF-8BB2-00AA00B4E220";
  // The two lengths must match the format and the spread data in the order in which they are
  // appended below, since a reader finds the second by the first.
  const Bytes sizes = ByteBuilder().le64(0).le32(format.size()).le32(spread.size()).le16(number).le32(0);
  return object("B7DC0791-A9B7-11CF-8EE6-00C00C205365", guid(media) + guid(correction) + sizes + format + spread);
}

/// Stereo at 44100 Hz and 64 kbit/s.
inline Bytes waveFormat(uint16_t tag, uint16_t bits, const Bytes& extra = {}) {
  // The block size stays at 6, one stereo frame of 24 bits, whatever `bits` says.
  return ByteBuilder().le16(tag).le16(2).le32(44100).le32(8000).le16(6).le16(bits).sizedLe(2, extra);
}

inline Bytes audioStream(const Bytes& format = waveFormat(0x161, 16, noise(10)), uint8_t number = kAudioId,
                         const Bytes& spread = {}) {
  return streamProperties("F8699E40-5B4D-11CF-A8FD-00805F5C442B", number, format, spread);
}

inline Bytes videoStream(const char* fourCC = "WMV3", const Bytes& extra = {}, uint32_t side = 64,
                         const Bytes& spread = {}) {
  // The bitmap header has 40 bytes, and its size field counts the extra codec data too.
  const Bytes bitmap = ByteBuilder().le32(40 + extra.size()).le32(side).le32(side).le32(0).text(fourCC).fill(20);
  const Bytes format = ByteBuilder().le32(side).le32(side).u8(2).sizedLe(2, bitmap + extra);
  return streamProperties("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B", kVideoId, format, spread);
}

/// Of a named stream of 500 kbit/s, whose payloads carry two bytes of something else and then the sample ID.
inline Bytes extendedProperties(uint8_t number, uint64_t frameTime, uint16_t sampleIdSize = 0, const Bytes& tail = {}) {
  ByteBuilder body;
  // The last two numbers are the count of names and the count of payload extensions. They must
  // agree with the one name and two extensions written below.
  body.fill(16).le32(500'000).fill(28).le16(number).le16(0).le64(frameTime).le16(1).le16(2);
  body.le16(0).sizedLe(2, wide("name"));
  body.bytes(noise(16)).le16(2).sizedLe(4, noise(3));
  // The sample ID is the second extension, so a payload has to carry the two bytes of the first
  // one before it. A size of 0xFFFF means that each ID brings its own length.
  body.bytes(guid("6698B84E-0AFA-4330-AEB2-1C0A98D7A44D")).le16(sampleIdSize).le32(0);
  return object("14E6A5CB-C672-4332-8399-A96952065B5A", body.bytes(tail));
}

inline Bytes headerExtension(const Bytes& objects = {}, uint16_t reserved = 6) {
  const Bytes body = ByteBuilder().le16(reserved).sizedLe(4, objects);
  return object("5FBF03B5-A92E-11CF-8EE3-00C00C205365", guid("ABD3D211-A9BA-11CF-8EE6-00C00C205365") + body);
}

/// A payload for packet(). `stream` has 0x80 set for a key frame.
inline Bytes payload(uint8_t stream, uint32_t offset, const Bytes& replicated, const Bytes& data) {
  // The widths of these fields are those that packet() announces, so the two must change together.
  // The object number is 1 throughout; only offsets, sizes and times tell one object from the
  // next. Without replicated data this header has 9 bytes.
  return ByteBuilder().u8(stream).u8(1).le32(offset).sizedLe(1, replicated).sizedLe(2, data);
}

inline Bytes fragment(uint8_t stream, uint32_t timeMs, uint32_t objectSize, uint32_t offset, const Bytes& data,
                      const Bytes& extensions = {}) {
  // The eight replicated bytes, the object's full size and its time, bring the payload's header to
  // 17 bytes.
  return payload(stream, offset, ByteBuilder().le32(objectSize).le32(kPrerollMs + timeMs).bytes(extensions), data);
}

inline Bytes unit(uint8_t stream, uint32_t timeMs, const Bytes& data, const Bytes& extensions = {}) {
  return fragment(stream, timeMs, static_cast<uint32_t>(data.size()), 0, data, extensions);
}

inline Bytes compressed(uint8_t stream, uint32_t timeMs, uint8_t deltaMs, const std::vector<Bytes>& objects) {
  ByteBuilder data;
  // One byte holds the length of an object, so each can have at most 255 bytes.
  for (const Bytes& one : objects) data.sizedLe(1, one);
  // A single replicated byte marks the payload as compressed: the byte is the time step between
  // its objects, and the offset field holds the first one's time.
  return payload(stream, kPrerollMs + timeMs, {deltaMs}, data);
}

inline Bytes padded(Bytes bytes) {
  // A packet that is too long fails the test here and is then cut; one that is shorter is filled
  // with zeros.
  EXPECT_LE(bytes.size(), kPacketSize);
  bytes.resize(kPacketSize);
  return bytes;
}

/// Its duration is 46 ms.
inline Bytes packet(const std::vector<Bytes>& payloads) {
  ByteBuilder out;
  // The header has 12 bytes, the last of which holds the payload count in its low six bits and,
  // with 0x80, two-byte payload lengths. Tests change bytes by their offset, so this layout must
  // stay as it is.
  out.hex("820000 01 5D").le32(0).le16(46).u8(0x80 | payloads.size());
  for (const Bytes& one : payloads) out.bytes(one);
  return padded(out);
}

struct File {
  Bytes objects = audioStream() + headerExtension();  ///< all but the File Properties Object
  std::vector<Bytes> packets;
  uint64_t durationMs = 6000;
  // Takes its default from `packets`, which therefore has to be declared first. Packets added
  // after the File was made are not counted.
  uint64_t packetCount = packets.size();
  uint32_t minPacketSize = kPacketSize;
  uint32_t maxPacketSize = minPacketSize;
  uint64_t creationTime = 0;
  uint32_t flags = 2;  ///< seekable; 1 is a broadcast
  uint32_t maxBitRate = 1'000'000;
  Bytes trailer;  ///< the objects behind the Data Object

  Bytes header() const {
    ByteBuilder properties;
    // The duration is stated in units of 100 ns with the preroll in it: 6000 ms become (6000 +
    // 1000) * 10,000.
    properties.fill(24).le64(creationTime).le64(packetCount).le64((durationMs + kPrerollMs) * 10'000).le64(0);
    properties.le64(kPrerollMs).le32(flags).le32(minPacketSize).le32(maxPacketSize).le32(maxBitRate);
    return object("75B22630-668E-11CF-A6D9-00AA0062CE6C",
                  fromHex("00000000 01 02") + object("8CABDCA1-A947-11CF-8EE4-00C00C205365", properties) + objects);
  }

  Bytes bytes() const {
    ByteBuilder data;
    // Together with the object's own 24 bytes, the first packet lies 50 bytes behind the header.
    data.fill(26);
    for (const Bytes& one : packets) data.bytes(one);
    return header() + object("75B22636-668E-11CF-A6D9-00AA0062CE6C", data) + trailer;
  }
};

}  // namespace sarn::test::asf
