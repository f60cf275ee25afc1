/*
 * Stores replies in a map from parameter string to reply behind one mutex. Each call holds the
 * lock for its whole body, and Find copies the reply out so the caller holds no reference into the
 * map.
 */
#include "query/reply_history.h"

void ReplyHistory::Remember(const std::string& key, const std::string& reply) {
  std::lock_guard<std::mutex> guard(lock_);
  replies_[key] = reply;
}

bool ReplyHistory::Find(const std::string& key, std::string* reply) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = replies_.find(key);
  if (found == replies_.end())
    return false;
  *reply = found->second;
  return true;
}

void ReplyHistory::ClearForTesting() {
  std::lock_guard<std::mutex> guard(lock_);
  replies_.clear();
}
