// Hands a stream of byte blocks to a consumer on a thread of its own, in
// order, so that slow work on every byte (the package's hash for its
// signature) runs beside the transfer instead of between its blocks. Each
// block is copied; when `max_pending` bytes wait already, Push waits for the
// consumer, so a slow consumer slows the transfer down rather than filling
// the memory.
//
// Threads: Push and Finish come from one producer thread; the consumer runs
// on the feed's thread only. Finish returns once the consumer has taken
// every block pushed before it; after that the consumer's results may be
// read by the producer. The destructor finishes. Nothing throws except
// boost::thread_resource_error when the thread cannot be started and
// std::bad_alloc.
#ifndef ENGINE_BACKGROUND_FEED_H_
#define ENGINE_BACKGROUND_FEED_H_

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

class BackgroundFeed {
 public:
  using Consumer = std::function<void(const char* data, size_t size)>;

  BackgroundFeed(Consumer consumer, size_t max_pending);
  ~BackgroundFeed();
  BackgroundFeed(const BackgroundFeed&) = delete;
  BackgroundFeed& operator=(const BackgroundFeed&) = delete;

  void Push(const char* data, size_t size);
  // Waits until every block pushed so far has been consumed and ends the
  // thread; nothing may be pushed after. Calling it again does nothing.
  void Finish();

 private:
  void Run();

  const Consumer consumer_;
  const size_t maxPending_;
  boost::mutex mutex_;
  boost::condition_variable changed_;
  std::deque<std::vector<char>> blocks_;
  size_t pending_ = 0;
  bool finishing_ = false;
  boost::thread thread_;
};

#endif  // ENGINE_BACKGROUND_FEED_H_
