// The window of a run without a display: its timers and loop, its boxes,
// and interrupts delivered from the loop rather than the signal handler.
#include "platform/console_window.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/platform/wake_check.h"

namespace {

class Recorder : public platform::ConsoleWindowHandler {
 public:
  void OnMessageBox(const std::string& text,
                    const std::string& caption,
                    platform::MessageBoxButtons) override {
    boxes.push_back(caption + ": " + text);
  }
  void OnInterrupt() override {
    ++interrupts;
    if (on_interrupt)
      on_interrupt();
  }
  std::vector<std::string> boxes;
  int interrupts = 0;
  std::function<void()> on_interrupt;
};

TEST(ConsoleWindowTest, TimersRunUntilTheWindowIsDestroyed) {
  Recorder recorder;
  std::string error;
  auto window = platform::ConsoleWindow::Create(&recorder, &error);
  ASSERT_TRUE(window) << error;
  int fast = 0, slow = 0;
  window->SetTimer(0, 1, [&] {
    if (++fast == 30)
      window->KillTimer(0);
  });
  window->SetTimer(1, 20, [&] {
    if (++slow == 3)
      window->Destroy();
  });
  window->RunLoop();
  EXPECT_TRUE(window->IsDestroyed());
  EXPECT_EQ(slow, 3);
  // Ran while the loop did, and never again once killed.
  EXPECT_GE(fast, 1);
  EXPECT_LE(fast, 30);
  // Destroyed: no timer starts any more, boxes answer Cancel unseen.
  window->SetTimer(2, 1, [] {});
  window->RunLoop();
  EXPECT_EQ(
      window->ShowMessageBox("late", "Error", platform::MessageBoxButtons::kOk),
      platform::MessageBoxAnswer::kCancel);
  EXPECT_TRUE(recorder.boxes.empty());
}

// A worker that ends wakes the loop from its own thread: the timer runs
// long before its period, once.
TEST(ConsoleWindowTest, AWakeFromAnotherThreadRunsTheTimerAtOnce) {
  Recorder recorder;
  std::string error;
  auto window = platform::ConsoleWindow::Create(&recorder, &error);
  ASSERT_TRUE(window) << error;
  EXPECT_EQ(TimerThatEndsTheLoopAfterAWake(*window), "wake");
}

TEST(ConsoleWindowTest, BoxesAreToldAndAnsweredAtOnce) {
  Recorder recorder;
  auto window = platform::ConsoleWindow::Create(&recorder, nullptr);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->ShowMessageBox("It failed.", "Error",
                                   platform::MessageBoxButtons::kOk),
            platform::MessageBoxAnswer::kOk);
  // A question nobody can answer is not agreed to.
  EXPECT_EQ(window->ShowMessageBox("Cancel?", "Are you sure?",
                                   platform::MessageBoxButtons::kOkCancel),
            platform::MessageBoxAnswer::kCancel);
  EXPECT_EQ(recorder.boxes,
            (std::vector<std::string>{"Error: It failed.",
                                      "Are you sure?: Cancel?"}));
}

TEST(ConsoleWindowTest, SignalsReachTheOwnerFromTheLoop) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    Recorder recorder;
    auto window = platform::ConsoleWindow::Create(&recorder, nullptr);
    ASSERT_TRUE(window);
    raise(signal_number);
    raise(signal_number);
    // Caught, and not acted on inside the handler.
    EXPECT_EQ(recorder.interrupts, 0);
    recorder.on_interrupt = [&] { window->Destroy(); };
    window->RunLoop();
    EXPECT_EQ(recorder.interrupts, 1) << signal_number;
  }
}

TEST(ConsoleWindowTest, OneAtATimeAndTheSignalsAreGivenBack) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  {
    Recorder recorder;
    auto window = platform::ConsoleWindow::Create(&recorder, nullptr);
    ASSERT_TRUE(window);
    std::string error;
    EXPECT_FALSE(platform::ConsoleWindow::Create(&recorder, &error));
    EXPECT_FALSE(error.empty());
  }
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  Recorder recorder;
  EXPECT_TRUE(platform::ConsoleWindow::Create(&recorder, nullptr));
}

}  // namespace
