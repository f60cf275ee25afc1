#include "support/unzip_worker_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace {

// Items added but not yet taken back.
constexpr size_t kWindow = 1024;
// The calling thread is woken to add items when fewer than this wait: it
// wakes once per few hundred small items, not once per item.
constexpr size_t kLowWater = 256;
// A worker takes up to this many neighbouring items at once, as long as
// they hold no more than kRunBytes together (one larger item goes alone).
constexpr size_t kRunItems = 32;
constexpr int64_t kRunBytes = 512 << 10;
// How often a waiting calling thread looks at the stop flag by itself.
constexpr std::chrono::milliseconds kStopPoll{20};

}  // namespace

UnzipWorkerPool::UnzipWorkerPool(RunItem run,
                                 MakeWriter make_writer,
                                 std::function<bool()> stop_seen)
    : run_(std::move(run)),
      make_writer_(std::move(make_writer)),
      stop_seen_(std::move(stop_seen)) {}

UnzipWorkerPool::~UnzipWorkerPool() {
  Stop();
}

void UnzipWorkerPool::Start(size_t items) {
  unsigned wanted = std::max(1u, std::thread::hardware_concurrency());
  wanted = static_cast<unsigned>(std::min<size_t>(wanted, items));
  for (unsigned i = 0; i < wanted; ++i) {
    std::unique_ptr<UnzipItemWriter> writer = make_writer_();
    if (!writer->usable())
      break;
    writers_.push_back(std::move(writer));
  }
  worker_count_ = std::max<size_t>(1, writers_.size());
  for (const std::unique_ptr<UnzipItemWriter>& writer : writers_) {
    try {
      threads_.emplace_back(&UnzipWorkerPool::WorkerLoop, this, writer.get());
    } catch (const std::system_error&) {
      break;  // fewer workers, or the calling thread does the work
    }
  }
}

void UnzipWorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_)
    thread.join();
  threads_.clear();
}

bool UnzipWorkerPool::HasRoom() const {
  return window_.size() < kWindow;
}

void UnzipWorkerPool::Add(std::unique_ptr<UnzipTask> task) {
  if (!task->done)
    batch_.push_back(task.get());
  std::lock_guard<std::mutex> lock(mutex_);
  window_.push_back(std::move(task));
}

void UnzipWorkerPool::Hand() {
  if (batch_.empty())
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.insert(ready_.end(), batch_.begin(), batch_.end());
  }
  batch_.clear();
  work_ready_.notify_all();
}

void UnzipWorkerPool::AbandonQueued() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (UnzipTask* task : ready_) {
    task->stopped = true;
    task->done = true;
  }
  ready_.clear();
}

std::vector<std::unique_ptr<UnzipTask>> UnzipWorkerPool::TakeFinished() {
  std::vector<std::unique_ptr<UnzipTask>> finished;
  std::lock_guard<std::mutex> lock(mutex_);
  while (!window_.empty() && window_.front()->done) {
    finished.push_back(std::move(window_.front()));
    window_.pop_front();
  }
  return finished;
}

bool UnzipWorkerPool::Woken() const {
  if (!waiting_)
    return false;
  bool all_done = ready_.empty() && running_ == 0;
  switch (wake_) {
    case Wake::kAllDone:
      // Also after a stop: nothing may still be writing when the run
      // ends, and the workers give up their items within a chunk.
      return all_done;
    case Wake::kHead:
      // The last items: each is reported as soon as it can be.
      return all_done || stop_seen_() || window_.front()->done;
    case Wake::kRefill:
      return all_done || stop_seen_() ||
             (ready_.size() < kLowWater &&
              (window_.size() < kWindow || window_.front()->done));
  }
  return false;
}

void UnzipWorkerPool::WaitFor(Wake wake) {
  if (threads_.empty()) {
    RunHere();
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  waiting_ = true;
  wake_ = wake;
  while (!Woken())
    finished_.wait_for(lock, kStopPoll);
  waiting_ = false;
}

void UnzipWorkerPool::RunHere() {
  if (!own_)
    own_ = make_writer_();
  while (true) {
    UnzipTask* task = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ready_.empty())
        return;
      task = ready_.front();
      ready_.pop_front();
    }
    run_(*own_, *task);
    std::lock_guard<std::mutex> lock(mutex_);
    task->done = true;
  }
}

// Takes a run of neighbouring items at a time: they mostly share a folder,
// so the workers keep out of each other's folders (creating files in one
// folder is serialised by the system) and take the lock less.
void UnzipWorkerPool::WorkerLoop(UnzipItemWriter* writer) {
  std::vector<UnzipTask*> taken;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    work_ready_.wait(lock, [this] { return quit_ || !ready_.empty(); });
    if (ready_.empty())
      return;
    int64_t bytes = 0;
    // Leave some for the other workers when little is queued.
    size_t share = std::max<size_t>(1, ready_.size() / worker_count_);
    while (!ready_.empty() && taken.size() < std::min(kRunItems, share) &&
           (taken.empty() || bytes + ready_.front()->size() <= kRunBytes)) {
      bytes += ready_.front()->size();
      taken.push_back(ready_.front());
      ready_.pop_front();
    }
    running_ += static_cast<int>(taken.size());
    lock.unlock();
    for (UnzipTask* task : taken)
      run_(*writer, *task);
    lock.lock();
    for (UnzipTask* task : taken)
      task->done = true;
    running_ -= static_cast<int>(taken.size());
    taken.clear();
    if (Woken())
      finished_.notify_one();
  }
}
