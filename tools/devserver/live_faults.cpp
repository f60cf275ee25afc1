/*
 * Keeps the fault switches behind one mutex, so the control path can replace or edit them while
 * request handlers copy them or spend the counted ones. Each method does its whole read, change
 * and write under that lock.
 */
#include "tools/devserver/live_faults.h"

DevServerFaults LiveFaults::Get() const {
  std::lock_guard<std::mutex> guard(lock_);
  return faults_;
}

void LiveFaults::Set(const DevServerFaults& faults) {
  std::lock_guard<std::mutex> guard(lock_);
  faults_ = faults;
}

bool LiveFaults::Update(const std::function<bool(DevServerFaults*)>& change) {
  std::lock_guard<std::mutex> guard(lock_);
  // Edits a copy, so a change that returns false leaves the faults exactly as they were.
  DevServerFaults changed = faults_;
  if (!change(&changed))
    return false;
  faults_ = changed;
  return true;
}

int LiveFaults::TakeStatus(bool package_file, int* retry_after) {
  std::lock_guard<std::mutex> guard(lock_);
  const int status = faults_.status;
  *retry_after = faults_.retry_after;
  // An uncounted status answers every request and is never used up. With status 503 and count 2,
  // two package requests get 503, the third gets 0.
  if (status == 0 || faults_.status_count <= 0)
    return status;
  if (!package_file)
    return 0;
  if (--faults_.status_count == 0) {
    faults_.status = 0;
    faults_.retry_after = -1;
  }
  return status;
}

long LiveFaults::TakeDrop(uint64_t body_size) {
  std::lock_guard<std::mutex> guard(lock_);
  const long after = faults_.drop_after;
  // A body no longer than the drop offset would end before it, so it spends nothing: drop_after
  // 1000 with 800 bytes gives -1.
  if (after < 0 || faults_.drop_count <= 0 ||
      body_size <= static_cast<uint64_t>(after)) {
    return -1;
  }
  if (--faults_.drop_count == 0)
    faults_.drop_after = -1;
  return after;
}
