#include "shell/console_progress.h"

#include <algorithm>
#include <cmath>

#include "support/text_utils.h"

namespace {

// Erases from the cursor to the end of the line: a shorter line must not
// leave the end of a longer one behind.
constexpr const char* kClearToEnd = "\x1b[K";

std::string ByteCounts(double done, double total) {
  constexpr double kKilo = 1024.0;
  constexpr double kMega = 1024.0 * 1024.0;
  if (total < kMega)
    return FormatText("%.1f/%.1f KB", done / kKilo, total / kKilo);
  return FormatText("%.1f/%.1f MB", done / kMega, total / kMega);
}

// How many whole parts of `parts` a fraction holds. The fraction comes from
// a float, so 0.12 arrives as 0.1199999; it still shows as 12%.
double WholeParts(double fraction, int parts) {
  return std::floor(fraction * parts + 1e-4);
}

}  // namespace

ConsoleProgress::ConsoleProgress(bool terminal,
                                 int columns,
                                 Writer write,
                                 Clock clock)
    : terminal_(terminal),
      columns_(columns),
      write_(std::move(write)),
      clock_(std::move(clock)) {}

std::string ConsoleProgress::ProgressText(bool with_bar) const {
  const bool sized = progress_.bytesTotal > 0;
  if (!sized && detail_.empty())
    return std::string();
  const double fraction =
      std::clamp(static_cast<double>(progress_.fraction), 0.0, 1.0);
  std::string text;
  if (with_bar && sized) {
    const int filled = static_cast<int>(fraction * kBarWidth);
    text += "[" + std::string(static_cast<size_t>(filled), '#') +
            std::string(static_cast<size_t>(kBarWidth - filled), '.') + "] ";
  }
  const std::string speed =
      speed_ > 0 ? FormatText("  %.2f KBps", static_cast<double>(speed_))
                 : std::string();
  if (!detail_.empty())
    return text + detail_ + speed;
  return text +
         FormatText("%3d%%", static_cast<int>(WholeParts(fraction, 100))) +
         speed + "  " + ByteCounts(progress_.bytesDone, progress_.bytesTotal);
}

void ConsoleProgress::OnStatus(const std::string& text) {
  status_ = text;
  speed_ = 0;
  if (terminal_) {
    Changed();
  } else {
    write_(status_ + "\n");
  }
}

void ConsoleProgress::OnSpeed(float kbps) {
  speed_ = kbps;
  if (terminal_)
    Changed();
}

void ConsoleProgress::OnProgress(const RunProgress& progress) {
  progress_ = progress;
  if (terminal_) {
    Changed();
    return;
  }
  if (progress_.bytesTotal <= 0)
    return;
  const int tenth = static_cast<int>(WholeParts(
      std::clamp(static_cast<double>(progress_.fraction), 0.0, 1.0), 10));
  if (tenth > tenth_) {
    tenth_ = tenth;
    write_(status_ + "  " + ProgressText(false) + "\n");
  }
}

void ConsoleProgress::OnDetail(const std::string& text) {
  detail_ = text;
  if (terminal_) {
    Changed();
    return;
  }
  // Piped, the figures ride on the lines of each tenth; what a step waits
  // for before it has any ("Contacting ...") gets a line of its own.
  if (progress_.bytesTotal <= 0 && !detail_.empty())
    write_(status_ + "  " + detail_ + "\n");
}

void ConsoleProgress::Changed() {
  pending_ = true;
  if (!drawn_once_ || clock_() - last_draw_ >= kRedrawPeriodMs)
    Draw();
}

void ConsoleProgress::Flush() {
  if (pending_ && clock_() - last_draw_ >= kRedrawPeriodMs)
    Draw();
}

void ConsoleProgress::Draw() {
  pending_ = false;
  drawn_once_ = true;
  last_draw_ = clock_();
  const std::string tail = ProgressText(true);
  std::string status = status_;
  if (columns_ > 0) {
    // One column stays free: a line that fills the terminal exactly makes
    // some terminals wrap before the next carriage return.
    const size_t room = static_cast<size_t>(columns_ - 1);
    const size_t tail_size = tail.empty() ? 0 : tail.size() + 1;
    const size_t for_status = room > tail_size ? room - tail_size : 0;
    if (status.size() > for_status)
      status.resize(for_status);
  }
  std::string line = status;
  if (!tail.empty())
    line += (line.empty() ? "" : " ") + tail;
  write_("\r" + line + kClearToEnd);
  line_open_ = true;
}

void ConsoleProgress::EndLine() {
  if (!terminal_)
    return;
  if (pending_)
    Draw();
  if (line_open_)
    write_("\n");
  line_open_ = false;
}

void ConsoleProgress::Finish() {
  EndLine();
}

void ConsoleProgress::OnMessageBox(const std::string& text,
                                   const std::string& caption,
                                   platform::MessageBoxButtons buttons) {
  EndLine();
  std::string message = caption + ": " + text;
  while (!message.empty() && message.back() == '\n')
    message.pop_back();
  if (buttons != platform::MessageBoxButtons::kOk)
    message += "\n(answered Cancel: nobody is there to confirm)";
  write_(message + "\n");
  // The next change draws a fresh line below the message.
  drawn_once_ = false;
}

void ConsoleProgress::OnInterrupt() {
  EndLine();
  write_("Interrupted: cancelling.\n");
  drawn_once_ = false;
  if (interrupt_)
    interrupt_();
}
