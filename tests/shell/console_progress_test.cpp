// The console's view of a run: plain lines when piped, one line redrawn in
// place on a terminal, and the boxes' messages.
#include "shell/console_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Console {
  // The progress gets two callbacks: one that records each write and a clock that reads now, which
  // the tests advance by hand.
  explicit Console(bool terminal, int columns = 0)
      : progress(
            terminal,
            columns,
            [this](const std::string& text) { writes.push_back(text); },
            [this] { return now; }) {}

  std::string All() const {
    std::string all;
    for (const std::string& text : writes)
      all += text;
    return all;
  }

  int64_t now = 1000;
  std::vector<std::string> writes;
  // Declared after now and writes, so both exist before progress is built with callbacks that use
  // them.
  ConsoleProgress progress;
};

RunProgress At(float fraction, double done, double total) {
  RunProgress progress;
  progress.fraction = fraction;
  progress.bytesDone = done;
  progress.bytesTotal = total;
  return progress;
}

TEST(ConsoleProgressTest, PipedOneLinePerStatusAndPerTenth) {
  Console console(false);
  console.progress.OnStatus("Retrieving file size for application package...");
  // With no total known, progress writes nothing.
  console.progress.OnProgress(At(0, 0, 0));  // sizes unknown: nothing
  console.progress.OnStatus("Downloading application package...");
  // 0.05 is still in the first tenth and prints nothing; 0.12 starts the second and prints 24576
  // of 204800 bytes as 24.0/200.0 KB.
  console.progress.OnProgress(At(0.05f, 10240, 204800));
  console.progress.OnSpeed(8.0f);
  console.progress.OnProgress(At(0.12f, 24576, 204800));
  console.progress.OnProgress(At(0.19f, 38912, 204800));  // same tenth
  console.progress.OnProgress(At(0.5f, 102400, 204800));
  console.progress.OnStatus("Unzipping application package...");
  // No speed is shown after the status changed: this line has the percentage and sizes only.
  console.progress.OnProgress(At(1.0f, 204800, 204800));
  console.progress.Finish();
  EXPECT_EQ(console.All(),
            "Retrieving file size for application package...\n"
            "Downloading application package...\n"
            "Downloading application package...   12%  8.00 KBps  "
            "24.0/200.0 KB\n"
            "Downloading application package...   50%  8.00 KBps  "
            "100.0/200.0 KB\n"
            "Unzipping application package...\n"
            "Unzipping application package...  100%  200.0/200.0 KB\n");
}

TEST(ConsoleProgressTest, TerminalRedrawsOneLineAtMostTenTimesASecond) {
  Console console(true);
  console.progress.OnStatus("Downloading application package...");
  ASSERT_EQ(console.writes.size(), 1u);
  // On a terminal each draw starts with a carriage return and ends with an escape that erases the
  // rest of the line.
  EXPECT_EQ(console.writes[0], "\rDownloading application package...\x1b[K");
  console.now += 40;
  console.progress.OnProgress(At(0.25f, 1536 * 1024, 3 * 1024 * 1024));
  // Draws are at least 100 ms apart: the flush at 40 ms is held back, and the one at 100 ms draws.
  console.progress.Flush();  // 40 ms after the last draw: held back
  EXPECT_EQ(console.writes.size(), 1u);
  console.now += 60;
  console.progress.Flush();
  ASSERT_EQ(console.writes.size(), 2u);
  // The bar has 20 cells, so 25% fills 5; 1536 KB of 3 MB show as 1.5/3.0 MB.
  EXPECT_EQ(console.writes[1],
            "\rDownloading application package... [#####...............]  "
            "25%  1.5/3.0 MB\x1b[K");
  console.progress.Flush();  // nothing new
  console.now += 500;
  // A flush redraws only when something changed, however long ago the last draw was.
  console.progress.Flush();
  EXPECT_EQ(console.writes.size(), 2u);
  console.progress.OnSpeed(12.5f);  // long after the last draw: at once
  ASSERT_EQ(console.writes.size(), 3u);
  EXPECT_NE(console.writes[2].find("  25%  12.50 KBps  1.5/3.0 MB"),
            std::string::npos);
  console.now += 10;
  console.progress.OnStatus("Launching app...");
  EXPECT_EQ(console.writes.size(), 3u);
  // Finish draws the held status with the bar it had and then ends the line.
  console.progress.Finish();  // the last state is drawn and the line ended
  ASSERT_EQ(console.writes.size(), 5u);
  EXPECT_EQ(console.writes[3].rfind("\rLaunching app... [#####", 0), 0u);
  EXPECT_EQ(console.writes[4], "\n");
}

