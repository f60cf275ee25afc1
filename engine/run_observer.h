// What a run shows, for a presentation other than the window (the console
// of an unattended run). The engine calls it where it updates its window:
// on every status change, and on each timer tick that saw bytes move.
//
// Called on the window thread only, from inside the engine's own calls; an
// observer must not call back into the run sequence (except
// Installer::CancelRun from its own loop, never from these calls). Nothing
// here may throw.
#ifndef ENGINE_RUN_OBSERVER_H_
#define ENGINE_RUN_OBSERVER_H_

#include <string>

struct RunProgress {
  // 0 to 1 over the whole run (download and unpacking together).
  float fraction = 0;
  // Bytes of the packages transferred so far and in all; `bytesTotal` is
  // 0 while the sizes are unknown.
  double bytesDone = 0;
  double bytesTotal = 0;
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The status text changed (the same text the log's "Status:" lines
  // carry, without the speed).
  virtual void OnStatus(const std::string& text) = 0;
  // A new figure of the transfer speed, which the window shows after the
  // status text as "(%.2f KBps)" until the status changes.
  virtual void OnSpeed(float kbps) = 0;
  // The fraction or the byte counts changed.
  virtual void OnProgress(const RunProgress& progress) = 0;
  // The detail line under the status text changed (engine/
  // progress_detail.h: shares, sizes, time left, items); empty when the
  // step has none. Told before each OnProgress it goes with, and when a
  // step starts.
  virtual void OnDetail(const std::string& /*text*/) {}
};

#endif  // ENGINE_RUN_OBSERVER_H_
