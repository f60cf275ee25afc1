#include "engine/package_stage.h"

#include <boost/filesystem.hpp>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "engine/install_manifest.h"
#include "platform/folder_exchange.h"
#include "platform/folder_walk.h"
#include "platform/path_rename.h"
#include "platform/root_folder.h"
#include "platform/system_error.h"
#include "support/basic_logger.h"
#include "support/text_utils.h"

namespace fs = boost::filesystem;

namespace {

constexpr const char* kStagingSuffix = ".staging";
constexpr const char* kPreviousSuffix = ".previous";
// Leftovers that could not be removed are renamed "<core>.leftover-XXXX" so
// that they never stand in a later run's way; each run tries them again.
constexpr const char* kSetAsideSuffix = ".leftover-";
constexpr int kMarkerFormat = 1;
// How long a rename waits for a file another program holds open (a
// scanner looking at a new file lets go within moments).
constexpr int kInUseWaitMs = 10000;

bool DefaultExchange(const std::string& a,
                     const std::string& b,
                     bool* unsupported) {
  if (platform::ExchangeFolders(a, b))
    return true;
  *unsupported = platform::ExchangeUnsupported();
  return false;
}

std::string Describe(const char* what,
                     const std::string& path,
                     const boost::system::error_code& code) {
  return FormatText("%s %s: %s", what, path.c_str(), code.message().c_str());
}

std::string DescribeLastError(const char* what, const std::string& path) {
  return FormatText("%s %s: %s", what, path.c_str(),
                    platform::SystemMessage(platform::LastErrorCode()).c_str());
}

bool Exists(const std::string& path) {
  boost::system::error_code code;
  return fs::exists(path, code);
}

bool IsEmptyFolder(const std::string& path) {
  boost::system::error_code code;
  return fs::is_directory(path, code) && fs::is_empty(path, code) && !code;
}

// Only an empty folder goes: a live folder with content is never removed.
bool RemoveIfEmpty(const std::string& path) {
  boost::system::error_code code;
  if (!fs::exists(path, code))
    return true;
  return IsEmptyFolder(path) && fs::remove(path, code) && !code;
}

// Gives the owner write access to every folder below and at `path` (links
// are not followed): a folder made read-only, by the user or by a package,
// must not keep the installer from removing what it made.
void MakeFoldersWritable(const fs::path& path) {
  boost::system::error_code code;
  const fs::perms owner_write = fs::add_perms | fs::owner_write | fs::owner_exe;
  if (fs::is_directory(fs::symlink_status(path, code)))
    fs::permissions(path, owner_write, code);
  for (fs::recursive_directory_iterator it(path, code), end; !code && it != end;
       it.increment(code)) {
    boost::system::error_code ignored;
    if (fs::is_directory(it->symlink_status(ignored)))
      fs::permissions(it->path(), owner_write, ignored);
  }
}

// Removes `path` and everything below it; nothing there is fine. False,
// with the platform's last error set, when something stays.
bool RemoveTree(const fs::path& path) {
  boost::system::error_code code;
  if (!fs::exists(fs::symlink_status(path, code)))
    return true;
  fs::remove_all(path, code);
  if (!code)
    return true;
  code.clear();
  MakeFoldersWritable(path);
  fs::remove_all(path, code);
  if (code)
    platform::SetLastErrorCode(code.value());
  return !code;
}

bool Rename(const std::string& from,
            const std::string& to,
            std::string* error) {
  std::string in_use;
  if (platform::RenamePath(from, to, kInUseWaitMs, &in_use))
    return true;
  *error = DescribeLastError("Could not rename", from + " to " + to);
  if (!in_use.empty())
    *error += " (" + in_use + " is in use by another program)";
  return false;
}

// As platform::RootFolder::GetMode lays modes out.
bool IsFolderMode(uint32_t mode) {
  return (mode & 0170000) == 0040000;
}

bool IsGone(const boost::system::error_code& code) {
  return code == boost::system::errc::no_such_file_or_directory;
}

// One entry of the live tree into the staging tree: folders are made,
// links copied as links, files linked (copied where the file system
// refuses a link). An entry that is gone by now (the user or the running
// application removed it since it was listed) is passed over.
// `staged` tells whether it is there now.
bool StageEntry(const fs::path& source,
                const fs::path& target,
                platform::EntryKind kind,
                bool link_files,
                std::vector<std::pair<fs::path, fs::perms>>* folders,
                bool* staged,
                std::string* error) {
  *staged = false;
  boost::system::error_code code;
  if (kind == platform::EntryKind::kLink) {
    fs::copy_symlink(source, target, code);
  } else if (kind == platform::EntryKind::kFolder) {
    const fs::file_status status = fs::symlink_status(source, code);
    if (!code && !fs::exists(status))
      return true;
    if (!code)
      fs::create_directory(target, code);
    // Modes come last: a read-only folder must still take its content. The
    // owner keeps write access, since the package's items are still to be
    // written into it.
    if (!code)
      folders->emplace_back(
          target, status.permissions() | fs::owner_write | fs::owner_exe);
  } else if (kind == platform::EntryKind::kFile) {
    if (link_files)
      fs::create_hard_link(source, target, code);
    if (!link_files || (code && !IsGone(code))) {
      code.clear();
      fs::copy_file(source, target, code);
    }
  } else {
    return true;  // devices, pipes and sockets are no files of a version
  }
  if (IsGone(code))
    return true;
  if (code) {
    *error = Describe("Could not stage", target.string(), code);
    platform::SetLastErrorCode(code.value());
    return false;
  }
  *staged = true;
  return true;
}

}  // namespace

