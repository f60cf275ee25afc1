// Lets the engine stop listening to a thread it no longer waits for. A
// thread that runs under a gate (ScopedReportGate) has its reports
// delivered only while the gate is open; once Close has returned, none of
// its reports is in flight and none will reach the log again, so the log
// may close while the thread still runs.
//
// Threads: Close on any thread; PassReport on the reporting thread. A gate
// is shared (std::shared_ptr) by the thread and whoever may close it.
#ifndef ENGINE_REPORT_GATE_H_
#define ENGINE_REPORT_GATE_H_

#include <functional>
#include <memory>
#include <mutex>

class ReportGate {
 public:
  // Blocks while a report of the gated thread is being delivered.
  void Close();

  // Runs `deliver` unless the gate is closed, holding the gate meanwhile.
  void Pass(const std::function<void()>& deliver);

 private:
  std::mutex mutex_;
  bool open_ = true;
};

// Puts the calling thread under `gate` for the scope's life.
class ScopedReportGate {
 public:
  explicit ScopedReportGate(std::shared_ptr<ReportGate> gate);
  ~ScopedReportGate();
  ScopedReportGate(const ScopedReportGate&) = delete;
  ScopedReportGate& operator=(const ScopedReportGate&) = delete;

 private:
  std::shared_ptr<ReportGate> gate_;
};

// Delivers a report of the calling thread: straight away on a thread
// without a gate, else through its gate.
void PassReport(const std::function<void()>& deliver);

#endif  // ENGINE_REPORT_GATE_H_
