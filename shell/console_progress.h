// What an unattended run shows on standard error: the engine's status
// texts and progress, and every message a box would have shown.
//
// On a terminal it keeps one line, redrawn in place (status text, a bar,
// the facts of the window's detail line, such as "45% · 58.3 MB of 127.1
// MB · about 30 s left" or "Contacting example.com...", and the speed in
// the window's "KBps" form), at most once per kRedrawPeriodMs; a change
// that comes sooner is drawn by the next Flush (the shell runs it from a
// timer) or by Finish. Elsewhere (a pipe, a file) it writes plain lines:
// one per status change, one each time the progress passes another tenth,
// with the detail line's facts as they stand, and one for each fact told
// before there is any progress (whom a request waits for).
//
// Window thread only. The writer and the clock are called from here only;
// nothing here throws.
#ifndef SHELL_CONSOLE_PROGRESS_H_
#define SHELL_CONSOLE_PROGRESS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "engine/run_observer.h"
#include "platform/console_window.h"

class ConsoleProgress : public RunObserver,
                        public platform::ConsoleWindowHandler {
 public:
  static constexpr int64_t kRedrawPeriodMs = 100;
  static constexpr int kBarWidth = 20;

  using Writer = std::function<void(const std::string& text)>;
  // Milliseconds of a monotonic clock.
  using Clock = std::function<int64_t()>;

  // `terminal`: redraw one line in place; `columns` (0: unknown) bounds
  // that line so that it never wraps.
  ConsoleProgress(bool terminal, int columns, Writer write, Clock clock);

  // What an interrupt (Ctrl+C, SIGTERM) does; told to the user first.
  void SetInterruptAction(std::function<void()> action) {
    interrupt_ = std::move(action);
  }

  void OnStatus(const std::string& text) override;
  void OnSpeed(float kbps) override;
  void OnProgress(const RunProgress& progress) override;
  void OnDetail(const std::string& text) override;

  void OnMessageBox(const std::string& text,
                    const std::string& caption,
                    platform::MessageBoxButtons buttons) override;
  void OnInterrupt() override;

  // Draws a change held back by the rate limit, once its time has come.
  void Flush();
  // The run is over: draws what is pending and ends the terminal line.
  void Finish();

  // The progress text after the status: bar (terminal only, once the
  // total is known), the detail line's facts (or, without any, the
  // percentage and the bytes), speed. Empty while there is nothing to say.
  std::string ProgressText(bool with_bar) const;

 private:
  void Changed();
  void Draw();
  void EndLine();

  bool terminal_;
  int columns_;
  Writer write_;
  Clock clock_;
  std::function<void()> interrupt_;

  std::string status_;
  float speed_ = 0;  // 0: no figure since the status changed
  RunProgress progress_;
  std::string detail_;

  // Terminal: a line is on screen and not yet ended; a change waits.
  bool line_open_ = false;
  bool pending_ = false;
  int64_t last_draw_ = 0;
  bool drawn_once_ = false;
  // Plain: the last tenth that was printed.
  int tenth_ = 0;
};

#endif  // SHELL_CONSOLE_PROGRESS_H_
