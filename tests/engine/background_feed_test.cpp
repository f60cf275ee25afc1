#include "engine/background_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// The package's hash must see exactly the received bytes, in order, by the
// time Finish returns, also when the consumer is slower than the producer
// and the backlog is full most of the time; a block larger than the whole
// backlog still passes.
TEST(BackgroundFeedTest, TheConsumerGetsEveryByteInOrderBeforeFinishReturns) {
  struct Case {
    const char* name;
    size_t max_pending;
    int consumer_pause_us;
  };
  const Case cases[] = {
      {"roomy, fast consumer", 1 << 20, 0},
      {"full backlog, slow consumer", 64, 200},
      {"blocks larger than the backlog", 8, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string received;
    std::atomic<int> on_producer_thread{0};
    const std::thread::id producer = std::this_thread::get_id();
    std::string sent;
    {
      BackgroundFeed feed(
          [&](const char* data, size_t size) {
            if (std::this_thread::get_id() == producer)
              ++on_producer_thread;
            received.append(data, size);
            std::this_thread::sleep_for(
                std::chrono::microseconds(c.consumer_pause_us));
          },
          c.max_pending);
      for (int i = 0; i < 200; ++i) {
        const std::string block = std::to_string(i) + std::string(i % 40, 'x');
        feed.Push(block.data(), block.size());
        sent += block;
      }
      feed.Push("", 0);  // nothing to take
      feed.Finish();
      EXPECT_EQ(received, sent);
      feed.Finish();  // again: nothing happens
    }
    EXPECT_EQ(on_producer_thread, 0);
  }
}

// A feed that goes out of scope (the transfer ended by an exception or a
// cancel) still hands over what it holds and leaves no thread behind.
TEST(BackgroundFeedTest, DestructionFinishes) {
  std::string received;
  {
    BackgroundFeed feed(
        [&](const char* data, size_t size) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          received.append(data, size);
        },
        4);
    feed.Push("abc", 3);
    feed.Push("def", 3);
  }
  EXPECT_EQ(received, "abcdef");
}

}  // namespace
