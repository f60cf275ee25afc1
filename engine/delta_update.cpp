#include "engine/delta_update.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/delta_item_check.h"
#include "engine/package_transfer.h"
#include "platform/root_folder.h"
#include "support/package_verifier.h"
#include "support/text_utils.h"

namespace fs = boost::filesystem;

namespace {

constexpr uint32_t kFolderTypeMask = 0170000;
constexpr uint32_t kFolderType = 0040000;
constexpr uint32_t kOwnerAll = 0700;
constexpr size_t kHashBlock = 64 * 1024;

std::string IndexUrlFor(const std::string& package_url) {
  std::string url = package_url;
  url.insert(std::min(url.find_first_of("?#"), url.size()), ".index");
  return url;
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream out;
  out << in.rdbuf();
  *text = out.str();
  return !in.bad();
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

bool HashOfFile(const std::string& path, PackageIndexItem::Hash* hash) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  PackageIndex::Hasher hasher;
  std::vector<char> block(kHashBlock);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    hasher.Update(block.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad())
    return false;
  *hash = hasher.Final();
  return true;
}

bool IsFolderMode(uint32_t mode) {
  return (mode & kFolderTypeMask) == kFolderType;
}

}  // namespace

std::string GroupedNumber(uint64_t value) {
  std::string digits = std::to_string(value);
  for (size_t at = digits.size(); at > 3; at -= 3)
    digits.insert(at - 3, ",");
  return digits;
}

std::string RoundedSize(uint64_t bytes) {
  constexpr double kKilobyte = 1024.0;
  constexpr double kMegabyte = 1024.0 * 1024.0;
  const double value = static_cast<double>(bytes);
  if (value < kMegabyte)
    return GroupedNumber(
               static_cast<uint64_t>(std::lround(value / kKilobyte))) +
           " KB";
  return GroupedNumber(static_cast<uint64_t>(std::lround(value / kMegabyte))) +
         " MB";
}

DeltaUpdate::DeltaUpdate(DeltaUpdateParams params)
    : params_(std::move(params)) {}

DeltaUpdate::Outcome DeltaUpdate::Full(const std::string& why, bool refused) {
  reason_ = why;
  refused_ = refused;
  return Outcome::kFull;
}

DeltaUpdate::Outcome DeltaUpdate::FetchIndex(std::string* text) {
  const std::string url = IndexUrlFor(params_.packageUrl);
  SpanResult got = params_.source->FetchWhole(url, kMaxIndexBytes, text);
  if (got.kind == SpanResult::Kind::kStopped)
    return Outcome::kStopped;
  if (got.kind == SpanResult::Kind::kMissing)
    return Full("the publisher provides no item index (" + got.reason + ")",
                false);
  if (!got.ok())
    return Full("the item index could not be fetched: " + got.reason, false);
  std::string signature;
  got = params_.source->FetchWhole(SignatureUrlFor(url), kMaxSignatureBytes,
                                   &signature);
  if (got.kind == SpanResult::Kind::kStopped)
    return Outcome::kStopped;
  if (!got.ok())
    return Full("the item index has no signature: " + got.reason, true);
  // The legacy signature form reads the signed file itself.
  if (!WriteWholeFile(params_.fetchedIndexPath, *text))
    return Full(
        "the item index could not be saved to " + params_.fetchedIndexPath,
        false);
  PackageVerifier verifier;
  std::string failed;
  if (!verifier.SetPublicKey(params_.publicKey, &failed)) {
    failed = "no public key";
  } else {
    verifier.Update(text->data(), text->size());
    failed = verifier.Verify(signature, params_.fetchedIndexPath,
                             params_.packageName + ".index", params_.version);
  }
  if (!failed.empty()) {
    boost::system::error_code ignored;
    fs::remove(params_.fetchedIndexPath, ignored);
    return Full("the item index is refused, the check that failed: " + failed,
                true);
  }
  return Outcome::kGoOn;
}

bool DeltaUpdate::LoadInstalled(PackageIndex* installed) {
  std::string text;
  std::string error;
  return ReadWholeFile(params_.installedIndexPath, &text) &&
         PackageIndex::Parse(text, installed, &error);
}

bool DeltaUpdate::LiveMatches(const PackageIndexItem& item) const {
  const std::string path = params_.liveFolder + "/" + item.name;
  boost::system::error_code code;
  const fs::file_status status = fs::symlink_status(path, code);
  if (code)
    return false;
  if (item.type == PackageIndexItem::Type::kLink) {
    if (!fs::is_symlink(status))
      return false;
    const fs::path target = fs::read_symlink(path, code);
    return !code && PackageIndex::HashOf(target.string()) == item.hash;
  }
  PackageIndexItem::Hash hash;
  return fs::is_regular_file(status) && HashOfFile(path, &hash) &&
         hash == item.hash;
}

