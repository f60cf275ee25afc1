#include "platform/common/timer_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::TimerSchedule;

// A clock the test moves; callbacks may move it to act out slow work.
struct Clock {
  int64_t now = 1000;
  std::function<int64_t()> Reader() {
    return [this] { return now; };
  }
};

TEST(TimerScheduleTest, KeepsAnAbsoluteScheduleAndSkipsMissedTicks) {
  Clock clock;
  TimerSchedule timers;
  std::vector<int64_t> ticks;
  timers.Set(
      0, 10, [&] { ticks.push_back(clock.now); }, clock.now);
  EXPECT_EQ(timers.TimeUntilNext(clock.now), 10);

  clock.now = 1013;  // late by 3 ms: the next one is still due at 1020
  timers.RunDue(clock.Reader());
  EXPECT_EQ(timers.TimeUntilNext(clock.now), 7);

  clock.now = 1065;  // blocked through four deadlines: one tick, not four
  timers.RunDue(clock.Reader());
  timers.RunDue(clock.Reader());
  EXPECT_EQ(ticks, (std::vector<int64_t>{1013, 1065}));
  EXPECT_EQ(timers.TimeUntilNext(clock.now), 5);  // back on the 1070 grid
}

TEST(TimerScheduleTest, ATimerMadeDueRunsAtOnceThenKeepsItsPeriod) {
  Clock clock;
  TimerSchedule timers;
  std::vector<int64_t> ticks;
  timers.Set(
      0, 10, [&] { ticks.push_back(clock.now); }, clock.now);
  clock.now = 1003;
  timers.MakeDue(0, clock.now);
  timers.MakeDue(0, clock.now);  // twice: still one tick
  timers.MakeDue(7, clock.now);  // no such timer: nothing
  EXPECT_EQ(timers.TimeUntilNext(clock.now), 0);
  timers.RunDue(clock.Reader());
  timers.RunDue(clock.Reader());
  EXPECT_EQ(ticks, (std::vector<int64_t>{1003}));
  EXPECT_EQ(timers.TimeUntilNext(clock.now), 10);
  EXPECT_FALSE(timers.Has(7));
}

TEST(TimerScheduleTest, SlowCallbackDoesNotEarnABurst) {
  Clock clock;
  TimerSchedule timers;
  int ticks = 0;
  timers.Set(
      0, 10,
      [&] {
        ++ticks;
        clock.now += 35;  // the callback itself takes three periods
      },
      clock.now);
  clock.now = 1010;
  timers.RunDue(clock.Reader());
  EXPECT_EQ(clock.now, 1045);
  EXPECT_EQ(timers.TimeUntilNext(clock.now), 5);
  timers.RunDue(clock.Reader());  // nothing due at 1045
  EXPECT_EQ(ticks, 1);
}

TEST(TimerScheduleTest, CallbacksMayKillOrRestartTimers) {
  Clock clock;
  TimerSchedule timers;
  std::string calls;
  timers.Set(
      1, 10,
      [&] {
        calls += "1";
        timers.Kill(1);
        timers.Kill(2);  // due in the same round: must not run
      },
      clock.now);
  timers.Set(
      2, 10, [&] { calls += "2"; }, clock.now);
  timers.Set(
      3, 10,
      [&] {
        calls += "3";
        timers.Set(
            3, 100, [&] { calls += "r"; }, clock.now);
      },
      clock.now);
  clock.now = 1010;
  timers.RunDue(clock.Reader());
  EXPECT_EQ(calls, "13");
  EXPECT_FALSE(timers.Has(1));
  EXPECT_FALSE(timers.Has(2));
  EXPECT_EQ(timers.TimeUntilNext(clock.now), 100);  // the restart stands
  clock.now = 1110;
  timers.RunDue(clock.Reader());
  EXPECT_EQ(calls, "13r");
}

// A callback that opens a nested loop (a message box) keeps the loop
// running its other timers, but is not entered again itself.
TEST(TimerScheduleTest, NestedLoopsRunOtherTimersButNotTheRunningOne) {
  Clock clock;
  TimerSchedule timers;
  int outer = 0, other = 0;
  timers.Set(
      0, 10,
      [&] {
        ++outer;
        for (int i = 0; i < 5; ++i) {
          clock.now += 10;
          EXPECT_EQ(timers.TimeUntilNext(clock.now), 0);  // only timer 1
          timers.RunDue(clock.Reader());
        }
      },
      clock.now);
  timers.Set(
      1, 10, [&] { ++other; }, clock.now);
  clock.now = 1010;
  timers.RunDue(clock.Reader());
  EXPECT_EQ(outer, 1);
  // Five times nested; the outer round finds it done already.
  EXPECT_EQ(other, 5);
  EXPECT_EQ(timers.TimeUntilNext(clock.now), 10);
}

TEST(TimerScheduleTest, NoTimersMeansWaitForEvents) {
  TimerSchedule timers;
  EXPECT_EQ(timers.TimeUntilNext(0), -1);
  timers.Set(5, 0, nullptr, 0);  // a zero period still means 1 ms
  EXPECT_EQ(timers.TimeUntilNext(0), 1);
  timers.Clear();
  EXPECT_TRUE(timers.Empty());
}

}  // namespace
