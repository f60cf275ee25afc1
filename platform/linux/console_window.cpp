// The console window's loop: poll() on a self-pipe that the signal handler
// writes to, with the next timer deadline as the time-out. The handler only
// writes one byte; everything else happens in the loop.
#include "platform/console_window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/common/timer_schedule.h"

namespace platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// The write end of the live window's pipe, -1 without one. Read by the
// signal handler, so a lock-free atomic rather than a member.
std::atomic<int> g_interrupt_fd{-1};

void OnSignal(int) {
  const int saved = errno;
  const int fd = g_interrupt_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already holds an interrupt that nobody has read yet.
    [[maybe_unused]] const ssize_t ignored = write(fd, &byte, 1);
  }
  errno = saved;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class LinuxConsoleWindow : public ConsoleWindow {
 public:
  LinuxConsoleWindow(ConsoleWindowHandler* handler,
                     int read_fd,
                     int write_fd,
                     int wake_fd,
                     const struct sigaction (&previous)[2])
      : handler_(handler),
        read_fd_(read_fd),
        write_fd_(write_fd),
        wake_fd_(wake_fd) {
    for (int i = 0; i < 2; ++i)
      previous_[i] = previous[i];
  }

  ~LinuxConsoleWindow() override {
    // Only a handler that is still ours goes back to what was there: one
    // set since (IgnoreInterruptsUntilExit) stays.
    for (int i = 0; i < 2; ++i) {
      struct sigaction current {};
      if (sigaction(kSignals[i], nullptr, &current) == 0 &&
          current.sa_handler == &OnSignal)
        sigaction(kSignals[i], &previous_[i], nullptr);
    }
    g_interrupt_fd = -1;
    close(read_fd_);
    close(write_fd_);
    close(wake_fd_);
  }

  void SetTimer(int id,
                int period_ms,
                std::function<void()> callback) override {
    if (!destroyed_)
      timers_.Set(id, period_ms, std::move(callback), NowMs());
  }
  void KillTimer(int id) override { timers_.Kill(id); }
  void WakeTimer(int id) override {
    wakes_.Add(id);
    const uint64_t one = 1;
    // A counter that cannot take more is already set: the loop wakes.
    [[maybe_unused]] const ssize_t ignored = write(wake_fd_, &one, sizeof one);
  }
  void Invalidate(const Rect&) override {}
  void Update() override {}

  MessageBoxAnswer ShowMessageBox(const std::string& text,
                                  const std::string& caption,
                                  MessageBoxButtons buttons) override {
    if (destroyed_)
      return MessageBoxAnswer::kCancel;
    handler_->OnMessageBox(text, caption, buttons);
    return buttons == MessageBoxButtons::kOk ? MessageBoxAnswer::kOk
                                             : MessageBoxAnswer::kCancel;
  }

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
    const int64_t wait = timers_.TimeUntilNext(NowMs());
    pollfd watched[2] = {{read_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = poll(watched, 2, static_cast<int>(wait));
    if (ready > 0 && (watched[0].revents & POLLIN) != 0 && TakeInterrupts())
      handler_->OnInterrupt();
    if (destroyed_)
      return;
    if (ready > 0 && (watched[1].revents & POLLIN) != 0)
      TakeWakes();
    timers_.RunDue(&NowMs);
  }

  void TakeWakes() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t ignored =
        read(wake_fd_, &count, sizeof count);
    wakes_.MakeDue(&timers_, NowMs());
  }

  // Empties the pipe; true when it held anything.
  bool TakeInterrupts() {
    bool any = false;
    char bytes[16];
    while (read(read_fd_, bytes, sizeof(bytes)) > 0)
      any = true;
    return any;
  }

  ConsoleWindowHandler* handler_;
  int read_fd_;
  int write_fd_;
  // Counts WakeTimer calls (eventfd) so that a waiting poll() ends.
  int wake_fd_;
  TimerWakes wakes_;
  struct sigaction previous_[2];
  TimerSchedule timers_;
  bool destroyed_ = false;
};

}  // namespace

std::unique_ptr<ConsoleWindow> ConsoleWindow::Create(
    ConsoleWindowHandler* handler,
    std::string* error) {
  if (g_interrupt_fd.load() >= 0) {
    if (error)
      *error = "another console window exists";
    return nullptr;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error)
      *error = std::strerror(errno);
    return nullptr;
  }
  const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    if (error)
      *error = std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  g_interrupt_fd = fds[1];
  struct sigaction catcher {};
  catcher.sa_handler = &OnSignal;
  sigemptyset(&catcher.sa_mask);
  // Restarted calls: a worker thread's file or socket call must not fail
  // because the signal happened to land on its thread.
  catcher.sa_flags = SA_RESTART;
  struct sigaction previous[2] = {};
  for (int i = 0; i < 2; ++i) {
    if (sigaction(kSignals[i], &catcher, &previous[i]) != 0) {
      if (error)
        *error = std::strerror(errno);
      for (int j = 0; j < i; ++j)
        sigaction(kSignals[j], &previous[j], nullptr);
      g_interrupt_fd = -1;
      close(fds[0]);
      close(fds[1]);
      close(wake_fd);
      return nullptr;
    }
  }
  return std::make_unique<LinuxConsoleWindow>(handler, fds[0], fds[1], wake_fd,
                                              previous);
}

}  // namespace platform
