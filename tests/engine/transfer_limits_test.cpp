#include "engine/transfer_limits.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kMB = 1024 * 1024;

TEST(TransferLimitsTest, BodyLimitIsTheAnnouncedSizeElseTheFreeSpace) {
  struct Case {
    int64_t announced;
    int64_t free_bytes;
    int64_t limit;
  } cases[] = {
      {10240, 500 * kMB, 10240},  // a HEAD saying 10 KB holds the GET to it
      {0, 500 * kMB, 0},
      {400 * kMB, 100 * kMB, 400 * kMB},  // the size check refuses it first
      {-1, 500 * kMB, 500 * kMB},         // no size: where the check would
      {-1, -1, kNoLimit},                 // nothing known
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BodyLimit(c.announced, c.free_bytes), c.limit)
        << c.announced << " " << c.free_bytes;
  }
}

TEST(TransferLimitsTest, StreamBudgetFollowsTheArrivedBytes) {
  struct Case {
    int64_t arrived;
    int64_t room;
    int64_t budget;
  } cases[] = {
      {0, 10000 * kMB, 16 * kMB},
      {995 * 1024, 10000 * kMB, 16 * 995 * 1024 + 16 * kMB},
      {400 * kMB, 10000 * kMB, 16 * 400 * kMB + 16 * kMB},
      {400 * kMB, 100 * kMB, 100 * kMB},  // the disk's room caps it
      {1 * kMB, -5, 0},                   // no room at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StreamBudget(c.arrived, c.room), c.budget)
        << c.arrived << " " << c.room;
  }
  // No overflow to a negative budget, however absurd the figures.
  EXPECT_GT(StreamBudget(INT64_MAX, INT64_MAX), 16 * kMB);
}

// Readings of (milliseconds, bytes received so far), and whether the
// transfer counts as too slow after the last one, for a window of 60 s and
// 1024 bytes a second.
TEST(TransferLimitsTest, PaceFailsOnlyAWholeWindowBelowTheRate) {
  struct Reading {
    int64_t time_ms;
    int64_t total;
  };
  struct Case {
    const char* what;
    std::vector<Reading> readings;
    bool too_slow;
  } cases[] = {
      {"young transfer, nothing yet", {{59000, 0}}, false},
      {"a minute of nothing", {{30000, 0}, {60000, 0}}, true},
      {"a minute at 1000 B/s", {{30000, 30000}, {60000, 60000}}, true},
      {"a minute at exactly 1 KB/s", {{30000, 30720}, {60000, 61440}}, false},
      {"fast start, then a minute of drip",
       {{1000, 10 * kMB}, {61000, 10 * kMB + 1000}},
       true},
      {"slow start, then fast",
       {{50000, 100}, {59000, 200}, {60000, 70000}},
       false},
      {"every second at 2 KB/s", {}, false},
      {"every second at 512 B/s", {}, true},
      {"a clock that goes back is ignored", {{61000, 70000}, {1000, 0}}, false},
  };
  for (Case& c : cases) {
    if (c.readings.empty()) {
      const int64_t rate = c.too_slow ? 512 : 2048;
      for (int64_t second = 1; second <= 120; ++second)
        c.readings.push_back({second * 1000, second * rate});
    }
    TransferPace pace(60, 1024);
    pace.Restart(0);
    for (const Reading& reading : c.readings)
      pace.Add(reading.time_ms, reading.total);
    EXPECT_EQ(pace.TooSlow(), c.too_slow) << c.what;
  }
}

// libcurl reports every block: many readings a second must neither grow
// the record without end nor blur the window.
TEST(TransferLimitsTest, PaceWithManyReadingsASecond) {
  TransferPace pace(2, 1000);
  pace.Restart(0);
  int64_t total = 0;
  for (int64_t ms = 1; ms <= 100000; ++ms) {
    total += 2;  // 2000 B/s
    pace.Add(ms, total);
  }
  EXPECT_FALSE(pace.TooSlow());
  for (int64_t ms = 100001; ms <= 103000; ++ms)
    pace.Add(ms, total);  // then nothing for three seconds
  EXPECT_TRUE(pace.TooSlow());
  pace.Restart(200000);
  EXPECT_FALSE(pace.TooSlow());
}

}  // namespace
