/*
 * Runs one delta update: Prepare fetches, verifies and parses the signed item index and plans
 * against the installed one; Fetch then stages the new version, building the staging folder,
 * hashing the reused live files and fetching spans all at once. A promise holds the installers
 * back until the staging folder is ready, and a Failure object keeps the first error for every
 * thread to see. Every failure ends as kFull with its reason.
 */
#include "engine/delta_update.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cmath>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/delta_item_check.h"
#include "engine/package_transfer.h"
#include "platform/root_folder.h"
#include "support/package_verifier.h"
#include "support/system_error_text.h"
#include "support/text_utils.h"

namespace fs = boost::filesystem;

namespace {

// ORed into every folder mode, so the owner can always list, enter and write the staging folders.
constexpr uint32_t kOwnerAll = 0700;
constexpr size_t kHashBlock = 64 * 1024;

std::string IndexUrlFor(const std::string& package_url) {
  std::string url = package_url;
  // Puts the suffix before any query or fragment: "p.zip?t=1" becomes "p.zip.index?t=1"; without
  // either, find_first_of gives npos and min puts it at the end.
  url.insert(std::min(url.find_first_of("?#"), url.size()), ".index");
  return url;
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
    // The last read stops short and sets failbit, but gcount still counts its bytes, so they are
    // hashed before the loop ends; only badbit then marks a read error.
    hasher.Update(block.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad())
    return false;
  *hash = hasher.Final();
  return true;
}

}  // namespace

std::string GroupedNumber(uint64_t value) {
  std::string digits = std::to_string(value);
  // Inserts a comma before every third digit from the right: "1234567" gets one at 4, then at 1,
  // giving "1,234,567".
  for (size_t at = digits.size(); at > 3; at -= 3)
    digits.insert(at - 3, ",");
  return digits;
}

std::string RoundedSize(uint64_t bytes) {
  constexpr double kKilobyte = 1024.0;
  constexpr double kMegabyte = 1024.0 * 1024.0;
  const double value = static_cast<double>(bytes);
  // Below 1 MiB the size is given in KB, rounded to the nearest: 143,360 bytes is "140 KB" and 0
  // is "0 KB"; from 1 MiB on it is in MB, so 69,206,016 is "66 MB".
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
  // A missing index is a plain reason for taking the full package, not a refusal; a stop is passed
  // through as it is.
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
  // A key that does not load gives its own text; otherwise Verify gets the text through Update and
  // the saved path, and its empty answer means every check passed.
  if (!verifier.SetPublicKey(params_.publicKey, &failed)) {
    failed = "no public key";
  } else {
    verifier.Update(text->data(), text->size());
    failed = verifier.Verify(signature, params_.fetchedIndexPath,
                             params_.packageName + ".index", params_.version);
  }
  if (!failed.empty()) {
    boost::system::error_code ignored;
    // A refused index is deleted so that nothing unverified stays at fetchedIndexPath; a failed
    // removal is ignored.
    fs::remove(params_.fetchedIndexPath, ignored);
    return Full("the item index is refused, the check that failed: " + failed,
                true);
  }
  return Outcome::kGoOn;
}

bool DeltaUpdate::LoadInstalled() {
  std::string error;
  return PackageIndex::Load(params_.installedIndexPath, &installed_, &error);
}

bool DeltaUpdate::Stopped() const {
  return params_.stop != nullptr && *params_.stop;
}

bool DeltaUpdate::LiveMatches(const PackageIndexItem& item) const {
  const std::string path = params_.liveFolder + "/" + item.name;
  boost::system::error_code code;
  // symlink_status does not follow links, so a link is judged as a link and a missing path fails
  // here.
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
  // Anything else must be a regular file whose whole content hashes to the index's value; a folder
  // or an unreadable file does not match.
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
  // The parsed index must itself name this package and version; a mismatch is a refusal.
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
  // From here the index has verified and matches, so the caller may keep it even when the update
  // goes full.
  indexKept_ = true;
  if (params_.freshInstall)
    return Full("a fresh installation takes the whole package", false);
  if (!LoadInstalled())
    return Full("no item index of the installed version at " +
                    params_.installedIndexPath,
                false);
  // The live files are hashed while the changes the index shows arrive
  // (Fetch); when those alone are more than half, nothing is worth hashing.
  plan_ = PlanDelta(installed_, next_,
                    [](const PackageIndexItem&) { return true; });
  changedItems_ = plan_.fetched.size();
  fetchBytes_ = plan_.fetchBytes;
  if (Stopped())
    return Outcome::kStopped;
  if (plan_.full)
    return Full(TooMuchChanged(), false);
  return Outcome::kGoOn;
}

std::string DeltaUpdate::TooMuchChanged() const {
  return FormatText("%s of the %s package changed: more than half",
                    RoundedSize(plan_.fetchBytes).c_str(),
                    RoundedSize(next_.package_size).c_str());
}

