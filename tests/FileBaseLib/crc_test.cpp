/*
 * Compares each CRC's fast path with its table-driven one, and both with known answers. The typed
 * tests run once for every width in the list, over noise at many lengths, offsets and start
 * values.
 */
#include <gtest/gtest.h>

#include "crc.h"
#include "support/bytes.h"

namespace sarn::test {
namespace {

template <class Check>
class Crcs : public testing::Test {};

// FLAC's header and frame checks, MPEG-H's and Ogg's.
using Widths = testing::Types<Crc<uint8_t, 0x07>, Crc<uint16_t, 0x8005>, Crc<uint16_t, 0x8021>, Crc32>;
TYPED_TEST_SUITE(Crcs, Widths);

TEST(Crc, GivesTheCatalogueCheckValues) {
  const ByteSpan digits = bytesOf("123456789");
  // The extra parentheses keep the macro from splitting its arguments at the template's comma.
  EXPECT_EQ((Crc<uint8_t, 0x07>::of(digits)), 0xF4);
  EXPECT_EQ((Crc<uint16_t, 0x8005>::of(digits)), 0xFEE8);
  EXPECT_EQ(Crc32::of(digits, 0xFFFFFFFF), 0x0376E6E7U);
}

TYPED_TEST(Crcs, FoldAsTheTablesDoAtAnyLengthStartAndAlignment) {
  using Value = typename TypeParam::Value;
  if (!canFoldCarryless()) GTEST_SKIP() << "This processor cannot multiply without carries: only the tables ran.";
  const Bytes message = noise(300'000);
  for (size_t start = 0; start < 16; start += 5) {
    for (size_t size = 0; size <= 700; ++size) {
      const ByteSpan bytes = ByteSpan(message).subspan(start, size);
      // The odd multiplier gives neighbouring lengths different start values, cut to the CRC's
      // width.
      const auto initial = static_cast<Value>(0x9E3779B9U * (size + 1));
      ASSERT_EQ(TypeParam::of(bytes, initial), TypeParam::byTable(bytes, initial)) << size << " bytes at " << start;
    }
  }
  for (const size_t size : {4096 + 3, 65'536, 299'990}) {
    for (const Value initial : {Value{0}, static_cast<Value>(~Value{0})}) {
      const ByteSpan bytes = ByteSpan(message).subspan(7, size);
      EXPECT_EQ(TypeParam::of(bytes, initial), TypeParam::byTable(bytes, initial)) << size << " bytes";
    }
  }
}

TYPED_TEST(Crcs, OverAMessageAndItsOwnCheckGiveZeroAndGoOnAcrossSplits) {
  const Bytes message = noise(100'000, 5);
  for (const size_t size : {1, 255, 256, 319, 4099, 100'000}) {
    const Bytes head = slice(message, 0, size);
    const auto crc = TypeParam::of(head, 0x5A);
    // The check goes in with its highest byte first. Only that order, with no final inversion,
    // brings the CRC over both to zero.
    const Bytes checked = ByteBuilder().bytes(head).be(sizeof crc, crc);
    EXPECT_EQ(TypeParam::of(checked, 0x5A), 0) << size << " bytes";
    for (const size_t split : {size_t{0}, size / 3, size - 1}) {
      // The CRC of the first part is the start value for the rest; a split at 0 passes 0x5A
      // through an empty part.
      EXPECT_EQ(TypeParam::of(slice(head, split), TypeParam::of(slice(head, 0, split), 0x5A)), crc) << split;
    }
  }
}

}  // namespace
}  // namespace sarn::test
