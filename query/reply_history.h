// The last good reply per parameter string, kept in memory for the life of
// the process so that a query sent with history can fall back on it when
// the service cannot be reached. Never stored on disk. Only synchronous
// exchanges write it; a lock keeps readers on other threads safe anyway.
#ifndef QUERY_REPLY_HISTORY_H_
#define QUERY_REPLY_HISTORY_H_

#include <string>

// Replaces any earlier reply for the same key (the whole parameter string,
// fixed parameters included).
void RememberReply(const std::string& key, const std::string& reply);
// False when no reply is remembered for exactly this key.
bool FindRememberedReply(const std::string& key, std::string* reply);
void ClearReplyHistoryForTesting();

#endif  // QUERY_REPLY_HISTORY_H_
