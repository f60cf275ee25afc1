// Queries saved to be sent later. A query sent with "save if failed" is
// written, enciphered, to a ".ssq" file in a host-supplied folder when its
// exchange fails; before later sends the files are replayed, oldest first,
// and deleted once accepted.
//
// File name: "<seconds since 1970>_<saved this run>_<collision 0..49>.ssq".
// Content: a memory stream holding the parameter string and the form body,
// enciphered with the saved-query key.
//
// The state is process-wide. Replay runs synchronously inside the Send of
// the query that triggered it; only the window thread sends in this program,
// and a lock keeps the bookkeeping consistent if another thread does.
#ifndef QUERY_PENDING_QUERIES_H_
#define QUERY_PENDING_QUERIES_H_

#include <string>

class ServerQuery;

// Names the pending folder; null means none. Without a hook nothing is
// saved or replayed.
using PendingFolderHook = const char* (*)();
void SetPendingFolderHook(PendingFolderHook hook);

// True once a pending folder is known: creates it with its missing parents
// and remembers it with a trailing separator.
bool EnsurePendingFolder();

// Saves a failed query under a fresh name; does nothing without a folder.
void SavePendingQuery(ServerQuery* query);
// Writes the query's parameters and body to `path`. False, reported, when
// the file could not be written completely; nothing is left behind then.
bool SaveQuery(ServerQuery* query, const std::string& path);

// Replays the pending files when there are any (listing the folder once per
// run to find out); false when nothing was replayed.
bool CheckPendingQueries(ServerQuery* query);

// Forgets the folder, the counts and the listing; for tests.
void ResetPendingQueriesForTesting();

#endif  // QUERY_PENDING_QUERIES_H_
