// The threads of an Unzip run and the items between them: one worker per
// core (or fewer), each with an UnzipItemWriter of its own, takes queued
// items and runs them, while the thread that called Unzip adds items in
// archive order and takes them back, finished, in that same order. Items
// read but not yet taken back form a window of bounded size, which bounds
// the memory a run holds and how far the workers may run ahead of an item
// that takes long.
//
// Threads: every method but the workers' own loop runs on the thread that
// made the pool. Without any worker thread that thread runs the queued
// items itself whenever it waits. Nothing throws.
#ifndef SUPPORT_UNZIP_WORKER_POOL_H_
#define SUPPORT_UNZIP_WORKER_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/unzip_item_writer.h"
#include "support/unzip_task.h"

class UnzipWorkerPool {
 public:
  using RunItem = std::function<void(UnzipItemWriter& writer, UnzipTask& task)>;
  using MakeWriter = std::function<std::unique_ptr<UnzipItemWriter>()>;

  // What the calling thread waits for.
  enum class Wake {
    // Room to add items, finished items to take back to make room, or a
    // stop.
    kRefill,
    // The first item in the window finished, or a stop.
    kHead,
    // Nothing queued or running any more, also after a stop.
    kAllDone,
  };

  // `run` runs one item on the thread of `writer`; `make_writer` makes a
  // writer for one thread (an unusable one ends the starting of workers);
  // `stop_seen` tells whether the run was stopped.
  UnzipWorkerPool(RunItem run,
                  MakeWriter make_writer,
                  std::function<bool()> stop_seen);
  // Stops the workers.
  ~UnzipWorkerPool();
  UnzipWorkerPool(const UnzipWorkerPool&) = delete;
  UnzipWorkerPool& operator=(const UnzipWorkerPool&) = delete;

  // Starts a worker per core, but no more than `items`.
  void Start(size_t items);
  // Waits for the workers to end; what is still queued stays queued.
  void Stop();

  // Whether the window has room for another item.
  bool HasRoom() const;
  bool empty() const { return window_.empty(); }

  // Adds `task` at the end of the window; one not done yet is queued for
  // the workers at the next Hand.
  void Add(std::unique_ptr<UnzipTask> task);
  // Lets the workers have the items added since the last Hand.
  void Hand();
  // Marks every queued item, not begun, as stopped and done.
  void AbandonQueued();
  // Takes the finished items at the head of the window, in order.
  std::vector<std::unique_ptr<UnzipTask>> TakeFinished();
  // Returns once what `wake` says is so.
  void WaitFor(Wake wake);

 private:
  // Under the lock: whether the calling thread has something to do.
  bool Woken() const;
  // Without workers the calling thread runs what is queued itself.
  void RunHere();
  void WorkerLoop(UnzipItemWriter* writer);

  const RunItem run_;
  const MakeWriter make_writer_;
  const std::function<bool()> stop_seen_;
  std::vector<std::unique_ptr<UnzipItemWriter>> writers_;
  std::unique_ptr<UnzipItemWriter> own_;
  std::vector<std::thread> threads_;
  // Fixed before any worker runs; the workers read it.
  size_t worker_count_ = 1;
  // Added since the last Hand; the calling thread's own.
  std::vector<UnzipTask*> batch_;

  // Guards everything below, and UnzipTask::done.
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable finished_;
  // Items added but not yet taken back, in archive order.
  std::deque<std::unique_ptr<UnzipTask>> window_;
  // Items queued for the workers, in archive order.
  std::deque<UnzipTask*> ready_;
  int running_ = 0;
  // Whether the calling thread waits, and for what.
  bool waiting_ = false;
  Wake wake_ = Wake::kAllDone;
  bool quit_ = false;
};

#endif  // SUPPORT_UNZIP_WORKER_POOL_H_