bool DeltaUpdate::RemoveGone(std::string* error) {
  std::vector<std::string> kept;
  // kept receives the names that RemoveFromStaging left in place; each is looked up in the new
  // index below.
  if (!params_.stage->RemoveFromStaging(plan_.removed, &kept, error))
    return false;
  // A folder the user saved files in stays, unless the new version needs
  // its name for something else.
  for (const std::string& name : kept) {
    // lower_bound needs next_.items sorted by name; a kept name that the new version also lists
    // fails the step.
    const auto found = std::lower_bound(
        next_.items.begin(), next_.items.end(), name,
        [](const PackageIndexItem& item, const std::string& key) {
          return item.name < key;
        });
    if (found != next_.items.end() && found->name == name) {
      *error =
          "could not remove " + name + " from " + params_.stage->staging();
      return false;
    }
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
    // Example for the second pass: mode 04775 under umask 022 becomes 0755, with the set-id bit
    // and the group write bit gone and the owner given all three.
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

// The first failure of Fetch's threads is the one told; the others then
// end at their next look.
class DeltaUpdate::Failure {
 public:
  // exchange makes the first caller the only one to write why_ and refused_; failed_ is atomic so
  // the threads can look at it without the mutex.
  void Fail(const std::string& why, bool refused) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_.exchange(true))
      return;
    why_ = why;
    refused_ = refused;
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stop counts as a failure, so the threads end, but it is marked stopped only when no real
    // failure came first.
    if (!failed_.exchange(true))
      stopped_ = true;
  }
  bool failed() const { return failed_; }
  // Once the threads ended.
  bool stopped() const { return stopped_; }
  const std::string& why() const { return why_; }
  bool refused() const { return refused_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> failed_{false};
  bool stopped_ = false;
  std::string why_;
  bool refused_ = false;
};

bool DeltaUpdate::AddChangedHere(const std::vector<size_t>& reused,
                                 const std::vector<char>& intact,
                                 DeltaSpanQueue* queue,
                                 Failure* failure) {
  std::vector<size_t> changed;
  for (size_t i = 0; i < reused.size(); ++i) {
    // intact stays 0 for an item never looked at, so this must run only once the hashing looked at
    // every item, with no stop and no failure.
    if (intact[i] == 0)
      changed.push_back(reused[i]);
  }
  if (changed.empty())
    return true;
  uint64_t bytes = 0;
  std::vector<DeltaSpan> spans = SpansFor(next_, changed, &bytes);
  const std::set<size_t> gone(changed.begin(), changed.end());
  plan_.reused.erase(std::remove_if(plan_.reused.begin(), plan_.reused.end(),
                                    [&gone](size_t item) {
                                      return gone.count(item) != 0;
                                    }),
                     plan_.reused.end());
  // The changed items move from reused to fetched, which is kept sorted; their spans come from
  // SpansFor over these items alone.
  plan_.fetched.insert(plan_.fetched.end(), changed.begin(), changed.end());
  std::sort(plan_.fetched.begin(), plan_.fetched.end());
  plan_.fetchBytes += bytes;
  plan_.spans.insert(plan_.spans.end(), spans.begin(), spans.end());
  // The count first: whoever sees the new bytes sees it too.
  changedItems_ = plan_.fetched.size();
  fetchBytes_ = plan_.fetchBytes;
  // Checks the total against half the package again; going over fails the fetch with a plain
  // reason, so the update goes full.
  if (plan_.fetchBytes > next_.package_size / 2) {
    plan_.full = true;
    failure->Fail(TooMuchChanged(), false);
    return false;
  }
  queue->Add(std::move(spans));
  return true;
}

namespace {

// Runs `work` on a thread of its own, or right here when no thread can be
// had (then the returned thread is not joinable).
template <typename Work>
std::thread StartOrRun(Work work) {
  // The std::thread constructor throws std::system_error when no thread can start; the work then
  // runs to its end before StartOrRun returns.
  try {
    return std::thread(work);
  } catch (const std::system_error&) {
    work();
    return std::thread();
  }
}

}  // namespace

DeltaUpdate::Outcome DeltaUpdate::Fetch() {
  Failure failure;
  DeltaSpanQueue queue;
  queue.Add(plan_.spans);
  platform::RootFolder root(params_.stage->staging());
  std::unique_ptr<platform::RootFolder> second;
  // The staging job sets staged on each of its paths, true or false; the installers block on it,
  // so without a value they would wait forever.
  std::promise<bool> staged;
  const std::shared_future<bool> ready = staged.get_future().share();

  // Two threads hash; the last to end adds what they found and closes the
  // queue.
  const std::vector<size_t> reused = plan_.reused;
  std::vector<char> intact(reused.size(), 0);
  std::atomic<size_t> next_hash{0};
  // Counts the two hashing jobs still running; next_hash hands each reused item to exactly one of
  // them.
  std::atomic<int> hashing{2};
  const auto hash = [&] {
    for (size_t i = next_hash++; i < reused.size(); i = next_hash++) {
      if (Stopped() || failure.failed())
        break;
      intact[i] = LiveMatches(next_.items[reused[i]]) ? 1 : 0;
    }
    // Only the job that brings the count to zero goes on, so the changes are added and the queue
    // closed just once.
    if (--hashing != 0)
      return;
    // Both ended: every item was looked at unless a failure or a stop,
    // which stay, ended them early.
    if (Stopped() || failure.failed() ||
        !AddChangedHere(reused, intact, &queue, &failure))
      queue.Abandon();
    queue.Close();
  };
  // The staging folder first, then a hand with the hashing.
  const auto stage = [&] {
    std::string error;
    // A failure with an empty error is taken as a stop, not as a failure.
    bool made = params_.stage->Prepare(true, params_.stop, &error);
    if (!made) {
      if (error.empty())
        failure.Stop();
      else
        failure.Fail("the staging folder could not be made: " + error, true);
    } else if (!RemoveGone(&error) || !MakeFolders(false, &error)) {
      made = false;
      failure.Fail(error, true);
    } else if ((second = root.Share()) == nullptr) {
      made = false;
      failure.Fail("could not open " + params_.stage->staging() + ": " +
                       LastSystemErrorText(),
                   true);
    }
    if (!made)
      queue.Abandon();
    staged.set_value(made);
    // The staging job then helps hash, whatever its result; a failure already set makes that end
    // at once.
    hash();
  };
  const auto fetch = [&](bool first) {
    std::unique_ptr<DeltaItemCheck> check;
    std::string bytes;
    DeltaSpan span;
    while (queue.Take(&span, params_.stop)) {
      if (failure.failed())
        return;
      bytes.clear();
      bytes.reserve(static_cast<size_t>(span.length()));
      const SpanResult got = params_.source->FetchRange(
          params_.packageUrl, span.first, span.last,
          [&](const char* data, size_t size) {
            if (failure.failed())
              return false;
            bytes.append(data, size);
            if (params_.progress) {
              std::lock_guard<std::mutex> lock(progressMutex_);
              params_.progress(size);
            }
            return true;
          });
      if (!got.ok()) {
        // A failed range hands its kind to FailSpan and abandons the queue, so the other fetcher
        // stops taking spans.
        FailSpan(got, &failure);
        queue.Abandon();
        return;
      }
      // The bytes wait, checked, until their folder is there.
      if (!std::shared_future<bool>(ready).get())
        return;
      if (check == nullptr)
        check = std::make_unique<DeltaItemCheck>(first ? &root : second.get());
      const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
      for (size_t item : span.items) {
        std::string error;
        // Each item is checked against the fetched bytes, with span.first as their offset in the
        // package; the first that fails ends this thread and abandons the queue.
        if (!check->Install(next_.items[item], data, bytes.size(), span.first,
                            &error)) {
          failure.Fail(check->refused()
                           ? "the package server sent bytes the publisher "
                             "did not sign (" +
                                 error + ")"
                           : "a fetched item could not be written: " + error,
                       true);
          queue.Abandon();
          return;
        }
      }
    }
  };
  std::thread staging = StartOrRun(stage);
  std::thread hasher = StartOrRun(hash);
  std::thread beside = StartOrRun([&fetch] { fetch(false); });
  fetch(true);
  // Every job has ended before any result is read, which is what lets why(), refused() and
  // stopped() be read without the mutex.
  for (std::thread* thread : {&beside, &hasher, &staging}) {
    if (thread->joinable())
      thread->join();
  }
  if (Stopped() || failure.stopped())
    return Outcome::kStopped;
  if (failure.failed())
    return Full(failure.why(), failure.refused());
  std::string error;
  // Modes come only now, after every item is in, so a read-only folder never blocks an item being
  // renamed into it.
  if (!MakeFolders(true, &error))
    return Full(error, true);
  return Outcome::kStaged;
}

void DeltaUpdate::FailSpan(const SpanResult& got, Failure* failure) {
  switch (got.kind) {
    case SpanResult::Kind::kOk:
      return;
    case SpanResult::Kind::kStopped:
      failure->Stop();
      return;
    // A server that ignores ranges is a plain reason for taking the full package; a missing or
    // failed span counts as a refusal.
    case SpanResult::Kind::kNotRanged:
      failure->Fail(
          "the package server does not send byte ranges: " + got.reason, false);
      return;
    case SpanResult::Kind::kMissing:
    case SpanResult::Kind::kFailed:
      failure->Fail("a span of the package did not arrive: " + got.reason,
                    true);
      return;
  }
}

std::vector<std::string> DeltaUpdate::ItemNames() const {
  std::vector<std::string> names;
  names.reserve(next_.items.size());
  for (const PackageIndexItem& item : next_.items)
    names.push_back(item.name);
  return names;
}

std::string DeltaUpdate::Summary() const {
  // The counts come from the plan after Fetch, so they include what the hashing found changed
  // here.
  return FormatText("Fetched %s of a %s package (%s of %s items changed)",
                    RoundedSize(plan_.fetchBytes).c_str(),
                    RoundedSize(next_.package_size).c_str(),
                    GroupedNumber(plan_.fetched.size()).c_str(),
                    GroupedNumber(next_.items.size()).c_str());
}
