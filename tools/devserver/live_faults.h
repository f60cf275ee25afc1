// The fault switches in force, changed at run time by the control endpoint
// or DevServer::SetFaults while the handlers read them, and used up by the
// requests of the counted ones (status with a count, drop).
#ifndef TOOLS_DEVSERVER_LIVE_FAULTS_H_
#define TOOLS_DEVSERVER_LIVE_FAULTS_H_

#include <cstdint>
#include <functional>
#include <mutex>

#include "tools/devserver/dev_server_faults.h"

// Every operation may be called from any thread, and each is atomic: two
// requests never both take the last of a count.
class LiveFaults {
 public:
  explicit LiveFaults(const DevServerFaults& faults) : faults_(faults) {}

  DevServerFaults Get() const;
  void Set(const DevServerFaults& faults);
  // Lets `change` edit the faults; they are kept only when it says true.
  bool Update(const std::function<bool(DevServerFaults*)>& change);

  // The status a request answers with, or 0 to answer as usual, with the
  // Retry-After seconds (-1: none). A counted status applies to requests
  // of package files only, and uses one of its count.
  int TakeStatus(bool package_file, int* retry_after);
  // The body offset after which a package GET of `body_size` bytes closes
  // its connection by the drop fault, or -1; a drop uses one of its count.
  long TakeDrop(uint64_t body_size);

 private:
  mutable std::mutex lock_;
  DevServerFaults faults_;
};

#endif  // TOOLS_DEVSERVER_LIVE_FAULTS_H_
