// The lock that lets only one run of a product work at a time: an advisory
// lock on a file in the product's data folder, held for as long as the
// object lives (also ended by the system when the process dies, so a killed
// run never leaves it behind).
//
// On Windows the lock is the file opened without sharing, and the holder
// word is kept beside it in "<path>.holder".
//
// Any thread, but one object per process is the intended use. Never throws;
// never blocks (a lock held elsewhere is answered at once).
#ifndef PLATFORM_RUN_LOCK_H_
#define PLATFORM_RUN_LOCK_H_

#include <string>

namespace platform {

class RunLock {
 public:
  enum class Result {
    kAcquired,
    kBusy,   // another process holds the lock
    kError,  // the lock file cannot be made or opened (last error set)
  };

  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Creates `path` when missing and takes the lock on it. The file is not
  // inherited by programs this process starts, so a launched application
  // never keeps the lock. Acquiring again while held answers kAcquired.
  // A file left by a killed holder is simply taken over. `holder` (a short
  // word such as "installer") is written into the file, so a refused
  // program can tell its user who is at work (HolderOf).
  Result Acquire(const std::string& path, const std::string& holder = {});
  // Removes the file and ends the lock (the destructor does it too), so a
  // finished run leaves nothing in the data folder.
  void Release();
  bool Held() const { return fd_ >= 0; }

  // The holder word in the lock file at `path`; empty when there is none,
  // the file cannot be read or its holder has not written it yet.
  static std::string HolderOf(const std::string& path);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace platform

#endif  // PLATFORM_RUN_LOCK_H_
