/*
 * Tests StartTiming and CheckTiming on named channels. SetUp puts in a fake steady clock so
 * elapsed seconds are exact, and TearDown hands back nullptr. The last test uses the real clock
 * and checks only loose bounds.
 */
#include "support/timing.h"

#include <gtest/gtest.h>

#include "support/report.h"

namespace {

// Moves only when a test adds to it, so CheckTiming reads exact differences.
std::chrono::steady_clock::time_point g_now;
std::chrono::steady_clock::time_point FakeNow() {
  return g_now;
}

std::vector<std::string> g_errors;
void RecordError(const std::string& text) {
  g_errors.push_back(text);
}

class TimingTest : public testing::Test {
 protected:
  void SetUp() override { SetTimingClockForTesting(FakeNow); }
  void TearDown() override {
    SetTimingClockForTesting(nullptr);
    // Drops RecordError so later tests do not write into g_errors.
    ErrorHook = nullptr;
  }
};

TEST_F(TimingTest, MeasuresElapsedSecondsAndRestarts) {
  StartTiming("channel");
  EXPECT_FLOAT_EQ(0.0f, CheckTiming("channel"));
  g_now += std::chrono::seconds(601);
  EXPECT_NEAR(601.0f, CheckTiming("channel"), 0.001f);
  // Starting the channel again restarts it: 1.5 s later it reads 1.5, not 602.5.
  StartTiming("channel");
  g_now += std::chrono::milliseconds(1500);
  EXPECT_NEAR(1.5f, CheckTiming("channel"), 0.0001f);
}

TEST_F(TimingTest, UnknownChannelIsReportedAndReadsZero) {
  g_errors.clear();
  ErrorHook = RecordError;
  // A channel never started reads 0 and reports one error that names it.
  EXPECT_EQ(0.0f, CheckTiming("never started"));
  ASSERT_EQ(1u, g_errors.size());
  EXPECT_EQ(
      "Cannot CheckTiming on a channel that does not yet exist (never started)",
      g_errors[0]);
}

TEST(TimingRealClockTest, IsMonotonicAndStartsNearZero) {
  StartTiming("real");
  float first = CheckTiming("real");
  float second = CheckTiming("real");
  EXPECT_GE(first, 0.0f);
  EXPECT_LT(first, 5.0f);
  EXPECT_GE(second, first);
}

}  // namespace