std::string FormatStageMarker(const StageMarker& marker) {
  std::string text =
      marker.version <= 0
          ? FormatText("format=%i\nversion=none\n", kMarkerFormat)
          : FormatText("format=%i\nversion=%i\n", kMarkerFormat,
                       static_cast<int>(marker.version));
  if (!marker.itemsKnown)
    return text;
  text += "items\n";
  for (const std::string& item : marker.items)
    text += "item=" + EscapeManifestPath(item) + "\n";
  return text;
}

bool ParseStageMarker(const std::string& text, StageMarker* marker) {
  std::istringstream lines(text);
  std::string line;
  int64_t version = 0;
  bool found = false;
  bool none = false;
  std::vector<std::string> items;
  bool items_known = false;
  while (std::getline(lines, line)) {
    if (line == "items") {
      items_known = true;
      continue;
    }
    if (line.rfind("item=", 0) == 0) {
      std::string item;
      if (!UnescapeManifestPath(line.substr(5), &item))
        return false;
      items.push_back(item);
      continue;
    }
    if (line.rfind("version=", 0) != 0)
      continue;
    const std::string digits = line.substr(8);
    found = true;
    // A package that came without a version is committed as any other.
    none = digits == "none";
    if (none)
      continue;
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    version = std::stoll(digits);
  }
  if (!found || (!none && (version <= 0 || version > INT32_MAX)))
    return false;
  marker->version = none ? 0 : static_cast<int32_t>(version);
  marker->items = std::move(items);
  marker->itemsKnown = items_known;
  return true;
}

PackageStage::PackageStage(std::string live_folder)
    : live_(std::move(live_folder)),
      staging_(live_ + kStagingSuffix),
      previous_(live_ + kPreviousSuffix),
      exchange_(&DefaultExchange) {}

