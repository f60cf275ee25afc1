/*
 * Runs one "get_package_version" query for a topic on a worker thread. The object and the thread
 * body share one State through a shared_ptr that holds the inputs, the answer, the report gate and
 * the finished flag. Either side may therefore outlive the other, and Abandon only closes the
 * gate.
 */
#include "engine/version_query.h"

#include <exception>

#include "engine/report_gate.h"
#include "query/reply_protocol.h"
#include "query/server_query.h"
#include "support/report.h"

VersionQuery::VersionQuery(const std::string& topic, long time_limit_seconds)
    : state_(std::make_shared<State>()) {
  state_->topic = topic;
  state_->timeLimitSeconds = time_limit_seconds;
  state_->gate = std::make_shared<ReportGate>();
}

std::function<void()> VersionQuery::Body() const {
  std::shared_ptr<State> state = state_;
  // The lambda holds its own copy of the pointer, so State stays alive after the VersionQuery is
  // gone.
  return [state] { Run(state); };
}

void VersionQuery::Run(const std::shared_ptr<State>& state) {
  ScopedReportGate gated(state->gate);
  // The thread's boundary: nothing may leave it by exception.
  try {
    ServerQuery query;
    query.AddParam("get_package_version");
    query.AddParam("topic_name", state->topic);
    // A limit of 30 seconds becomes 30000 ms.
    query.timeLimitMs = state->timeLimitSeconds * 1000;
    query.Send(nullptr, true, false, true, false);
    auto success = query.values.find("get_package_version_success");
    // Success needs all three: the exchange worked, the reply has the key, and its flag parses as
    // true.
    state->answer.succeeded = query.succeeded &&
                              success != query.values.end() &&
                              ParseFlag(success->second.c_str());
    state->answer.values = std::move(query.values);
    state->answer.failure = query.failure;
  } catch (const std::exception& e) {
    state->answer.succeeded = false;
    // Through the hooks, which pass the gate.
    ErrorReport("VersionQuery: the query ended by an exception: %s", e.what());
  }
  // Reached on both paths, so Finished turns true even after an exception.
  state->finished = true;
}

const VersionQuery::Answer& VersionQuery::answer() const {
  return state_->answer;
}

void VersionQuery::Abandon() {
  state_->gate->Close();
}

bool VersionQuery::Finished() const {
  return state_->finished;
}
