#include "query/reply_history.h"

#include <map>
#include <mutex>

#include "query/server_query.h"
#include "support/report.h"
#include "support/system_error_text.h"

namespace {

struct History {
  std::mutex lock;
  std::map<std::string, std::string> replies;
};

History& ReplyHistory() {
  static History history;
  return history;
}

}  // namespace

void RememberReply(const std::string& key, const std::string& reply) {
  History& history = ReplyHistory();
  std::lock_guard<std::mutex> guard(history.lock);
  history.replies[key] = reply;
}

bool FindRememberedReply(const std::string& key, std::string* reply) {
  History& history = ReplyHistory();
  std::lock_guard<std::mutex> guard(history.lock);
  auto found = history.replies.find(key);
  if (found == history.replies.end())
    return false;
  *reply = found->second;
  return true;
}

void ClearReplyHistoryForTesting() {
  History& history = ReplyHistory();
  std::lock_guard<std::mutex> guard(history.lock);
  history.replies.clear();
}

bool ServerQuery::TryHistory(int code) {
  std::string reply;
  if (FindRememberedReply(params, &reply))
    return ProcessResponse(reply, echo);
  ErrorReport(
      "ServerQuery::TryHistory(): Error %i; cannot fall back on saved "
      "historical query result for \"%s\" because it does not exist in "
      "history yet (%s).",
      code, params.c_str(), LastSystemErrorText().c_str());
  errorCode = code;
  return false;
}
