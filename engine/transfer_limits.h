// The bounds a package transfer keeps against a server that lies or
// dawdles. Pure arithmetic over figures the transfer hands in (sizes,
// bytes received, a clock reading), so the rules can be checked without a
// network:
//   - the body may not be longer than the size request announced; with no
//     announced size, not longer than the free space the size check would
//     have allowed;
//   - what the unpacking stream may write before the package is verified
//     grows with the bytes that actually arrived (16 times them and 16 MB
//     more), never with what a header claims, and never beyond the room
//     left on the disk;
//   - a transfer that averages less than a minimum rate over a whole
//     window is too slow (a stalled one is caught sooner by the transfer's
//     own no-bytes limit).
//
// Threads: the functions are pure; a TransferPace belongs to the thread
// that feeds it (the transfer's callbacks). Nothing blocks or throws.
#ifndef ENGINE_TRANSFER_LIMITS_H_
#define ENGINE_TRANSFER_LIMITS_H_

#include <cstdint>
#include <deque>

// A figure that sets no limit.
inline constexpr int64_t kNoLimit = -1;

// The most body bytes to take: `announced` when the size request gave one
// (>= 0), else `free_bytes` of the download's disk when that is known,
// else kNoLimit.
int64_t BodyLimit(int64_t announced, int64_t free_bytes);

// What the stream may have written in all once `arrived` bytes of the
// package are in: 16 * arrived + 16 MB, at most `room` (the disk's free
// bytes less the package and a reserve), never below 0.
int64_t StreamBudget(int64_t arrived, int64_t room);

// Watches the bytes received over time and says when a transfer has
// averaged less than `min_bytes_per_second` over the last
// `window_seconds`. A transfer younger than the window is never too slow.
class TransferPace {
 public:
  TransferPace(int64_t window_seconds, int64_t min_bytes_per_second);

  // Starts over: the transfer begins at `now_ms` with nothing received.
  void Restart(int64_t now_ms);
  // `total` bytes have been received by `now_ms` (a monotonic clock in
  // milliseconds). Readings that go back in time are ignored.
  void Add(int64_t now_ms, int64_t total);
  // A whole window held fewer bytes than the minimum rate asks for; it
  // stays so until Restart.
  bool TooSlow() const { return too_slow_; }

  int64_t window_seconds() const { return window_ms_ / 1000; }
  int64_t min_bytes_per_second() const { return min_rate_; }

 private:
  struct Reading {
    int64_t time_ms;
    int64_t total;
  };

  const int64_t window_ms_;
  const int64_t min_rate_;
  // Oldest first; the first one is the newest reading at least one
  // window old, once there is one.
  std::deque<Reading> readings_;
  bool too_slow_ = false;
};

#endif  // ENGINE_TRANSFER_LIMITS_H_
