// Queries saved to be sent later. A query sent with "save if failed" is
// written, enciphered, to a ".ssq" file in the folder the host names
// (PendingFolderHook) when its exchange fails; before later sends the files
// are replayed, oldest first, and deleted once accepted.
//
// File name: "<seconds since 1970>_<saved this run>_<collision 0..49>.ssq".
// Content: a memory stream holding the parameter string and the form body,
// enciphered with the saved-query key.
//
// One instance serves the whole process (ServerQuery::SharedPendingQueries).
// Replay runs synchronously inside the Send of the query that triggered it;
// only the window thread sends in this program, and a lock keeps the
// bookkeeping consistent if another thread does.
#ifndef QUERY_PENDING_QUERIES_H_
#define QUERY_PENDING_QUERIES_H_

#include <functional>
#include <mutex>
#include <string>

// What a pending file holds of a query.
struct SavedQuery {
  std::string params;
  std::string postData;
};

class PendingQueries {
 public:
  // Sends a replayed query; true when the service accepted it.
  using Sender = std::function<bool(const SavedQuery& query)>;

  // True once a pending folder is known: creates it with its missing
  // parents and remembers it with a trailing separator.
  bool EnsurePendingFolder();

  // Saves a failed query under a fresh name; does nothing without a folder.
  void SavePendingQuery(const SavedQuery& query);
  // Writes the query to `path`. False, reported, when the file could not be
  // written completely; nothing is left behind then.
  bool SaveQuery(const SavedQuery& query, const std::string& path);
  // Reads a pending file; false, reported, when it is no stream file. Texts
  // that cannot be deciphered read as empty.
  static bool LoadQuery(const std::string& path, SavedQuery* query);

  // Replays the pending files when there are any (listing the folder once
  // per run to find out); false when nothing was replayed.
  bool CheckPendingQueries(const Sender& send);
  // Replays every pending file, oldest first, deleting each one `send`
  // accepted; false without a folder or without network permission.
  bool ProcessPendingQueries(const Sender& send);

  // Forgets the folder, the counts and the listing.
  void ResetForTesting();

 private:
  enum State { kUnknown = 0, kNoneWaiting = 1, kSomeWaiting = 2 };

  bool EnsureFolderLocked();

  std::mutex lock_;
  std::string folder_;
  int state_ = kUnknown;
  int saved_count_ = 0;
};

#endif  // QUERY_PENDING_QUERIES_H_
