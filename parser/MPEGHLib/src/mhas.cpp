/*
 * Reads and writes the headers of MHAS packets, reads the configuration of an MPEG-H stream and
 * checks the checksums that some packets carry for those after them. Header fields are escaped
 * values: packHeader and parseEscapedValue share the same width tables, so what one writes the
 * other reads. Checksums need an order of calls: arm takes the expected value from a checksum
 * packet, and check then runs over each covered payload in turn.
 */
#include "mhas.h"

#include <algorithm>

#include "checked.h"
#include "crc.h"

namespace sarn {
namespace {

// The first widths add up to 16 bits and each further one is a whole number of bytes, which is why
// a header ends on a byte whichever fields escape.
constexpr EscapeWidths kTypeWidths = {3, 8, 8};
constexpr EscapeWidths kLabelWidths = {2, 8, 32};
constexpr EscapeWidths kLengthWidths = {11, 24, 24};

constexpr uint64_t allOnes(uint32_t width) { return (uint64_t{1} << width) - 1; }

/// Writes bit fields, most significant bit first. The fields of a header always end on a byte.
class BitPacker {
 public:
  explicit BitPacker(ByteWriter& out) : m_out(out) {}

  // A field of all ones says that another follows and adds to it. With widths 3, 8, 8 the value
  // 300 becomes 7, 255 and 38, while 7 becomes 7 and 0: the zero is needed to end the escape.
  void packValue(uint64_t value, const EscapeWidths& widths) {
    for (const uint8_t width : widths) {
      const uint64_t field = std::min(value, allOnes(width));
      append(field, width);
      if (field < allOnes(width)) return;
      value -= field;
    }
  }

 private:
  void append(uint64_t field, uint32_t width) {
    // Fewer than 8 bits wait here between calls, so even a 32-bit field fits beside them.
    m_bits = (m_bits & allOnes(m_count)) << width | field;
    for (m_count += width; m_count >= 8; m_count -= 8) m_out.u8(static_cast<uint8_t>(m_bits >> (m_count - 8)));
  }

  ByteWriter& m_out;
  uint64_t m_bits = 0;
  uint32_t m_count = 0;  // of the low bits of m_bits, which are not written yet
};

// usacSamplingFrequencyIndex of ISO/IEC 23003-3; 0 marks a reserved value.
constexpr std::array<uint32_t, 31> kSamplingFrequencies = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350, 0, 0, 57600,
    51200, 40000, 38400, 34150, 28800, 25600, 20000, 19200, 17075, 14400, 12800, 9600, 0,    0, 0,
};
constexpr std::array<uint32_t, 5> kFrameLengths = {768, 1024, 2048, 2048, 4096};

using Crc16 = Crc<uint16_t, 0x8021>;

}  // namespace

std::optional<uint32_t> parseEscapedValue(BitReader& in, const EscapeWidths& widths) {
  uint64_t sum = 0;
  for (const uint8_t width : widths) {
    const uint32_t field = in.ReadBits(width);
    // The sum is kept in 64 bits because a label can reach 3 + 255 + 4294967295, which is refused
    // below and must not wrap.
    sum += field;
    if (field < allOnes(width)) break;
  }
  if (!in.ok() || sum > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(sum);
}

std::optional<MHASPacket> MHASPacket::parse(ByteSpan bytes) {
  BitReader in(bytes);
  const auto type = parseEscapedValue(in, kTypeWidths);
  const auto label = parseEscapedValue(in, kLabelWidths);
  const auto length = parseEscapedValue(in, kLengthWidths);
  if (!type || !label || !length) return std::nullopt;
  // The payload begins at this byte. Its length is passed on as read, without comparing it to the
  // size of `bytes`.
  return MHASPacket{*type, *label, *length, static_cast<uint32_t>(in.position() / 8)};
}

void packHeader(ByteWriter& out, uint32_t type, uint32_t label, uint32_t length) {
  BitPacker packer(out);
  packer.packValue(type, kTypeWidths);
  packer.packValue(label, kLabelWidths);
  packer.packValue(length, kLengthWidths);
}

std::optional<MHAConfig> MHAConfig::parse(ByteSpan config) {
  BitReader in(config);
  const uint32_t profileLevel = in.ReadBits(8);
  const uint32_t frequencyIndex = in.ReadBits(5);
  // Only index 31 lies outside the table. It alone is followed by an explicit 24-bit frequency, so
  // reading those bits for another index would shift the fields after it.
  const bool listed = frequencyIndex < kSamplingFrequencies.size();
  const uint32_t frequency = listed ? kSamplingFrequencies[frequencyIndex] : in.ReadBits(24);
  const uint32_t lengthIndex = in.ReadBits(3);
  if (!in.ok() || !isProfileLevel(profileLevel)) return std::nullopt;
  if ((listed && frequency == 0) || lengthIndex >= kFrameLengths.size()) return std::nullopt;
  const uint32_t frameLength = kFrameLengths[lengthIndex];
  return MHAConfig{
      .samplingFrequency = frequency,
      .frameLength = frameLength,
      .profileLevel = profileLevel,
      .frameDurationUs = saturate<uint32_t>(rescale(frameLength, kMicrosecondsPerSecond, frequency)),
  };
}

// The checksum runs on from packet to packet, and is compared only when the last covered one is
// in. With 3 packets left, the first two calls pass whatever they hold.
template <class Algorithm>
bool mhas_crc_info::Check::take(ByteSpan payload) {
  if (packetsLeft == 0) return true;
  running = Algorithm::of(payload, static_cast<typename Algorithm::Value>(running));
  --packetsLeft;
  return packetsLeft != 0 || running == expected;
}

bool mhas_crc_info::check(ByteSpan payload) {
  // Both are run before the results are joined; a short circuit would leave the second checksum
  // without this payload.
  const bool passed16 = m_crc16.take<Crc16>(payload);
  const bool passed32 = m_crc32.take<Crc32>(payload);
  return passed16 && passed32;
}

// False means a checksum packet that is too short; other packet types pass unread. A global packet
// covers several packets: a first byte of 0x83 gives 3.
bool mhas_crc_info::arm(uint32_t type, ByteSpan payload) {
  const bool global = type == PACTYP_GLOBAL_CRC16 || type == PACTYP_GLOBAL_CRC32;
  if (!global && type != PACTYP_CRC16 && type != PACTYP_CRC32) return true;
  const bool wide = type == PACTYP_CRC32 || type == PACTYP_GLOBAL_CRC32;

  ByteReader in(payload);
  const uint8_t packets = global ? in.u8() & 0x3F : 1;
  const uint32_t expected = wide ? in.be32() : in.be16();
  // Leaving before the assignment keeps a checksum armed earlier as it was.
  if (!in.ok()) return false;
  (wide ? m_crc32 : m_crc16) = {.expected = expected, .running = wide ? 0xFFFFFFFF : 0xFFFF, .packetsLeft = packets};
  return true;
}

}  // namespace sarn