DeltaUpdate::Outcome DeltaUpdate::Prepare() {
  if (params_.publicKey.empty())
    return Full("no publisher key: an item index could not be verified", false);
  std::string text;
  const Outcome fetched = FetchIndex(&text);
  if (fetched != Outcome::kGoOn)
    return fetched;
  std::string error;
  if (!PackageIndex::Parse(text, &next_, &error))
    return Full("the signed item index does not parse: " + error, true);
  if (next_.package_name != params_.packageName ||
      next_.version != params_.version) {
    return Full(FormatText("the item index describes %s version %lld, not "
                           "%s version %lld",
                           next_.package_name.c_str(),
                           static_cast<long long>(next_.version),
                           params_.packageName.c_str(),
                           static_cast<long long>(params_.version)),
                true);
  }
  indexKept_ = true;
  if (params_.freshInstall)
    return Full("a fresh installation takes the whole package", false);
  PackageIndex installed;
  if (!LoadInstalled(&installed))
    return Full("no item index of the installed version at " +
                    params_.installedIndexPath,
                false);
  // When even every live file intact leaves more than half to fetch,
  // nothing is worth hashing or staging.
  plan_ =
      PlanDelta(installed, next_, [](const PackageIndexItem&) { return true; });
  if (plan_.full)
    return TooMuchChanged();
  // The staging folder is made while the live files are hashed: neither
  // waits for the other, and a plan for the whole package wastes only
  // links.
  std::thread staging;
  try {
    staging = std::thread([this] {
      staged_ = params_.stage->Prepare(true, params_.stop, &stageError_);
    });
  } catch (const std::system_error&) {
    // Made in Fetch instead.
  }
  const std::set<std::string> intact = IntactItems(installed);
  if (staging.joinable()) {
    staging.join();
    stageMade_ = true;
  }
  plan_ = PlanDelta(installed, next_, [&intact](const PackageIndexItem& item) {
    return intact.count(item.name) != 0;
  });
  if (params_.stop != nullptr && *params_.stop)
    return Outcome::kStopped;
  if (plan_.full)
    return TooMuchChanged();
  return Outcome::kGoOn;
}

DeltaUpdate::Outcome DeltaUpdate::TooMuchChanged() {
  return Full(FormatText("%s of the %s package changed: more than half",
                         RoundedSize(plan_.fetchBytes).c_str(),
                         RoundedSize(next_.package_size).c_str()),
              false);
}

std::set<std::string> DeltaUpdate::IntactItems(
    const PackageIndex& installed) const {
  std::map<std::string, const PackageIndexItem*> before;
  for (const PackageIndexItem& item : installed.items)
    before.emplace(item.name, &item);
  // Only what the plan could reuse is worth reading.
  std::vector<const PackageIndexItem*> candidates;
  for (const PackageIndexItem& item : next_.items) {
    const auto found = before.find(item.name);
    if (item.type != PackageIndexItem::Type::kFolder && found != before.end() &&
        found->second->type == item.type && found->second->mode == item.mode &&
        found->second->hash == item.hash)
      candidates.push_back(&item);
  }
  std::vector<char> intact(candidates.size(), 0);
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i = next++; i < candidates.size(); i = next++) {
      if (params_.stop != nullptr && *params_.stop)
        return;
      intact[i] = LiveMatches(*candidates[i]) ? 1 : 0;
    }
  };
  std::thread beside;
  try {
    beside = std::thread(work);
  } catch (const std::system_error&) {
    // One thread hashes it all.
  }
  work();
  if (beside.joinable())
    beside.join();
  std::set<std::string> names;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (intact[i] != 0)
      names.insert(candidates[i]->name);
  }
  return names;
}

bool DeltaUpdate::RemoveGone(std::string* error) {
  platform::RootFolder root(params_.stage->staging());
  for (const std::string& name : plan_.removed) {
    uint32_t mode = 0;
    if (!root.GetMode(name, &mode))
      continue;
    if (!IsFolderMode(mode)) {
      if (root.RemoveFile(name))
        continue;
    } else if (root.RemoveEmptyFolder(name)) {
      continue;
    } else {
      // A folder the user saved files in stays, unless the new version
      // needs its name for something else.
      const auto found = std::lower_bound(
          next_.items.begin(), next_.items.end(), name,
          [](const PackageIndexItem& item, const std::string& key) {
            return item.name < key;
          });
      if (found == next_.items.end() || found->name != name)
        continue;
    }
    *error = "could not remove " + name + " from " + params_.stage->staging();
    return false;
  }
  return true;
}

