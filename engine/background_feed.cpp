/*
 * Moves byte blocks from a producer to a consumer thread through a deque kept under one mutex. A
 * single condition variable wakes both sides: Run when a block arrives or finishing is set, and
 * Push when pending bytes drop. Run calls the consumer without holding the lock.
 */
#include "engine/background_feed.h"

#include <boost/thread/lock_guard.hpp>
#include <utility>

BackgroundFeed::BackgroundFeed(Consumer consumer, size_t max_pending)
    : consumer_(std::move(consumer)),
      maxPending_(max_pending),
      thread_([this] { Run(); }) {}

BackgroundFeed::~BackgroundFeed() {
  Finish();
}

void BackgroundFeed::Push(const char* data, size_t size) {
  if (size == 0)
    return;
  // The copy is made before the lock is taken, so copying never holds up the consumer thread.
  std::vector<char> block(data, data + size);
  boost::unique_lock<boost::mutex> lock(mutex_);
  // One block is always taken, however large, or it would wait for ever.
  while (pending_ > 0 && pending_ + size > maxPending_)
    changed_.wait(lock);
  pending_ += size;
  blocks_.push_back(std::move(block));
  changed_.notify_all();
}

void BackgroundFeed::Finish() {
  {
    boost::lock_guard<boost::mutex> lock(mutex_);
    finishing_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable())
    thread_.join();
}

void BackgroundFeed::Run() {
  boost::unique_lock<boost::mutex> lock(mutex_);
  for (;;) {
    while (blocks_.empty() && !finishing_)
      changed_.wait(lock);
    // Blocks still queued when finishing is set are consumed first; the thread ends only once the
    // queue is empty.
    if (blocks_.empty())
      return;  // finishing, and everything was taken
    std::vector<char> block = std::move(blocks_.front());
    blocks_.pop_front();
    lock.unlock();
    consumer_(block.data(), block.size());
    lock.lock();
    pending_ -= block.size();
    changed_.notify_all();
  }
}
