// The console window's loop: waits on two events, one set by the console
// control handler (Ctrl+C, the console's close button) and one by
// WakeTimer, with the next timer deadline as the time-out.
#include "platform/console_window.h"

#include "platform/windows/windows_api.h"

#include <atomic>
#include <chrono>

#include "platform/common/timer_schedule.h"
#include "platform/system_error.h"
#include "platform/windows/console_signals.h"

namespace platform {
namespace {

// Set by Create with exchange, so a second Create fails while one window lives; the destructor and
// a failed Create set it back to false.
std::atomic<bool> g_window_exists{false};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class WindowsConsoleWindow : public ConsoleWindow {
 public:
  WindowsConsoleWindow(ConsoleWindowHandler* handler,
                       HANDLE interrupt,
                       HANDLE wake)
      : handler_(handler), interrupt_(interrupt), wake_(wake) {}

  // Routing is stopped before the events are closed. ConsoleSignalsDone then releases a close,
  // log-off or shut-down handler that may still be waiting its few seconds for this run to end.
  ~WindowsConsoleWindow() override {
    RouteConsoleSignals(nullptr);
    ConsoleSignalsDone();
    CloseHandle(interrupt_);
    CloseHandle(wake_);
    g_window_exists = false;
  }

  void SetTimer(int id,
                int period_ms,
                std::function<void()> callback) override {
    // A timer set after Destroy is dropped, so the schedule stays empty once RunLoop has stopped.
    if (!destroyed_)
      timers_.Set(id, period_ms, std::move(callback), NowMs());
  }
  void KillTimer(int id) override { timers_.Kill(id); }
  // The id is only recorded here; setting wake_ ends PumpOnce's wait, and the timer is made due on
  // the loop's own thread.
  void WakeTimer(int id) override {
    wakes_.Add(id);
    SetEvent(wake_);
  }
  void Invalidate(const Rect&) override {}
  void Update() override {}

  MessageBoxAnswer ShowMessageBox(const std::string& text,
                                  const std::string& caption,
                                  MessageBoxButtons buttons) override {
    if (destroyed_)
      return MessageBoxAnswer::kCancel;
    // No dialog is shown: the handler reports the text. An OK-only box answers OK and every other
    // kind answers Cancel, since no one can choose.
    handler_->OnMessageBox(text, caption, buttons);
    return buttons == MessageBoxButtons::kOk ? MessageBoxAnswer::kOk
                                             : MessageBoxAnswer::kCancel;
  }

  // RunLoop stops after the PumpOnce in progress; clearing the timers stops any further callbacks
  // from it.
  void Destroy() override {
    destroyed_ = true;
    timers_.Clear();
  }
  bool IsDestroyed() const override { return destroyed_; }

  void RunLoop() override {
    while (!destroyed_)
      PumpOnce();
  }

 private:
  void PumpOnce() {
    // Negative means no timer is set, and the wait has no time-out; with a deadline 250 ms ahead
    // the wait lasts at most 250 ms.
    const int64_t wait = timers_.TimeUntilNext(NowMs());
    HANDLE watched[2] = {interrupt_, wake_};
    const DWORD ready = WaitForMultipleObjects(
        2, watched, FALSE, wait < 0 ? INFINITE : static_cast<DWORD>(wait));
    // With both events set, the wait reports the interrupt, the lower index. Only that event is
    // reset, so the wake is seen on the next pump.
    if (ready == WAIT_OBJECT_0)
      handler_->OnInterrupt();
    // OnInterrupt may have destroyed the window; then no timer runs.
    if (destroyed_)
      return;
    if (ready == WAIT_OBJECT_0 + 1)
      wakes_.MakeDue(&timers_, NowMs());
    // Runs on a time-out as well as after a wake.
    timers_.RunDue(&NowMs);
  }

  ConsoleWindowHandler* handler_;
  HANDLE interrupt_;  // auto-reset: one interrupt per wait
  HANDLE wake_;       // auto-reset
  TimerWakes wakes_;
  TimerSchedule timers_;
  bool destroyed_ = false;
};

}  // namespace

std::unique_ptr<ConsoleWindow> ConsoleWindow::Create(
    ConsoleWindowHandler* handler,
    std::string* error) {
  if (g_window_exists.exchange(true)) {
    if (error)
      *error = "another console window exists";
    return nullptr;
  }
  HANDLE interrupt = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Both events are auto-reset. On any failure the handles already made are closed and the
  // single-window flag is released.
  if (interrupt == nullptr || wake == nullptr ||
      !RouteConsoleSignals(interrupt)) {
    if (error)
      *error = SystemMessage(LastErrorCode());
    if (interrupt != nullptr)
      CloseHandle(interrupt);
    if (wake != nullptr)
      CloseHandle(wake);
    g_window_exists = false;
    return nullptr;
  }
  return std::make_unique<WindowsConsoleWindow>(handler, interrupt, wake);
}

}  // namespace platform
