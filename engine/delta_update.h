// One update that fetches only the items that changed, in two blocking
// steps for the engine's worker thread:
//
//   Prepare  fetches "<package URL>.index" (at most 8 MB) and its
//            ".minisig" (at most 4 KB) and verifies them exactly as the
//            package's signature is verified (the publisher's key, the file
//            name "<package>.index" and the version), checks that the index
//            names this package and version, keeps it at `fetchedIndexPath`
//            and plans against the installed version's index
//            (engine/delta_plan.h) as if every live file were intact.
//   Fetch    does three things at once: it builds the staging folder
//            (PackageStage::Prepare: a hard-link copy of the live folder)
//            and removes from it what the new version no longer has; it
//            hashes the live files the plan reuses; and it fetches the
//            changed items' spans two at a time (engine/delta_span_queue.h),
//            adding the spans of the files the hashing finds changed on
//            this computer. Every item is put in only once the staging
//            folder is ready and the item is the one the index describes
//            (engine/delta_item_check.h); then folders get their modes. The
//            staging folder is then exactly the new version, plus what the
//            user saved in the live folder.
//
// Either step may answer kFull: take the whole package as before. Why is in
// reason(); refused() tells an error (an index that does not verify, bytes
// the publisher did not sign, a server that lies about ranges) from a plain
// reason (no key, no index, a fresh installation, too much changed). After
// kFull from Fetch the staging folder is left to the full update, which
// prepares it afresh. kStopped: `stop` was seen; nothing else is claimed.
// Nothing of a failed or stopped step ever reaches the live folder: only the
// staging folder and `fetchedIndexPath` are written.
//
// The object touches no engine state: everything comes in DeltaUpdateParams.
// One thread at a time calls its steps (Fetch runs three threads of its
// own, which end before it returns; `progress` is called from Fetch's,
// one at a time). changedItems() and fetchBytes() may be read from any
// thread at any time: the hashing may make them grow during Fetch (the
// count first, so a reader that sees the new bytes sees the new count).
// Nothing throws.
#ifndef ENGINE_DELTA_UPDATE_H_
#define ENGINE_DELTA_UPDATE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/delta_plan.h"
#include "engine/delta_span_queue.h"
#include "engine/package_index.h"
#include "engine/package_stage.h"
#include "engine/span_source.h"

inline constexpr size_t kMaxIndexBytes = 8 * 1024 * 1024;
// The index an installation keeps beside its install manifest, for the next
// update.
inline constexpr const char* kKeptIndexName = "package.index";

struct DeltaUpdateParams {
  // The package's absolute URL and file name, and the offered version.
  std::string packageUrl;
  std::string packageName;
  int64_t version = 0;
  // The publisher's key; empty: nothing can be verified, no delta.
  std::string publicKey;
  // Where the new index is kept when it verifies (a file of the run's
  // temporary folder), and the installed version's kept index (may be
  // missing).
  std::string fetchedIndexPath;
  std::string installedIndexPath;
  // A fresh installation takes the whole package; only the index is kept.
  bool freshInstall = false;
  std::string liveFolder;
  // Borrowed; outlive the object.
  PackageStage* stage = nullptr;
  SpanSource* source = nullptr;
  const std::atomic<bool>* stop = nullptr;
  // Bytes of the spans that arrived, as they arrive.
  std::function<void(uint64_t bytes)> progress;
};

class DeltaUpdate {
 public:
  enum class Outcome { kGoOn, kStaged, kFull, kStopped };

  explicit DeltaUpdate(DeltaUpdateParams params);

  Outcome Prepare();
  Outcome Fetch();

  const std::string& reason() const { return reason_; }
  bool refused() const { return refused_; }
  // The new index verified and is at `fetchedIndexPath`.
  bool indexKept() const { return indexKept_; }

  // After Prepare answered kGoOn.
  size_t changedItems() const { return changedItems_; }
  size_t totalItems() const { return next_.items.size(); }
  uint64_t fetchBytes() const { return fetchBytes_; }
  uint64_t packageSize() const { return next_.package_size; }
  // After Fetch answered kStaged: every item of the new version, as the
  // install manifest records them.
  std::vector<std::string> ItemNames() const;

  // "Fetched 140 KB of a 66 MB package (12 of 3,380 items changed)".
  std::string Summary() const;

 private:
  class Failure;

  Outcome Full(const std::string& why, bool refused);
  std::string TooMuchChanged() const;
  Outcome FetchIndex(std::string* text);
  bool LoadInstalled();
  bool Stopped() const;
  bool LiveMatches(const PackageIndexItem& item) const;
  // Adds to the plan, and to `queue`, the reused items the hashing found
  // changed (`intact` is 0 for those); false, with `failure` set, when
  // that leaves more than half the package to fetch.
  bool AddChangedHere(const std::vector<size_t>& reused,
                      const std::vector<char>& intact,
                      DeltaSpanQueue* queue,
                      Failure* failure);
  static void FailSpan(const SpanResult& got, Failure* failure);
  bool RemoveGone(std::string* error);
  bool MakeFolders(bool modes, std::string* error);

  DeltaUpdateParams params_;
  PackageIndex installed_;
  PackageIndex next_;
  DeltaPlan plan_;
  std::atomic<size_t> changedItems_{0};
  std::atomic<uint64_t> fetchBytes_{0};
  std::mutex progressMutex_;
  std::string reason_;
  bool refused_ = false;
  bool indexKept_ = false;
};

// A byte count as the summary gives it: "140 KB", "66 MB".
std::string RoundedSize(uint64_t bytes);

#endif  // ENGINE_DELTA_UPDATE_H_
