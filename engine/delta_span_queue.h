// The spans an update's two requests take turns on. The changes the item
// index shows are known at once and fetched while the live files are still
// being hashed; what the hashing finds changed on this computer is added
// after, and only then is the queue closed. Longest first, so that the two
// requests end close together, the short ones filling in at the end.
//
// Any thread may call any method; Take blocks while the queue is empty but
// still open, looking at `stop` at least every 100 ms. Nothing throws.
#ifndef ENGINE_DELTA_SPAN_QUEUE_H_
#define ENGINE_DELTA_SPAN_QUEUE_H_

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "engine/delta_plan.h"

class DeltaSpanQueue {
 public:
  void Add(std::vector<DeltaSpan> spans);
  // No more spans come: Take answers false once the queue is empty.
  void Close();
  // Nothing more is taken: Take answers false from now on.
  void Abandon();

  // The longest span waiting, once there is one; false when the queue is
  // closed and empty, abandoned, or `stop` (may be null) is set.
  bool Take(DeltaSpan* span, const std::atomic<bool>* stop);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Shortest first: Take pops the back.
  std::vector<DeltaSpan> waiting_;
  bool closed_ = false;
  bool abandoned_ = false;
};

#endif  // ENGINE_DELTA_SPAN_QUEUE_H_
