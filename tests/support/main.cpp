#include <gmock/gmock.h>

#include "sarnosal.h"

namespace {

// Fails every test that leaves something of the library's allocated, and undoes the platform's test settings.
class LeakCheck : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& /*test*/) override { m_liveBefore = SARN_Test_LiveAllocations(); }

  void OnTestEnd(const testing::TestInfo& /*test*/) override {
    SARN_Test_FailAllocation(0);
    SARN_Test_SkipSleeps(false);
    EXPECT_EQ(SARN_Test_LiveAllocations(), m_liveBefore) << "the test left tracked allocations behind";
  }

  int64_t m_liveBefore = 0;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new LeakCheck);
  return RUN_ALL_TESTS();
}
