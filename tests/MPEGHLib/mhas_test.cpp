/*
 * Checks MHAS packet headers, MPEG-H configurations and packet CRCs against literal bytes or bytes
 * put together bit by bit. Headers go both ways, from numbers to bytes and back, while
 * configurations are only parsed. The CRC test keeps state across calls: arm takes in an expected
 * value, and the checks after it must see the protected packets in order.
 */
#include "mhas.h"

#include <gtest/gtest.h>

#include "support/bytes.h"

namespace sarn::test {
namespace {

TEST(Mhas, HeadersAreWrittenAndReadInEveryWidth) {
  // A field whose bits are all ones goes on in a further one, and the values add up: 2500 is 2047
  // in 11 bits, then 453 (1C5) in 24. So 2047 itself needs three zero bytes after it, while 2046
  // does not.
  const struct {
    uint32_t type, label, length;
    const char* hex;
  } cases[] = {
      {6, 0, 1, "C001"},
      {1, 1, 300, "292C"},
      {2, 0, 2046, "47FE"},
      {2, 0, 2047, "47FF 000000"},
      {2, 0, 2500, "47FF 0001C5"},
      {7, 3, 0, "E0 18 0000"},
      {7 + 255 + 1, 3 + 255 + 1000, 2047 + 0xFFFFFF + 5, "FFE03FF800001F47 FF FFFFFF 000005"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.hex);
    const Bytes expected = fromHex(row.hex);
    Bytes written(MHASPacket::kMaxHeaderSize);
    ByteWriter out(written);
    packHeader(out, row.type, row.label, row.length);
    EXPECT_EQ(slice(written, 0, out.size()), expected);

    const MHASPacket packet = MHASPacket::parse(expected).value();
    EXPECT_EQ(std::tuple(packet.type, packet.label, packet.length, packet.headerSize),
              std::tuple(row.type, row.label, row.length, expected.size()));
    // One byte short, even the shortest header must fail rather than yield a partial value.
    EXPECT_FALSE(MHASPacket::parse(slice(expected, 0, expected.size() - 1)));
  }
  // The label adds up to 3 + 255 + 4294967295, which would wrap round to 257 in 32 bits.
  const Bytes labelPast32Bits = BitBuilder().bits(3, 2).bits(10, 0x3FF).bits(32, 0xFFFFFFFF).bits(11, 0);
  EXPECT_FALSE(MHASPacket::parse(labelPast32Bits));
}

// Only index 31 is followed by an explicit 24-bit frequency; for others the field is zero bits
// wide.
Bytes config(uint32_t profile, uint32_t frequencyIndex, uint32_t lengthIndex, uint32_t frequency = 0) {
  return BitBuilder()
      .bits(8, profile)
      .bits(5, frequencyIndex)
      .bits(frequencyIndex == 31 ? 24 : 0, frequency)
      .bits(3, lengthIndex);
}

TEST(Mhas, ConfigurationsAreCheckedAndTimed) {
  // Durations are rounded down: 1024 samples at 44100 Hz last 23219.95 us, given as 23219. A
  // frequency of 0 still parses, with duration 0.
  const struct {
    Bytes bytes;
    uint32_t frequency, durationUs;
  } sound[] = {
      {config(13, 3, 1), 48000, 21333},   {config(1, 3, 4), 48000, 85333},         {config(15, 12, 0), 7350, 104489},
      {config(1, 27, 2), 9600, 213333},   {config(1, 31, 1, 44100), 44100, 23219}, {config(1, 31, 1, 0), 0, 0},
      {config(0x14, 3, 1), 48000, 21333},
  };
  for (const auto& row : sound) {
    const MHAConfig parsed = MHAConfig::parse(row.bytes).value();
    EXPECT_EQ(parsed.samplingFrequency, row.frequency);
    EXPECT_EQ(parsed.frameDurationUs, row.durationUs);
  }
  for (const Bytes& bytes : {config(0, 3, 1), config(0x15, 3, 1), config(1, 13, 1), config(1, 30, 1), config(1, 3, 5),
                             Bytes{1}, slice(config(1, 31, 1, 44100), 0, 4)}) {
    EXPECT_FALSE(MHAConfig::parse(bytes)) << testing::PrintToString(bytes);
  }
}

/// By long division, bit by bit.
uint32_t crc16(std::string_view text) {
  uint32_t remainder = 0xFFFF;
  for (const char byte : text) {
    remainder ^= static_cast<uint32_t>(byte) << 8;
    // The polynomial includes bit 16, so the XOR also clears the bit shifted out and the remainder
    // stays within 16 bits.
    for (int bit = 0; bit < 8; ++bit) remainder = remainder << 1 ^ (remainder >> 15 != 0 ? 0x18021 : 0);
  }
  return remainder;
}

TEST(Mhas, CrcsRunOverThePacketsThatTheyProtect) {
  // 0376E6E7 is the published check value of the MPEG-2 CRC-32, that of "123456789".
  const Bytes overThree = fromHex("C3 0376E6E7");
  for (const uint32_t error : {0, 1}) {
    mhas_crc_info crc;
    ASSERT_TRUE(crc.arm(PACTYP_GLOBAL_CRC32, overThree));
    EXPECT_TRUE(crc.check(bytesOf("123")));
    EXPECT_TRUE(crc.check(bytesOf("456")));
    // Armed while the global CRC still awaits its third packet, this one covers "789" alone. With
    // error 1 it must fail that packet although the CRC-32 matches, and still leave nothing
    // pending.
    ASSERT_TRUE(crc.arm(PACTYP_CRC16, Bytes(ByteBuilder().be16(crc16("789") ^ error))));
    EXPECT_EQ(crc.check(bytesOf("789")), error == 0);
    EXPECT_FALSE(crc.pending());
  }

  mhas_crc_info crc;
  EXPECT_TRUE(crc.arm(PACTYP_GLOBAL_CRC16, fromHex("00 1234")));
  EXPECT_FALSE(crc.arm(PACTYP_CRC32, fromHex("0376E6")));
  EXPECT_FALSE(crc.pending());
  EXPECT_TRUE(crc.arm(PACTYP_CRC32, fromHex("0376E6E7")));
  EXPECT_FALSE(crc.check(bytesOf("123456788")));
}

}  // namespace
}  // namespace sarn::test
