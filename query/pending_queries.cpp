#include "query/pending_queries.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/regex.hpp>
#include <ctime>
#include <vector>

#include "query/query_hooks.h"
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

bool WriteQueryFile(const SavedQuery& query, const std::string& path) {
  VoMemStream stream;
  const BlowfishKey key = MakeKey();
  const std::string partial = path + kPartialSuffix;
  bool saved = stream.WriteString(query.params.c_str()) &&
               stream.WriteString(query.postData.c_str()) &&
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
  }
  return saved;
}

}  // namespace

bool PendingQueries::EnsurePendingFolder() {
  std::lock_guard<std::mutex> guard(lock_);
  return EnsureFolderLocked();
}

bool PendingQueries::EnsureFolderLocked() {
  if (!folder_.empty())
    return true;
  const char* folder = PendingFolderFromHost();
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
  folder_ = path;
  return true;
}

void PendingQueries::SavePendingQuery(const SavedQuery& query) {
  // Held while writing, so two savers never pick the same name.
  std::lock_guard<std::mutex> guard(lock_);
  if (!EnsureFolderLocked())
    return;
  std::string path;
  for (int counter = 0; counter < kNameAttempts; ++counter) {
    path = folder_ + FormatText("%lld_%i_%i.ssq",
                                static_cast<long long>(std::time(nullptr)),
                                saved_count_, counter);
    if (!IsExistingFile(path))
      break;
  }
  ++saved_count_;
  if (WriteQueryFile(query, path))
    state_ = kSomeWaiting;
}

bool PendingQueries::SaveQuery(const SavedQuery& query,
                               const std::string& path) {
  if (!WriteQueryFile(query, path))
    return false;
  std::lock_guard<std::mutex> guard(lock_);
  state_ = kSomeWaiting;
  return true;
}

bool PendingQueries::LoadQuery(const std::string& path, SavedQuery* query) {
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

bool PendingQueries::CheckPendingQueries(const Sender& send) {
  if (!HasNetworkPermission())
    return false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ == kUnknown) {
      if (!EnsureFolderLocked())
        return false;
      state_ = ListPendingFiles(folder_).empty() ? kNoneWaiting : kSomeWaiting;
    }
    if (state_ != kSomeWaiting)
      return false;
  }
  ProcessPendingQueries(send);
  return true;
}

bool PendingQueries::ProcessPendingQueries(const Sender& send) {
  std::string folder;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!EnsureFolderLocked())
      return false;
    folder = folder_;
  }
  if (!HasNetworkPermission())
    return false;
  // Not under the lock: a replayed send may save or list again.
  const std::vector<std::string> files = ListPendingFiles(folder);
  bool failed = false;
  for (const std::string& path : files) {
    SavedQuery query;
    if (!LoadQuery(path, &query)) {
      ErrorReport(
          "ServerQuery::ProcessPendingQueries(): Could not load query %s\n",
          path.c_str());
      failed = true;
      continue;
    }
    if (send(query)) {
      RemoveFile(path);
    } else {
      ErrorReport(
          "ServerQuery::ProcessPendingQueries(): Could not send query from "
          "file %s\n",
          path.c_str());
      failed = true;
    }
  }
  std::lock_guard<std::mutex> guard(lock_);
  state_ = (files.empty() || !failed) ? kNoneWaiting : kSomeWaiting;
  return true;
}

void PendingQueries::ResetForTesting() {
  std::lock_guard<std::mutex> guard(lock_);
  folder_.clear();
  state_ = kUnknown;
  saved_count_ = 0;
}
