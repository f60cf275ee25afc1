// The facts of the detail line: the time left and its steadiness, and the
// texts of each step.
#include "engine/progress_detail.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr double kTotal = 100000;

// 10 bytes a millisecond (about 10 KB a second) from `from` to `to`, a
// sample every 250 ms as the window takes them; the shown seconds of each.
std::vector<int64_t> Steady(TimeLeftEstimate* estimate,
                            int64_t from,
                            int64_t to,
                            double* done) {
  std::vector<int64_t> shown;
  for (int64_t t = from; t <= to; t += 250) {
    estimate->Add(*done, t);
    shown.push_back(estimate->SecondsLeft(kTotal, t));
    *done += 2500;
  }
  return shown;
}

TEST(TimeLeftTest, ShownOnceSteadyThenCountsDownWithTheClock) {
  TimeLeftEstimate estimate;
  double done = 0;
  const std::vector<int64_t> first = Steady(&estimate, 0, 2750, &done);
  for (int64_t seconds : first)
    EXPECT_EQ(seconds, -1);  // not steady yet
  const std::vector<int64_t> later = Steady(&estimate, 3000, 6000, &done);
  // 30,000 of 100,000 bytes at 10 a millisecond: 7 s, then one less a
  // second.
  EXPECT_EQ(later.front(), 7);
  EXPECT_EQ(later.back(), 4);
  for (size_t i = 1; i < later.size(); ++i)
    EXPECT_LE(later[i], later[i - 1]);
  estimate.Restart();
  EXPECT_EQ(estimate.SecondsLeft(kTotal, 6250), -1);
}

TEST(TimeLeftTest, BurstsDoNotMoveItARealChangeDoes) {
  TimeLeftEstimate estimate;
  double done = 0;
  int64_t t = 0;
  int64_t last = -1;
  // The network brings 2.5 KB, then 12.5 KB, then 2.5 KB... a quarter
  // second: 30 KB a second on average, never steady sample by sample.
  for (int i = 0; t <= 12000; ++i, t += 250) {
    estimate.Add(done, t);
    const int64_t seconds = estimate.SecondsLeft(1000000, t);
    if (seconds >= 0 && last >= 0) {
      EXPECT_LE(seconds, last) << "at " << t << " ms";
    }
    last = seconds;
    done += i % 2 == 0 ? 2500 : 12500;
  }
  ASSERT_GE(last, 0);
  // The rate falls to a tenth for a while: the shown time goes up.
  for (; t <= 24000; t += 250) {
    estimate.Add(done, t);
    done += 750;
  }
  EXPECT_GT(estimate.SecondsLeft(1000000, t), last * 3);
}

// Nothing arrives for a while (a stall, a wait to try again): no time is
// shown rather than one that grows with every second.
TEST(TimeLeftTest, AStallHidesItUntilBytesComeAgain) {
  TimeLeftEstimate estimate;
  double done = 0;
  Steady(&estimate, 0, 4000, &done);
  ASSERT_GE(estimate.SecondsLeft(kTotal, 4000), 0);
  done -= 2500;  // what had arrived at 4000 ms; nothing more comes
  estimate.Add(done, 5000);
  EXPECT_GE(estimate.SecondsLeft(kTotal, 5000), 0);  // a second is no stall
  estimate.Add(done, 6500);
  EXPECT_EQ(estimate.SecondsLeft(kTotal, 6500), -1);
  estimate.Add(done, 9000);
  EXPECT_EQ(estimate.SecondsLeft(kTotal, 9000), -1);
  estimate.Add(done + 2500, 9250);
  EXPECT_GE(estimate.SecondsLeft(kTotal, 9250), 0);
}

TEST(TimeLeftTest, Texts) {
  const struct {
    int64_t seconds;
    const char* text;
  } kCases[] = {
      {-1, ""},
      {0, "about 5 s left"},
      {26, "about 30 s left"},
      {30, "about 30 s left"},
      {59, "about 60 s left"},
      {60, "about 1 min left"},
      {150, "about 3 min left"},
      {3599, "about 1 h left"},
      {3600, "about 1 h left"},
      {3600 + 22 * 60, "about 1 h 20 min left"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(TimeLeftText(c.seconds), c.text) << c.seconds;
}

TEST(ProgressDetailTest, TextsOfEachStep) {
  constexpr double kMegabyte = 1024.0 * 1024.0;
  EXPECT_EQ(TransferDetail(58.3 * kMegabyte, 127.1 * kMegabyte,
                           "about 30 s left"),
            "45% \u00B7 58.3 MB of 127.1 MB \u00B7 about 30 s left");
  // 99.9% is not done yet.
  EXPECT_EQ(TransferDetail(999, 1000, ""), "99% \u00B7 1 KB of 1 KB");
  // A body longer than announced never reads above the whole.
  EXPECT_EQ(TransferDetail(2048, 1024, ""), "100% \u00B7 1 KB of 1 KB");
  EXPECT_EQ(TransferDetail(40960, 0, ""), "40 KB");
  EXPECT_EQ(UnpackDetail(1204, 3380), "1,204 of 3,380 items");
  EXPECT_EQ(ContactingDetail("updates.example.com"),
            "Contacting updates.example.com...");
  const struct {
    const char* url;
    const char* host;
  } kHosts[] = {
      {"http://127.0.0.1:8765/packages/P/1/a.zip", "127.0.0.1:8765"},
      {"https://cdn.example.com/a.zip?x=1", "cdn.example.com"},
      {"https://ann:secret@cdn.example.com/a.zip", "cdn.example.com"},
      {"https://cdn.example.com", "cdn.example.com"},
      {"/packages/a.zip", "/packages/a.zip"},
  };
  for (const auto& c : kHosts)
    EXPECT_EQ(UrlHost(c.url), c.host) << c.url;
}

}  // namespace
