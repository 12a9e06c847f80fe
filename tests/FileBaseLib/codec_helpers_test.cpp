/*
 * Checks the helpers that read, convert and rewrite coded sound and video against hand-worked
 * bytes, plain loops that do the same work slowly, or frames from real encoders. Each test builds
 * its own input, so none depends on another having run. The readers move through a span and
 * remember a failure, so one ok() at the end speaks for all the reads before it. Routines that can
 * work in place are also run with input and output in the same memory.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "answers.h"
#include "audioheaders.h"
#include "bitreader.h"
#include "codecrecords.h"
#include "nalunits.h"
#include "pcm.h"
#include "support/playback.h"
#include "ztl.h"

namespace sarn::test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

TEST(Readers, GiveZeroPastTheEndAndStayFailed) {
  const Bytes bytes = fromHex("A0 01 02");
  ByteReader in(bytes);
  // These two bytes leave one. be16() needs two and fails, and u8() then gives 0 although a byte
  // is left, because a failed reader stays failed.
  EXPECT_EQ(in.le16(), 0x01A0);
  EXPECT_EQ(in.be16(), 0);
  EXPECT_EQ(in.u8(), 0);
  EXPECT_FALSE(in.ok());

  BitReader bits(bytes);
  EXPECT_EQ(bits.ReadBits(3), 5U);
  // After three bits 21 are left, with the value 0x102. Asking for 25 adds four zero bits at the
  // low end, which gives 0x1020, and marks the reader failed.
  EXPECT_EQ(bits.ReadBits(25), 0x1020U);
  EXPECT_FALSE(bits.ok());
}

// u8() twice, be16() and le16(), and so on, where there are such.
std::optional<std::pair<uint64_t, uint64_t>> readFixed(const ByteReader& at, size_t width) {
  // Each byte order gets its own copy of the reader, so both start at the same place and the
  // caller's position does not move.
  ByteReader be = at;
  ByteReader le = at;
  switch (width) {
    case 1: return std::pair(be.u8(), le.u8());
    case 2: return std::pair(be.be16(), le.le16());
    case 3: return std::pair(be.be24(), le.le24());
    case 4: return std::pair(be.be32(), le.le32());
    case 8: return std::pair(be.be64(), le.le64());
    default: return std::nullopt;
  }
}

// Reads load whole words, and near the end of a span the last ones, so each width is tried at every place.
TEST(Readers, ReadEveryWidthAtEveryPlaceOfShortAndLongSpans) {
  // The sizes lie below, at and above the eight bytes of a 64-bit word. Width 0 at the very end of
  // the span must also succeed.
  for (const size_t size : {1, 3, 7, 8, 9, 20}) {
    const Bytes bytes = noise(size);
    for (size_t position = 0; position <= size; ++position) {
      for (size_t width = 0; width <= 8 && position + width <= size; ++width) {
        uint64_t big = 0;
        uint64_t little = 0;
        for (size_t i = 0; i < width; ++i) {
          big = big << 8 | bytes[position + i];
          little |= uint64_t{bytes[position + i]} << (8 * i);
        }
        ByteReader be(bytes, position);
        ByteReader le(bytes, position);
        ASSERT_EQ(be.be(width), big) << size << " " << position << " " << width;
        ASSERT_EQ(le.le(width), little) << size << " " << position << " " << width;
        ASSERT_EQ(be.position(), position + width);
        if (const auto fixed = readFixed(ByteReader(bytes, position), width)) {
          EXPECT_EQ(*fixed, std::pair(big, little)) << size << " " << position << " " << width;
        }
      }
    }
  }
}

TEST(Readers, RbspSkipsEmulationPreventionAndEndlessCodes) {
  // Without the 03 the first bytes read 00 00 01, so u(24) gives 1. ue(300) then takes 17 bits and
  // se(-7) takes 7, which uses up the last three bytes. The next ue() has no one bit left to end
  // its run of zeros and must fail instead of searching on.
  const Bytes escaped = fromHex("00 00 03 01") + BitBuilder().ue(300).se(-7);
  cRbspParser rbsp(escaped);
  EXPECT_EQ(rbsp.u(24), 1U);
  EXPECT_EQ(rbsp.ue(), 300U);
  EXPECT_EQ(rbsp.se(), -7);
  EXPECT_EQ(rbsp.ue(), 0U);
  EXPECT_FALSE(rbsp.ok());
}

struct PcmCase {
  uint32_t bits;
  bool upgrade;
  bool bigEndian;
  size_t inWidth;
  std::vector<int> from;  // the input byte of each output byte, or -1 for zero
  uint8_t flip = 0;       // applied to the last output byte
};

// Samples go through in blocks, so counts around a block's and in place or not.
TEST(Pcm, ConvertsEachDepthAndOrderWholeSamplesAtATime) {
  // In the first case a byte 0x80, silence in unsigned 8-bit sound, becomes 00 00, silence in
  // signed 16-bit sound: the flip turns the sign bit. With bigEndian set, 8-bit samples are
  // widened without it. The 24-bit case with neither flag drops the lowest byte and leaves 16
  // bits.
  const std::vector<PcmCase> cases = {
      {8, true, false, 1, {-1, 0}, 0x80}, {8, true, true, 1, {-1, 0}},   {24, true, false, 3, {-1, 0, 1, 2}},
      {24, true, true, 3, {-1, 2, 1, 0}}, {24, false, false, 3, {1, 2}}, {16, false, true, 2, {1, 0}},
      {24, false, true, 3, {2, 1, 0}},
  };
  for (const PcmCase& pcm : cases) {
    for (const size_t samples : {0, 1, 31, 32, 33, 100}) {
      const Bytes in = noise(samples * pcm.inWidth + pcm.inWidth - 1);  // and a part sample
      Bytes expected;
      for (size_t i = 0; i < samples; ++i) {
        for (const int from : pcm.from) expected.push_back(from < 0 ? 0 : in[i * pcm.inWidth + from]);
        expected.back() ^= pcm.flip;
      }
      // Where the depth stays, what is no whole sample is copied as it is.
      if (pcm.from.size() == pcm.inWidth) expected.insert(expected.end(), in.end() - pcm.inWidth + 1, in.end());
      SCOPED_TRACE(std::to_string(pcm.bits) + " bits, " + std::to_string(samples) + " samples");
      // The five extra bytes must keep their 0xEE, which shows that nothing is written past the
      // returned size.
      Bytes out(expected.size() + 5, 0xEE);
      EXPECT_EQ(ConvertPCMSampleData(in, out, pcm.bits, pcm.upgrade, pcm.bigEndian), expected.size());
      EXPECT_EQ(slice(out, 0, expected.size()), expected);
      EXPECT_EQ(slice(out, expected.size()), Bytes(5, 0xEE));
      if (pcm.upgrade) continue;
      // Only conversions that do not grow can run in place: widened samples would overwrite input
      // that is still to be read.
      Bytes inPlace = in;
      EXPECT_EQ(ConvertPCMSampleData(inPlace, inPlace, pcm.bits, false, pcm.bigEndian), expected.size());
      EXPECT_EQ(slice(inPlace, 0, expected.size()), expected);
    }
  }
}

TEST(Pcm, SwapsWholeWordsAndLeavesAPartOne) {
  // 283 bytes leave a rest of 1, 1 and 3 at widths 2, 3 and 4. The loop's expected[i + width]
  // therefore always exists, even for the last whole word.
  const Bytes words = noise(4 * 70 + 3);
  for (const size_t width : {2, 3, 4}) {
    Bytes swapped = words;
    swapSampleBytes(swapped, width);
    Bytes expected = words;
    for (size_t i = 0; i + width <= expected.size(); i += width) std::reverse(&expected[i], &expected[i + width]);
    EXPECT_EQ(swapped, expected) << width;
  }
}

TEST(Rescale, IsExactWhereTheProductPasses64Bits) {
  // The product is about 9 * 10^21, past 64 bits, yet the last digits must survive:
  // 9'000'000'000'000'009 / 9 * 100. The next two lines show that a result too large stops at the
  // maximum and that a zero divisor gives 0.
  EXPECT_EQ(rescale(9'000'000'000'000'009, 1'000'000, 90'000), 100'000'000'000'000'100U);
  EXPECT_EQ(rescale(UINT64_MAX, 2, 1), UINT64_MAX);
  EXPECT_EQ(rescale(5, 1, 0), 0U);
  EXPECT_EQ(rescaleSigned(INT64_MIN, 1, 2), INT64_MIN / 2);
}

TEST(ZArray, KeepsItsOwnersWhenGrowingFails) {
  ZArray<Tracked<int>> owners;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(owners.append(makeTracked<int>(Here(), i)));
  // Growing must fail without losing the four owners. The insert then gives 0, 9, 1, 2, 3, and
  // erasing two from index 2 leaves 0, 9, 3.
  SARN_Test_FailAllocation(1);
  EXPECT_EQ(owners.Increase(), nullptr);
  EXPECT_FALSE(owners.MakeRoomFor(UINT64_MAX));
  ASSERT_TRUE(owners.insert(1, makeTracked<int>(Here(), 9)));
  owners.erase(2, 2);
  ASSERT_EQ(owners.size(), 3U);
  EXPECT_THAT((std::array{*owners[0], *owners[1], *owners[2]}), ElementsAre(0, 9, 3));
}

TEST(NalUnits, GetStartCodesInPlaceAndNeverPastTheBuffer) {
  struct Case {
    uint32_t lengthSize;
    const char* stored;
  };
  const Bytes expected = fromHex("00000001 6501 00000001 410203");
  // Lengths of one or two bytes grow into four-byte start codes, so the output can be longer than
  // what is stored. In the last case the first length has only three bytes although lengthSize is
  // 4: read as four it would be 0x265, far past the end, and the result must still be the same.
  for (const Case& test : {Case{4, "00000002 6501 00000003 410203"}, Case{1, "02 6501 03 410203"},
                           Case{2, "0002 6501 0003 410203"}, Case{4, "000002 6501 00000003 410203"}}) {
    Bytes buffer = fromHex(test.stored);
    const size_t stored = buffer.size();
    // The stored bytes and the output begin at the same address, so a unit has to be moved before
    // a start code is written over it.
    buffer.resize(expected.size());
    const MutableByteSpan out(buffer);
    uint32_t size = 0;
    // One byte too few must report the full size needed and leave the buffer as it was, since the
    // next call converts the same bytes.
    EXPECT_EQ(UpdateAVC1SampleWithStartCode(test.lengthSize, out.first(stored), out.first(out.size() - 1), size),
              PARSER_ErrorInsufficientBufSize);
    EXPECT_EQ(size, expected.size());
    EXPECT_EQ(UpdateAVC1SampleWithStartCode(test.lengthSize, out.first(stored), out, size), PARSER_ErrorNone);
    EXPECT_EQ(buffer, expected) << test.stored;
  }
  // The second length claims four bytes where three are left.
  Bytes damaged = fromHex("0002 6501 0004 410203");
  uint32_t size = 0;
  EXPECT_EQ(UpdateAVC1SampleWithStartCode(2, damaged, damaged, size), PARSER_ErrorStreamCorrupt);
}

TEST(NalUnits, StartCodesAreFoundAtEveryPosition) {
  for (size_t position = 0; position < 400; ++position) {
    // One code among bytes of 1, moved through 402 bytes, meets every block boundary. A search
    // from one byte later sees only 00 01 and must find nothing.
    const Bytes data = ByteBuilder().fill(position, 1).hex("000001").fill(399 - position, 1);
    ASSERT_EQ(findStartCode(data), position);
    ASSERT_EQ(findStartCode(data, position), position);
    ASSERT_EQ(findStartCode(data, position + 1), kNotFound);
  }
}

TEST(NalUnits, StartCodesOfChosenIdsAreFoundAtEveryPosition) {
  constexpr StartCodeIds kIds = {0x00, 0xB3, 0xB3};
  for (size_t position = 0; position < 400; ++position) {
    // Slices ahead of it, one in the same block, and the code cut off before its id at the very end.
    const Bytes data =
        ByteBuilder().hex("00000101").fill(position, 1).hex("000001B3").fill(399 - position, 1).hex("000001");
    // The four bytes in front hold a code with id 01, which is not chosen, hence position + 4. The
    // code at the very end has no id byte, so only the search without ids reports it.
    ASSERT_EQ(findStartCode(data, kIds), position + 4);
    ASSERT_EQ(findStartCode(data, kIds, position + 4), position + 4);
    ASSERT_EQ(findStartCode(data, kIds, position + 5), kNotFound);
    ASSERT_EQ(findStartCode(data, position + 5), data.size() - 3);
  }
  EXPECT_EQ(findStartCode(fromHex("000001AF 00000100"), kIds), 4U);
}

TEST(NalUnits, ParameterSetsAreCollectedUpToTheFirstPicture) {
  CODEC_CONFIG_INFO_TYPE info;
  // The low five bits of the byte after a start code give the type: 7 and 8 are the parameter
  // sets, 5 is a picture. Here 68 comes after the picture 65, so the set is incomplete and the
  // call fails.
  EXPECT_EQ(GetCodecConfigInfo(fromHex("00000001 6701 000001 6502 000001 6803"), FILE_SOURCE_MN_TYPE_H264, info),
            PARSER_ErrorDefault);
  // The stray FF and the delimiter 09 are left out, and each parameter set keeps the start code it
  // came with, of four bytes or three.
  EXPECT_EQ(GetCodecConfigInfo(fromHex("FF 000001 09F0 00000001 6701 000001 6803 000001 6502"),
                               FILE_SOURCE_MN_TYPE_H264, info),
            PARSER_ErrorNone);
  EXPECT_THAT(info.data.bytes(), ElementsAreArray(fromHex("00000001 6701 000001 6803")));
}

TEST(AudioHeaders, AgreeWithTheFramesThatEncodersWrite) {
  for (const char* name : {"frames.mp2", "frames.mp3", "frames.aac", "frames.ac3", "frames.eac3", "frames.dts"}) {
    const ExpectedClip clip = probeClip(makeClip(name, "ffmpeg $TONE -strict -2 $OUT", 0.5));
    ASSERT_FALSE(clip.tracks.at(0).samples.empty());
    for (const Sample& frame : clip.tracks[0].samples) {
      std::tuple<size_t, uint32_t, uint32_t> got;
      // The order of the attempts is the way a frame is recognised, with DTS for what the others
      // refuse. ADTS and MPEG audio share their sync bits, but ADTS has zero in the layer bits,
      // which MPEG audio reserves.
      if (const auto adts = parseAdtsHeader(frame.data)) {
        got = {adts->frameLength, adts->sampleRate(), adts->channelConfiguration};
      } else if (const auto mpeg = ParseMP3FrameHeader(ByteReader(frame.data).be32())) {
        got = {mpeg->frameLength, mpeg->sampleRate, mpeg->channels()};
      } else if (const auto ac3 = parseAc3FrameHeader(frame.data)) {
        got = {ac3->frameSize, ac3->sampleRate, ac3->channels()};
      } else {
        const DtsCoreHeader dts = parseDtsCoreHeader(frame.data);
        got = {dts.frameSize, dts.sampleRate, dts.channels()};
      }
      ASSERT_EQ(got, std::tuple(frame.data.size(), 44100U, 2U)) << name;
    }
  }
}

TEST(AudioHeaders, AudioSpecificConfigGivesTheRateThatADecoderGivesOut) {
  const struct {
    const char* config;
    std::optional<std::tuple<uint32_t, uint32_t, uint32_t>> parsed;  // object type, rate, channel configuration
  } cases[] = {
      {"1188", std::tuple(2U, 48'000U, 1U)},
      {"2B1188", std::tuple(2U, 48'000U, 2U)},      // SBR at twice the core's 24 kHz
      {"178061A810", std::tuple(2U, 50'000U, 2U)},  // a rate of its own
      {"F94620", std::tuple(42U, 48'000U, 1U)},     // an escaped object type
      {"1688", std::nullopt},                       // a reserved rate
      {"12", std::nullopt},
  };
  for (const auto& [config, parsed] : cases) {
    const auto got = parseAudioSpecificConfig(fromHex(config));
    EXPECT_EQ(got ? std::optional(std::tuple(got->audioObjectType, got->sampleRate, got->channelConfiguration))
                  : std::nullopt,
              parsed)
        << config;
  }
}

TEST(AudioHeaders, Ac4HasALongSizeAndAnOptionalCrc) {
  // FFFF says that a 24-bit size follows, here 0x1000. The frame is then 4096 bytes, the 2 + 2 + 3
  // bytes up to the end of the size, and the two CRC bytes that the sync word AC41 announces.
  const auto header =
      ParseAC4HeaderInfo(fromHex("AC41 FFFF 001000") + BitBuilder().bits(2, 2).bits(10, 0).flag(false).flag(true));
  ASSERT_TRUE(header);
  EXPECT_EQ(std::pair(header->frameSize, header->sampleRate), std::pair(4096U + 7 + 2, 48000U));
}

TEST(VorbisHeader, IsCompleteOnlyWithAllThreePackets) {
  // The first 02 is the packet count less one. The sizes are 2 and FF 01, which add up to 256, and
  // the third packet takes what is left: 05 07. Without those two bytes the setup is empty and the
  // header incomplete.
  const Bytes laced = ByteBuilder().hex("02 02 FF01 0100 03").fill(255).hex("0507");
  EXPECT_THAT(VorbisHeader(laced).setup, ElementsAre(5, 7));
  EXPECT_TRUE(VorbisHeader(laced).complete);
  EXPECT_FALSE(VorbisHeader(slice(laced, 0, laced.size() - 2)).complete);
}

TEST(CharToWideChar, TerminatesInsideAFullBuffer) {
  std::array<wchar_t, 4> out = {L'x', L'x', L'x', L'x'};
  // The buffer given has room for three characters, so z gives way to the terminator and the
  // fourth x must stay. E9 has to widen as an unsigned byte, without spreading its sign.
  CharToWideChar(bytesOf("a\xE9z"), clientBytes(out.data(), 3 * sizeof(wchar_t)));
  EXPECT_THAT(out, ElementsAre(L'a', 0xE9, 0, L'x'));
}

}  // namespace
}  // namespace sarn::test
