// The facts under the status text (the window's detail line, and the
// progress line of -silent): how far a download is ("45% · 58.3 MB of
// 127.1 MB · about 30 s left"), how far the unpacking after it is ("1,204
// of 3,380 items"), whom a request waits for ("Contacting
// updates.example.com..."), and that a download started over.
//
// The time left comes from a rate smoothed over a few seconds, is shown
// only once the download has run long enough for the rate to mean
// something, and then counts down with the clock, moving to a new
// estimate only when that differs from it by more than a fifth (and a few
// seconds): it never jumps about with every burst of the network. A
// download that receives nothing for a few seconds (a stall, a wait to
// try again) shows none until bytes come again.
//
// Window thread only (a plain object the engine owns); the clock is given
// to every call, so tests drive it. Nothing throws but std::bad_alloc.
#ifndef ENGINE_PROGRESS_DETAIL_H_
#define ENGINE_PROGRESS_DETAIL_H_

#include <cstdint>
#include <string>

class TimeLeftEstimate {
 public:
  // How long the rate must have been measured before a time is shown, and
  // how long without a byte hides it.
  static constexpr int64_t kSteadyAfterMs = 3000;
  static constexpr int64_t kStalledAfterMs = 2000;

  // `done` bytes have arrived by `now_ms` (a monotonic clock).
  void Add(double done, int64_t now_ms);
  // Seconds left for `total` bytes at `now_ms`; -1 while not steady.
  int64_t SecondsLeft(double total, int64_t now_ms);
  // A new transfer (or one that started over): nothing measured yet.
  void Restart() { *this = TimeLeftEstimate(); }

 private:
  int64_t firstMs_ = -1;
  int64_t lastMs_ = -1;
  double lastDone_ = 0;
  double rate_ = -1;  // bytes per millisecond, smoothed; -1: none yet
  double doneNow_ = 0;
  // When the count last grew.
  int64_t grewMs_ = -1;
  // The moment the shown time runs out; -1 while nothing is shown.
  int64_t endMs_ = -1;
};

// "about 30 s left", "about 4 min left", "about 1 h 5 min left"; empty for
// a negative count.
std::string TimeLeftText(int64_t seconds);

// "45% · 58.3 MB of 127.1 MB", then " · " and `time_left` when there is
// one; the bytes alone while `total` is unknown (0).
std::string TransferDetail(double done,
                           double total,
                           const std::string& time_left);
// "1,204 of 3,380 items".
std::string UnpackDetail(int64_t done, int64_t total);
// "Contacting <host>...".
std::string ContactingDetail(const std::string& host);
// What the detail line says, before the facts, for a few seconds after a
// download started over from its first byte.
inline constexpr char kStartedOverDetail[] =
    "The server sent the whole file again: starting over";

// The host (with its port, when the URL names one) of an http or https
// URL: what "Contacting" names; the URL itself when it has no host part.
std::string UrlHost(const std::string& url);

#endif  // ENGINE_PROGRESS_DETAIL_H_
