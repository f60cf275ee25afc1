/*
 * Keeps the waiting spans under one mutex, sorted by length, so that the fetching threads drain
 * them from the longest down while the hashing adds more and then closes or abandons the queue.
 */
#include "engine/delta_span_queue.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

void DeltaSpanQueue::Add(std::vector<DeltaSpan> spans) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.insert(waiting_.end(), std::make_move_iterator(spans.begin()),
                    std::make_move_iterator(spans.end()));
    // stable_sort keeps spans of equal length in the order they were added, so the later one of a
    // tie is taken first.
    std::stable_sort(waiting_.begin(), waiting_.end(),
                     [](const DeltaSpan& a, const DeltaSpan& b) {
                       return a.length() < b.length();
                     });
  }
  changed_.notify_all();
}

void DeltaSpanQueue::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void DeltaSpanQueue::Abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
  }
  changed_.notify_all();
}

bool DeltaSpanQueue::Take(DeltaSpan* span, const std::atomic<bool>* stop) {
  constexpr auto kLookAtStop = std::chrono::milliseconds(100);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (abandoned_ || (stop != nullptr && *stop))
      return false;
    if (!waiting_.empty()) {
      *span = std::move(waiting_.back());
      waiting_.pop_back();
      return true;
    }
    if (closed_)
      return false;
    // The timed wait lets Take see `stop`, which nothing notifies.
    changed_.wait_for(lock, kLookAtStop);
  }
}
