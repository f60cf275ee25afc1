/*
 * A thread-local pointer routes each thread's reports through its own gate, whose mutex makes
 * Close wait for a delivery in progress and refuse later ones.
 */
#include "engine/report_gate.h"

namespace {

// Set by ScopedReportGate, whose gate_ keeps the gate alive while it is set.
thread_local ReportGate* t_gate = nullptr;

}  // namespace

void ReportGate::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
}

void ReportGate::Pass(const std::function<void()>& deliver) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_)
    deliver();
}

ScopedReportGate::ScopedReportGate(std::shared_ptr<ReportGate> gate)
    : gate_(std::move(gate)) {
  t_gate = gate_.get();
}

ScopedReportGate::~ScopedReportGate() {
  t_gate = nullptr;
}

void PassReport(const std::function<void()>& deliver) {
  if (t_gate == nullptr)
    deliver();
  else
    t_gate->Pass(deliver);
}
