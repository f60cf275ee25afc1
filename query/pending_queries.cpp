#include "query/pending_queries.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/regex.hpp>
#include <ctime>
#include <mutex>
#include <vector>

#include "query/reachability.h"
#include "query/server_query.h"
#include "support/blowfish_key.h"
#include "support/file_paths.h"
#include "support/report.h"
#include "support/text_utils.h"
#include "support/vo_mem_stream.h"

namespace fs = boost::filesystem;

namespace {

constexpr int kNameAttempts = 50;
// Written first under this suffix, which the listing does not match, so a
// half-written query is never replayed.
constexpr char kPartialSuffix[] = ".part";

enum PendingState { kPendingUnknown = 0, kNoPending = 1, kHasPending = 2 };

struct Pending {
  std::recursive_mutex lock;
  PendingFolderHook hook = nullptr;
  std::string folder;
  int state = kPendingUnknown;
  int saved_count = 0;
};

Pending& State() {
  static Pending pending;
  return pending;
}

BlowfishKey MakeKey() {
  BlowfishKey key;
  key.SetKey(kSavedQueryKey);
  return key;
}

struct PendingFile {
  std::string path;
  std::time_t written;
};

// The pending files, oldest first; among equal times in listing order.
std::vector<std::string> ListPendingFiles(const std::string& folder) {
  static const boost::regex kPattern(".*\\.ssq");
  std::vector<PendingFile> files;
  boost::system::error_code error;
  if (!fs::is_directory(folder, error))
    return {};
  for (fs::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path& path = it->path();
    if (!fs::is_regular_file(path, error) ||
        !boost::regex_match(path.filename().string(), kPattern)) {
      continue;
    }
    const std::time_t written = fs::last_write_time(path, error);
    files.push_back({fs::absolute(path).string(), error ? 0 : written});
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const PendingFile& a, const PendingFile& b) {
                     return a.written < b.written;
                   });
  std::vector<std::string> paths;
  for (const PendingFile& file : files)
    paths.push_back(file.path);
  return paths;
}

}  // namespace

void SetPendingFolderHook(PendingFolderHook hook) {
  State().hook = hook;
}

bool EnsurePendingFolder() {
  Pending& pending = State();
  std::lock_guard<std::recursive_mutex> guard(pending.lock);
  if (!pending.folder.empty())
    return true;
  const char* folder = pending.hook != nullptr ? pending.hook() : nullptr;
  if (folder == nullptr)
    return false;
  std::string path = folder;
  try {
    EnsureDirectory(path);
  } catch (const fs::filesystem_error&) {
    // Saving into it fails later and says so; the folder is still the one
    // the host asked for.
  }
  AddTrailingBackslash(path);
  pending.folder = path;
  return true;
}

void SavePendingQuery(ServerQuery* query) {
  Pending& pending = State();
  std::lock_guard<std::recursive_mutex> guard(pending.lock);
  if (!EnsurePendingFolder())
    return;
  std::string path;
  for (int counter = 0; counter < kNameAttempts; ++counter) {
    path =
        pending.folder + FormatText("%lld_%i_%i.ssq",
                                    static_cast<long long>(std::time(nullptr)),
                                    pending.saved_count, counter);
    if (!IsExistingFile(path))
      break;
  }
  ++pending.saved_count;
  SaveQuery(query, path);
}

bool SaveQuery(ServerQuery* query, const std::string& path) {
  VoMemStream stream;
  const BlowfishKey key = MakeKey();
  const std::string partial = path + kPartialSuffix;
  bool saved = stream.WriteString(query->params.c_str()) &&
               stream.WriteString(query->postData.c_str()) &&
               stream.Encipher(key) && stream.SaveToFile(partial);
  if (saved) {
    boost::system::error_code error;
    fs::rename(partial, path, error);
    saved = !error;
  }
  if (!saved) {
    boost::system::error_code ignored;
    fs::remove(partial, ignored);
    ErrorReport("SaveQuery(): Could not save the pending query to %s",
                path.c_str());
    return false;
  }
  std::lock_guard<std::recursive_mutex> guard(State().lock);
  State().state = kHasPending;
  return true;
}

bool CheckPendingQueries(ServerQuery*) {
  if (!HasNetworkPermission())
    return false;
  Pending& pending = State();
  {
    std::lock_guard<std::recursive_mutex> guard(pending.lock);
    if (pending.state == kPendingUnknown) {
      if (!EnsurePendingFolder())
        return false;
      pending.state =
          ListPendingFiles(pending.folder).empty() ? kNoPending : kHasPending;
    }
    if (pending.state != kHasPending)
      return false;
  }
  ServerQuery::ProcessPendingQueries();
  return true;
}

bool ServerQuery::ProcessPendingQueries() {
  if (!EnsurePendingFolder() || !HasNetworkPermission())
    return false;
  Pending& pending = State();
  std::string folder;
  {
    std::lock_guard<std::recursive_mutex> guard(pending.lock);
    folder = pending.folder;
  }
  const std::vector<std::string> files = ListPendingFiles(folder);
  bool failed = false;
  for (const std::string& path : files) {
    ServerQuery query;
    if (!LoadQuery(path, &query)) {
      ErrorReport(
          "ServerQuery::ProcessPendingQueries(): Could not load query %s\n",
          path.c_str());
      failed = true;
      continue;
    }
    query.processPendingFirst = false;
    if (query.Send(nullptr, false, false, true, false)) {
      RemoveFile(path);
    } else {
      ErrorReport(
          "ServerQuery::ProcessPendingQueries(): Could not send query from "
          "file %s\n",
          path.c_str());
      failed = true;
    }
  }
  std::lock_guard<std::recursive_mutex> guard(pending.lock);
  pending.state = (files.empty() || !failed) ? kNoPending : kHasPending;
  return true;
}

bool ServerQuery::LoadQuery(const std::string& path, ServerQuery* query) {
  VoMemStream stream;
  if (!stream.LoadFromFile(path)) {
    ErrorReport(
        "ServerQuery::LoadQuery(): Could not load stream from file: %s\n",
        path.c_str());
    return false;
  }
  stream.Decipher(MakeKey());
  stream.ReadString(query->params);
  stream.ReadString(query->postData);
  return true;
}

void ResetPendingQueriesForTesting() {
  Pending& pending = State();
  std::lock_guard<std::recursive_mutex> guard(pending.lock);
  pending.hook = nullptr;
  pending.folder.clear();
  pending.state = kPendingUnknown;
  pending.saved_count = 0;
}
