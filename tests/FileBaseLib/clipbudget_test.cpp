/*
 * Checks how memory loaded for a clip is counted against a ClipBudget that its readers share. A
 * load or charge is held until its last owner lets go, and is refused when it passes its own cap
 * or the clip's allowance.
 */
#include "clipbudget.h"

#include "clipreader.h"
#include "support/playback.h"

namespace sarn::test {
namespace {

TEST(ClipBudget, ReadersOfOneClipShareOneCopyThatGoesWithItsLastHolder) {
  const Bytes clip = noise(10'000);
  MemoryPort port(clip);
  ClipBudget budget;
  ClipReader audio({.port = &port, .budget = &budget});
  ClipReader video({.port = &port, .budget = &budget});
  Result<SharedBytes> first = audio.loadShared(100, 2000, ClipBudget::kMostCodecConfig, "a configuration");
  Result<SharedBytes> second = video.loadShared(100, 2000, ClipBudget::kMostCodecConfig, "a configuration");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(Bytes(first->begin(), first->end()) == slice(clip, 100, 2000));
  EXPECT_EQ(first->data(), second->data());
  EXPECT_EQ(budget.held(), 2000U);
  // Only the same offset and size share a copy: one byte less makes a second one, so 2000 + 1999 =
  // 3999 are held.
  Result<SharedBytes> other = video.loadShared(100, 1999, ClipBudget::kMostCodecConfig, "a configuration");
  ASSERT_TRUE(other);
  EXPECT_NE(other->data(), first->data());
  EXPECT_EQ(budget.held(), 3999U);
  first = SharedBytes();
  other = SharedBytes();
  // Dropping first frees nothing, since second still holds the same copy; only the 1999 bytes of
  // other come back.
  EXPECT_EQ(budget.held(), 2000U);
  second = SharedBytes();
  EXPECT_EQ(budget.held(), 0U);
}

TEST(ClipBudget, AnItemOverItsCapOrTheClipsAllowanceIsRefused) {
  ClipBudget budget;
  budget.noteClipSize(1000);
  const uint64_t allowance = ClipBudget::kLeastAllowance + 1000 * ClipBudget::kAllowancePerClipByte;
  EXPECT_EQ(budget.allowance(), allowance);
  EXPECT_FALSE(budget.charge(ClipBudget::kMostTextItem + 1, ClipBudget::kMostTextItem, "a title"));
  // With UINT64_MAX as the item's cap, only the allowance can refuse: ten bytes stay free, so 11
  // fail and 10 fit exactly.
  BudgetCharge most = budget.charge(allowance - 10, UINT64_MAX, "a table");
  ASSERT_TRUE(most);
  EXPECT_FALSE(budget.charge(11, UINT64_MAX, "another table"));
  BudgetCharge rest = budget.charge(10, UINT64_MAX, "another table");
  EXPECT_TRUE(rest);
  EXPECT_EQ(budget.held(), allowance);
  most = BudgetCharge();
  EXPECT_EQ(budget.held(), 10U);

  // A refused load fails with the one code that asks the parser to skip the item, before it allocates.
  const Bytes clip = noise(100);
  MemoryPort port(clip);
  ClipReader reader({.port = &port, .budget = &budget});
  const uint64_t before = SARN_Test_AllocationCount();
  // The clip has 100 bytes, so 65 are there to read and it is the cap of 64 that refuses them.
  EXPECT_EQ(reader.loadShared(0, 65, 64, "a tag").error(), PARSER_ErrorUnsupported);
  EXPECT_EQ(SARN_Test_AllocationCount(), before);
}

TEST(ClipBudget, TheAllowanceFollowsTheLargestSizeSeenUpToAFixedMost) {
  for (const auto& [size, allowance] : std::initializer_list<std::pair<uint64_t, uint64_t>>{
           {0, ClipBudget::kLeastAllowance},
           {uint64_t{1} << 20, ClipBudget::kLeastAllowance + (uint64_t{4} << 20)},
           {uint64_t{1} << 40, ClipBudget::kMostAllowance},
           {kUnknownSize, ClipBudget::kMostAllowance},
       }) {
    ClipBudget budget;
    budget.noteClipSize(size);
    // A later, smaller size must not lower the allowance.
    budget.noteClipSize(size / 2);
    EXPECT_EQ(budget.allowance(), allowance) << size;
  }
}

}  // namespace
}  // namespace sarn::test
