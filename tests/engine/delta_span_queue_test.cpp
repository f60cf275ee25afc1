// The spans an update's two requests take turns on: longest first, added
// while they are taken, and an end that no taker misses.
#include "engine/delta_span_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace {

DeltaSpan Span(uint64_t first, uint64_t length) {
  DeltaSpan span;
  span.first = first;
  span.last = first + length - 1;
  return span;
}

std::vector<uint64_t> TakeAll(DeltaSpanQueue* queue,
                              const std::atomic<bool>* stop) {
  std::vector<uint64_t> firsts;
  DeltaSpan span;
  while (queue->Take(&span, stop))
    firsts.push_back(span.first);
  return firsts;
}

TEST(DeltaSpanQueueTest, TakesTheLongestFirst) {
  DeltaSpanQueue queue;
  queue.Add({Span(0, 10), Span(100, 300), Span(500, 20)});
  queue.Add({Span(1000, 50)});
  queue.Close();
  EXPECT_EQ(TakeAll(&queue, nullptr),
            std::vector<uint64_t>({100, 1000, 500, 0}));
}

TEST(DeltaSpanQueueTest, AnOpenQueueKeepsItsTakerUntilClosed) {
  DeltaSpanQueue queue;
  std::future<std::vector<uint64_t>> taker =
      std::async(std::launch::async, TakeAll, &queue, nullptr);
  EXPECT_EQ(taker.wait_for(std::chrono::milliseconds(150)),
            std::future_status::timeout);
  queue.Add({Span(7, 1)});
  queue.Close();
  EXPECT_EQ(taker.get(), std::vector<uint64_t>({7}));
}

TEST(DeltaSpanQueueTest, AbandonedOrStoppedNothingMoreIsTaken) {
  DeltaSpanQueue abandoned;
  abandoned.Add({Span(0, 10)});
  abandoned.Abandon();
  EXPECT_TRUE(TakeAll(&abandoned, nullptr).empty());

  // Open and empty: the stop ends the wait all the same.
  DeltaSpanQueue waiting;
  std::atomic<bool> stop{false};
  std::future<std::vector<uint64_t>> taker =
      std::async(std::launch::async, TakeAll, &waiting, &stop);
  stop = true;
  EXPECT_TRUE(taker.get().empty());
}

}  // namespace