TEST(ConsoleProgressTest, TerminalLineNeverWraps) {
  Console console(true, 60);
  console.progress.OnStatus(std::string(100, 's'));
  // The line is cut to one column less than the width: 59 of the 100 characters.
  EXPECT_EQ(console.writes.back(), "\r" + std::string(59, 's') + "\x1b[K");
  console.now += 100;
  console.progress.OnProgress(At(0.5f, 512, 1024));
  const std::string tail = " [##########..........]  50%  0.5/1.0 KB";
  // The status is cut to make room for the bar and sizes: the tail takes 40 columns, which leaves
  // 19 of the 59 for the status.
  EXPECT_EQ(console.writes.back(),
            "\r" + std::string(59 - tail.size(), 's') + tail + "\x1b[K");
}

TEST(ConsoleProgressTest, MessagesEndTheLineAndAreAnsweredInWords) {
  struct Case {
    bool terminal;
    platform::MessageBoxButtons buttons;
    const char* expected;
  } cases[] = {
      {false, platform::MessageBoxButtons::kOk,
       "Step...\nError: It failed.\n\nWrite to us.\n"},
      {true, platform::MessageBoxButtons::kOk,
       "\rStep...\x1b[K\nError: It failed.\n\nWrite to us.\n"},
      {false, platform::MessageBoxButtons::kOkCancel,
       "Step...\nError: It failed.\n\nWrite to us.\n"
       "(answered Cancel: nobody is there to confirm)\n"},
  };
  for (const Case& c : cases) {
    Console console(c.terminal);
    console.progress.OnStatus("Step...");
    // The open progress line is ended before the message, which is printed as its title, a colon
    // and its text.
    console.progress.OnMessageBox("It failed.\n\nWrite to us.", "Error",
                                  c.buttons);
    console.progress.Finish();  // the line was ended already
    EXPECT_EQ(console.All(), c.expected);
  }
}

// Before the action runs, the current line is ended and the interruption is announced.
TEST(ConsoleProgressTest, InterruptIsToldThenActedOn) {
  Console console(true);
  std::string seen_before_action;
  console.progress.SetInterruptAction(
      [&console, &seen_before_action] { seen_before_action = console.All(); });
  console.progress.OnStatus("Downloading...");
  console.progress.OnInterrupt();
  EXPECT_EQ(seen_before_action,
            "\rDownloading...\x1b[K\nInterrupted: cancelling.\n");
}

// The facts of the window's detail line ride on the progress line: on a
// terminal as they change, piped with each tenth.
TEST(ConsoleProgressTest, TheDetailLinesFactsRideOnTheProgressLine) {
  Console terminal(true);
  terminal.progress.OnStatus("Retrieving file size for application package...");
  terminal.now += 100;
  terminal.progress.OnDetail("Contacting updates.example.com...");
  // A detail is appended after the status, with one space between them, on a terminal.
  EXPECT_EQ(terminal.writes.back(),
            "\rRetrieving file size for application package... Contacting "
            "updates.example.com...\x1b[K");
  terminal.progress.OnStatus("Downloading application package...");
  terminal.now += 100;
  terminal.progress.OnProgress(At(0.43f, 59.0 * 1024 * 1024, 127.0 * 1048576));
  terminal.now += 100;
  terminal.progress.OnDetail("45% \u00B7 59.0 MB of 127.0 MB \u00B7 about 30 s left");
  // At 0.43 the bar fills 8 of 20 cells, and the detail's own figures take the place of the
  // computed percentage and sizes.
  EXPECT_EQ(terminal.writes.back(),
            "\rDownloading application package... [########............] "
            "45% \u00B7 59.0 MB of 127.0 MB \u00B7 about 30 s left\x1b[K");

  Console piped(false);
  // Piped, the first detail under a status prints at once while no progress has been reported yet.
  piped.progress.OnStatus("Retrieving file size for application package...");
  piped.progress.OnDetail("Contacting updates.example.com...");
  piped.progress.OnStatus("Downloading application package...");
  // Once progress has come, details wait for the next tenth and show in place of the percentage
  // and sizes; 0.5 prints the latest detail, the 50% one.
  piped.progress.OnProgress(At(0, 0, 102400));  // the size is known
  piped.progress.OnDetail("0% \u00B7 0 KB of 100 KB");
  piped.progress.OnDetail("50% \u00B7 50 KB of 100 KB");
  piped.progress.OnProgress(At(0.5f, 51200, 102400));
  piped.progress.OnStatus("Unzipping application package...");
  piped.progress.OnDetail("0 of 3,380 items");  // rides on the next tenth
  piped.progress.OnProgress(At(0.96f, 102400, 102400));
  piped.progress.OnDetail("2,000 of 3,380 items");
  piped.progress.OnProgress(At(1.0f, 102400, 102400));
  EXPECT_EQ(piped.All(),
            "Retrieving file size for application package...\n"
            "Retrieving file size for application package...  Contacting "
            "updates.example.com...\n"
            "Downloading application package...\n"
            "Downloading application package...  50% \u00B7 50 KB of 100 KB\n"
            "Unzipping application package...\n"
            "Unzipping application package...  0 of 3,380 items\n"
            "Unzipping application package...  2,000 of 3,380 items\n");
}

}  // namespace
