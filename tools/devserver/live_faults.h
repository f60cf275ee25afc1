// The fault switches in force, changed at run time by the control endpoint
// or DevServer::SetFaults while the handlers read them.
#ifndef TOOLS_DEVSERVER_LIVE_FAULTS_H_
#define TOOLS_DEVSERVER_LIVE_FAULTS_H_

#include <mutex>

#include "tools/devserver/dev_server_faults.h"

// Every operation may be called from any thread.
class LiveFaults {
 public:
  explicit LiveFaults(const DevServerFaults& faults) : faults_(faults) {}

  DevServerFaults Get() const;
  void Set(const DevServerFaults& faults);

 private:
  mutable std::mutex lock_;
  DevServerFaults faults_;
};

#endif  // TOOLS_DEVSERVER_LIVE_FAULTS_H_
