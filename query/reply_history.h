// The last good reply per parameter string, kept in memory for the life of
// the process so that a query sent with history can fall back on it when
// the service cannot be reached. Never stored on disk. Only synchronous
// exchanges write it; a lock keeps readers on other threads safe anyway.
// One instance serves the whole process (ServerQuery::SharedReplyHistory).
#ifndef QUERY_REPLY_HISTORY_H_
#define QUERY_REPLY_HISTORY_H_

#include <map>
#include <mutex>
#include <string>

class ReplyHistory {
 public:
  // Replaces any earlier reply for the same key (the whole parameter
  // string, fixed parameters included).
  void Remember(const std::string& key, const std::string& reply);
  // False when no reply is remembered for exactly this key.
  bool Find(const std::string& key, std::string* reply) const;

  void ClearForTesting();

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::string> replies_;
};

#endif  // QUERY_REPLY_HISTORY_H_
