// The question for the latest package version, asked away from the window
// thread so that the window keeps painting and answering Escape while the
// web service takes its time (its own time-outs are long).
//
// The query runs on a thread the caller makes from Body() (the engine's one
// worker). Its result is read on the window thread after that thread has
// been joined. A run that ends before the answer (a cancel, the engine's
// destruction) calls Abandon and detaches the thread instead of waiting:
// the thread keeps nothing but its share of the result and the query of
// its own, so the engine may go away, and from Abandon on none of its
// reports reaches the log (a cancelled run logs no failure of its query).
//
// Threads: everything but the body on the window thread. Nothing throws
// except boost::thread_resource_error from the caller's thread creation.
#ifndef ENGINE_VERSION_QUERY_H_
#define ENGINE_VERSION_QUERY_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "query/network_failure.h"

class ReportGate;

class VersionQuery {
 public:
  struct Answer {
    // The query was sent, parsed and answered with
    // "get_package_version_success" set.
    bool succeeded = false;
    std::map<std::string, std::string> values;
    // Why the query failed, when the exchange itself did.
    NetworkFailure failure;
  };

  // A whole answer must have come within `time_limit_seconds` of the send,
  // connection included: a service that drips its reply, or keeps the
  // connection open without one, ends as NetworkFailure::kDeadline.
  VersionQuery(const std::string& topic, long time_limit_seconds);

  // The thread's body: the query "get_package_version" for the topic, sent
  // synchronously with echo on, no history and no saving when it fails.
  std::function<void()> Body() const;

  // Valid once the thread has been joined.
  const Answer& answer() const;

  // Stops listening to the thread (waits for a report in flight).
  void Abandon();

  // Whether the body has ended; any thread. For tests.
  bool Finished() const;

 private:
  struct State {
    std::string topic;
    long timeLimitSeconds = 0;
    Answer answer;
    std::shared_ptr<ReportGate> gate;
    std::atomic<bool> finished{false};
  };
  static void Run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

#endif  // ENGINE_VERSION_QUERY_H_