bool PackageStage::ReadMarker(const std::string& folder, StageMarker* marker) {
  std::ifstream in(folder + "/" + kStageMarkerName, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream text;
  text << in.rdbuf();
  return ParseStageMarker(text.str(), marker);
}

bool PackageStage::RestoreLive(StageRepair* result, std::string* error) {
  const bool live_gone = !Exists(live_) || IsEmptyFolder(live_);
  if (!live_gone || !Exists(previous_))
    return true;
  if (!RemoveIfEmpty(live_)) {
    *error = DescribeLastError("Could not clear", live_);
    return false;
  }
  StageMarker marker;
  if (ReadMarker(staging_, &marker)) {
    LogMessage("PackageStage: Completing the commit of version %i",
               static_cast<int>(marker.version));
    if (!Rename(staging_, live_, error))
      return false;
  } else {
    LogMessage("PackageStage: Restoring the previous version");
    if (!Rename(previous_, live_, error))
      return false;
  }
  result->restoredLive = true;
  return true;
}

bool PackageStage::Repair(StageRepair* result, std::string* error) {
  *result = StageRepair();
  if (!RestoreLive(result, error))
    return false;
  StageMarker marker;
  if (ReadMarker(live_, &marker)) {
    result->registrationPending = true;
    result->pendingVersion = marker.version;
    result->pendingItems = std::move(marker.items);
    result->pendingItemsKnown = marker.itemsKnown;
    LogMessage("PackageStage: Version %i was committed; registering it again",
               static_cast<int>(marker.version));
  } else if (Exists(live_ + "/" + kStageMarkerName)) {
    // Unreadable: this run's own registration will stand in for it.
    LogMessage("PackageStage: Removing an unreadable marker");
    std::string ignored;
    ClearMarker(&ignored);
  }
  if (Exists(staging_) || Exists(previous_)) {
    LogMessage("PackageStage: Removing what an earlier run left");
    result->removedLeftovers = true;
  }
  // A leftover that stays is logged and set aside, never in the way.
  std::string ignored;
  if (!RemoveLeftovers() && !SetAsideLeftovers(&ignored))
    LogError("PackageStage::Repair(): Could not remove %s or %s: %s",
             staging_.c_str(), previous_.c_str(), ignored.c_str());
  return true;
}

bool PackageStage::Prepare(bool link_files,
                           const std::atomic<bool>* stop,
                           std::string* error) {
  error->clear();
  holdsLiveEntries_ = false;
  stagedFromLive_.clear();
  if (!RemoveLeftovers() && !SetAsideLeftovers(error))
    return false;
  boost::system::error_code code;
  fs::create_directory(staging_, code);
  if (code) {
    *error = Describe("Could not create", staging_, code);
    platform::SetLastErrorCode(code.value());
    return false;
  }
  if (!fs::is_directory(live_, code))
    return true;
  std::vector<std::pair<fs::path, fs::perms>> folders;
  const fs::path live(live_);
  const fs::path staging(staging_);
  bool stopped = false;
  bool copied = true;
  std::string unreadable;
  const bool walked = platform::WalkFolder(
      live_,
      [&](const std::string& name, platform::EntryKind kind) {
        if (stop != nullptr && *stop) {
          stopped = true;
          return false;
        }
        if (name == kStageMarkerName)
          return true;
        holdsLiveEntries_ = true;
        bool staged = false;
        copied = StageEntry(live / name, staging / name, kind, link_files,
                            &folders, &staged, error);
        if (staged)
          stagedFromLive_.push_back(name);
        return copied;
      },
      &unreadable);
  if (stopped || !copied)
    return false;
  if (!walked) {
    *error = DescribeLastError("Could not read", unreadable);
    return false;
  }
  for (auto it_folder = folders.rbegin(); it_folder != folders.rend();
       ++it_folder)
    fs::permissions(it_folder->first, it_folder->second, code);
  return true;
}

bool PackageStage::RemoveFromStaging(const std::vector<std::string>& names,
                                     std::vector<std::string>* kept_folders,
                                     std::string* error) {
  platform::RootFolder root(staging_);
  for (const std::string& name : names) {
    uint32_t mode = 0;
    if (!root.GetMode(name, &mode))
      continue;
    if (!IsFolderMode(mode)) {
      if (root.RemoveFile(name))
        continue;
      *error = DescribeLastError("Could not remove", staging_ + "/" + name);
      return false;
    }
    // A folder the user saved files in stays.
    if (!root.RemoveEmptyFolder(name) && kept_folders != nullptr)
      kept_folders->push_back(name);
  }
  return true;
}

bool PackageStage::WriteMarker(const StageMarker& marker, std::string* error) {
  // Everything unpacked must be on the disk before a marker can claim it.
  if (!platform::SyncFileSystemOf(staging_)) {
    *error = DescribeLastError("Could not flush", staging_);
    return false;
  }
  const std::string path = staging_ + "/" + kStageMarkerName;
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << FormatStageMarker(marker);
    out.close();
    if (!out) {
      *error = DescribeLastError("Could not write", temporary);
      return false;
    }
  }
  if (!Rename(temporary, path, error))
    return false;
  if (!platform::SyncFileSystemOf(staging_)) {
    *error = DescribeLastError("Could not flush", staging_);
    return false;
  }
  return true;
}