bool DeltaUpdate::MakeFolders(bool modes, std::string* error) {
  platform::RootFolder root(params_.stage->staging());
  const uint32_t mask = platform::FileCreationMask();
  // Deepest first, so a folder made read-only still lets its children be
  // reached.
  for (auto it = next_.items.rbegin(); it != next_.items.rend(); ++it) {
    if (it->type != PackageIndexItem::Type::kFolder)
      continue;
    const bool done =
        modes ? root.SetMode(it->name, (it->mode & 0777 & ~mask) | kOwnerAll)
              : root.CreateFolders(it->name);
    if (!done) {
      *error = "could not make the folder " + it->name + " in " +
               params_.stage->staging();
      return false;
    }
  }
  return true;
}

DeltaUpdate::Outcome DeltaUpdate::Fetch() {
  std::string error;
  if (!stageMade_)
    staged_ = params_.stage->Prepare(true, params_.stop, &stageError_);
  if (!staged_) {
    if (stageError_.empty())
      return Outcome::kStopped;
    return Full("the staging folder could not be made: " + stageError_, true);
  }
  if (!RemoveGone(&error) || !MakeFolders(false, &error))
    return Full(error, true);
  const Outcome fetched = FetchSpans();
  if (fetched != Outcome::kStaged)
    return fetched;
  if (!MakeFolders(true, &error))
    return Full(error, true);
  return Outcome::kStaged;
}

DeltaUpdate::Outcome DeltaUpdate::FetchSpans() {
  platform::RootFolder root(params_.stage->staging());
  std::unique_ptr<platform::RootFolder> second = root.Share();
  std::atomic<size_t> next_span{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  SpanResult::Kind failure = SpanResult::Kind::kOk;
  std::string failure_reason;
  // An item arrived that the index does not describe.
  bool unsigned_bytes = false;
  const auto fail = [&](SpanResult::Kind kind, const std::string& reason,
                        bool mismatch) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!failed.exchange(true)) {
      failure = kind;
      failure_reason = reason;
      unsigned_bytes = mismatch;
    }
  };
  const auto work = [&](platform::RootFolder* folder) {
    DeltaItemCheck check(folder);
    std::string bytes;
    for (;;) {
      const size_t index = next_span++;
      if (failed || index >= plan_.spans.size())
        return;
      const DeltaSpan& span = plan_.spans[index];
      bytes.clear();
      bytes.reserve(static_cast<size_t>(span.length()));
      const SpanResult got =
          params_.source->FetchRange(params_.packageUrl, span.first, span.last,
                                     [&](const char* data, size_t size) {
                                       if (failed)
                                         return false;
                                       bytes.append(data, size);
                                       std::lock_guard<std::mutex> lock(mutex);
                                       if (params_.progress)
                                         params_.progress(size);
                                       return true;
                                     });
      if (!got.ok()) {
        fail(got.kind, got.reason, false);
        return;
      }
      const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
      for (size_t item : span.items) {
        std::string error;
        if (!check.Install(next_.items[item], data, bytes.size(), span.first,
                           &error)) {
          fail(SpanResult::Kind::kFailed, error, true);
          return;
        }
      }
    }
  };
  std::thread beside;
  if (second != nullptr && plan_.spans.size() > 1) {
    try {
      beside = std::thread(work, second.get());
    } catch (const std::system_error&) {
      // No thread to spare: one request at a time.
    }
  }
  work(&root);
  if (beside.joinable())
    beside.join();
  if (params_.stop != nullptr && *params_.stop)
    return Outcome::kStopped;
  switch (failure) {
    case SpanResult::Kind::kOk:
      return Outcome::kStaged;
    case SpanResult::Kind::kStopped:
      return Outcome::kStopped;
    case SpanResult::Kind::kNotRanged:
      return Full(
          "the package server does not send byte ranges: " + failure_reason,
          false);
    case SpanResult::Kind::kMissing:
    case SpanResult::Kind::kFailed:
      break;
  }
  if (unsigned_bytes)
    return Full("the package server sent bytes the publisher did not sign (" +
                    failure_reason + ")",
                true);
  return Full("a span of the package did not arrive: " + failure_reason, true);
}

std::vector<std::string> DeltaUpdate::ItemNames() const {
  std::vector<std::string> names;
  names.reserve(next_.items.size());
  for (const PackageIndexItem& item : next_.items)
    names.push_back(item.name);
  return names;
}

std::string DeltaUpdate::Summary() const {
  return FormatText("Fetched %s of a %s package (%s of %s items changed)",
                    RoundedSize(plan_.fetchBytes).c_str(),
                    RoundedSize(next_.package_size).c_str(),
                    GroupedNumber(plan_.fetched.size()).c_str(),
                    GroupedNumber(next_.items.size()).c_str());
}
