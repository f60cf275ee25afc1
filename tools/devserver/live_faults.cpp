#include "tools/devserver/live_faults.h"

DevServerFaults LiveFaults::Get() const {
  std::lock_guard<std::mutex> guard(lock_);
  return faults_;
}

void LiveFaults::Set(const DevServerFaults& faults) {
  std::lock_guard<std::mutex> guard(lock_);
  faults_ = faults;
}