bool PackageStage::Commit(std::string* error) {
  StageMarker marker;
  if (!ReadMarker(staging_, &marker)) {
    *error = "No complete staging folder at " + staging_;
    return false;
  }
  if (!Exists(live_)) {
    boost::system::error_code code;
    fs::create_directory(live_, code);
  }
  bool unsupported = false;
  if (exchange_(staging_, live_, &unsupported)) {
    replaced_ = staging_;
    return true;
  }
  if (!unsupported) {
    *error =
        DescribeLastError("Could not exchange", staging_ + " and " + live_);
    return false;
  }
  // Two renames; Repair's first rule covers a death between them.
  LogMessage("PackageStage: The file system cannot exchange; renaming");
  if (!Rename(live_, previous_, error))
    return false;
  if (Rename(staging_, live_, error)) {
    replaced_ = previous_;
    return true;
  }
  std::string ignored;
  Rename(previous_, live_, &ignored);
  return false;
}

bool PackageStage::Revert(std::string* error) {
  replaced_.clear();
  if (Exists(previous_)) {
    // Committed with two renames; undone the same way.
    if (!Rename(live_, staging_, error))
      return false;
    if (Rename(previous_, live_, error))
      return true;
    std::string ignored;
    Rename(staging_, live_, &ignored);
    return false;
  }
  bool unsupported = false;
  if (!exchange_(live_, staging_, &unsupported)) {
    *error =
        DescribeLastError("Could not exchange", live_ + " and " + staging_);
    return false;
  }
  // The empty folder a first installation's commit made.
  RemoveIfEmpty(live_);
  return true;
}

bool PackageStage::ClearMarker(std::string* error) {
  const std::string path = live_ + "/" + kStageMarkerName;
  boost::system::error_code code;
  fs::remove(path, code);
  if (!code)
    return true;
  *error = Describe("Could not remove", path, code);
  return false;
}

bool PackageStage::RemoveLeftovers() {
  bool removed = true;
  for (const std::string* path : {&staging_, &previous_})
    removed = RemoveTree(*path) && removed;
  // What an earlier run could not remove and set aside; tried again here.
  for (const std::string& aside : SetAsideFolders())
    removed = RemoveTree(aside) && removed;
  return removed;
}

std::vector<std::string> PackageStage::SetAsideFolders() const {
  std::vector<std::string> found;
  const fs::path live(live_);
  const std::string prefix = live.filename().string() + kSetAsideSuffix;
  boost::system::error_code code;
  for (fs::directory_iterator it(live.parent_path(), code), end;
       !code && it != end; it.increment(code)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0)
      found.push_back(it->path().string());
  }
  return found;
}

bool PackageStage::SetAsideLeftovers(std::string* error) {
  for (const std::string* path : {&staging_, &previous_}) {
    if (!Exists(*path))
      continue;
    const std::string aside =
        (fs::path(*path).parent_path() /
         fs::unique_path(fs::path(live_).filename().string() + kSetAsideSuffix +
                         "%%%%%%%%"))
            .string();
    LogError("PackageStage: Could not remove %s; set aside as %s",
             path->c_str(), aside.c_str());
    if (!Rename(*path, aside, error))
      return false;
  }
  return true;
}
