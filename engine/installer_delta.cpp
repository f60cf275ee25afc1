// The run sequence's side of an update that fetches only the changed items
// (engine/delta_update.h): its two worker steps, what the window shows
// between them, the way back to the whole package, and the item index an
// installation keeps for its next update.
#include <boost/filesystem.hpp>
#include <boost/thread/lock_guard.hpp>

#include "engine/curl/curl_span_source.h"
#include "engine/delta_update.h"
#include "engine/installer.h"
#include "engine/package_offer.h"
#include "engine/pause_point.h"
#include "support/basic_logger.h"
#include "support/file_paths.h"
#include "support/text_utils.h"

namespace fs = boost::filesystem;

std::string Installer::KeptIndexPath() const {
  return topicDir + "/" + kKeptIndexName;
}

CurlSpanOptions Installer::SpanOptions() {
  CurlSpanOptions options;
  options.user_agent = settings.userAgent;
  options.connect_timeout_seconds = connectTimeoutSeconds;
  options.stall_seconds = stallSeconds;
  options.whole_deadline_seconds = signatureDeadlineSeconds;
  // The changes are held to the whole package's pace.
  options.pace_window_seconds = slowWindowSeconds;
  options.min_bytes_per_second = minimumBytesPerSecond;
  options.stop = &stopping;
  options.retry_base_ms = RetryBaseMs();
  return options;
}

DeltaUpdateParams Installer::DeltaParams(SpanSource* source) {
  DeltaUpdateParams params;
  params.packageUrl = packageRequestUrl =
      PackageDownloadUrl(settings.inetHost, packageUrl);
  params.packageName = FileNameOf(localPackagePath);
  params.version = latestVersion;
  params.publicKey = settings.publicKey;
  params.fetchedIndexPath = localPackagePath + ".index";
  params.installedIndexPath = KeptIndexPath();
  params.freshInstall = mode != kInstallModeUpdate;
  params.liveFolder = coreDir;
  params.stage = stage.get();
  params.source = source;
  params.stop = &stopping;
  return params;
}

bool Installer::StartDelta() {
  // Without a key nothing of an index could be trusted: not even fetched.
  // A fresh installation takes the whole package; its index, for the next
  // update, comes after it (FetchIndexToKeep).
  if (!VerifiesPackages() || mode != kInstallModeUpdate)
    return false;
  CurlSpanOptions options = SpanOptions();
  options.on_retry_wait = [this](int32_t seconds, int32_t retry,
                                 int32_t retries) {
    counters_.SetRetryWait(
        TransferProgress::RetryWait{seconds, retry, retries});
  };
  spanSource_ = std::make_unique<CurlSpanSource>(options);
  DeltaUpdateParams params = DeltaParams(spanSource_.get());
  params.progress = [this, first = true](uint64_t bytes) mutable {
    if (first)
      PausePoint("spans");
    first = false;
    counters_.AddDownloaded(static_cast<double>(bytes));
  };
  keptIndexSource_.clear();
  deltaStatus_ = statusText;
  delta_ = std::make_unique<DeltaUpdate>(std::move(params));
  StartWorkerThread(
      [this, step = delta_.get()] { deltaOutcome_ = step->Prepare(); });
  EnsureTimer();
  return true;
}

void Installer::OnDeltaStepComplete() {
  LogMessage("Thread complete");
  DeltaUpdate& delta = *delta_;
  if (delta.indexKept())
    keptIndexSource_ = localPackagePath + ".index";
  const DeltaUpdate::Outcome ended = deltaOutcome_;
  if (stopping) {
    EndDelta();
    return;
  }
  if (ended == DeltaUpdate::Outcome::kGoOn) {
    deltaStatus_ = DeltaFetchStatus();
    ShowDeltaStatus();
    totalToDownload = static_cast<double>(delta.fetchBytes());
    deltaFetching_ = true;
    StartWorkerThread(
        [this, step = delta_.get()] { deltaOutcome_ = step->Fetch(); });
    EnsureTimer();
    return;
  }
  if (ended == DeltaUpdate::Outcome::kStaged) {
    SetStatus("%s", delta.Summary().c_str());
    unpackedItems = delta.ItemNames();
    packageStaged = true;
    // The changes came without the package: a part of it an earlier run
    // kept is of no more use.
    RemovePartial(localPackagePath);
    Download& job = downloads[packageUrl];
    job.Setup(localPackagePath, packageUrl, "application package", coreDir);
    job.state = kComplete;
    EndDelta();
    ProcessQueues();
    return;
  }
  if (delta.refused())
    LogError("Installer: Taking the whole package: %s", delta.reason().c_str());
  else
    LogMessage("Installer: Taking the whole package: %s",
               delta.reason().c_str());
  EndDelta();
  // The spans' bytes are not the package's: its bar starts at zero.
  counters_.StartOver(counters_.downloaded());
  totalToDownload = 0;
  lastDone = 0;
  lastDownloadedSeen = 0;
  if (!StartDownload("application package", coreDir, packageUrl, this,
                     localPackagePath)) {
    LogError("Installer::StartPackage(): Could not start download");
    ProcessQueues();
  }
}

void Installer::EndDelta() {
  deltaFetching_ = false;
  delta_.reset();
  spanSource_.reset();
}

void Installer::DiscardFetchedIndex() {
  if (localPackagePath.empty())
    return;
  boost::system::error_code code;
  fs::remove(localPackagePath + ".index", code);
}

void Installer::KeepPackageIndex() {
  if (!packageStaged)
    return;
  const std::string kept = KeptIndexPath();
  boost::system::error_code code;
  if (keptIndexSource_.empty()) {
    // An index of an earlier version would describe files that are gone.
    fs::remove(kept, code);
    return;
  }
  // The run's temporary folder lies in the same data folder: one rename.
  fs::rename(keptIndexSource_, kept, code);
  if (code) {
    // The next update then takes the whole package.
    LogError("Installer::Finish(): Could not keep the item index as %s: %s",
             kept.c_str(), code.message().c_str());
    fs::remove(kept, code);
    return;
  }
  LogMessage("Installer::Finish(): Kept the item index as %s", kept.c_str());
}

void Installer::ShowDeltaStatus() {
  SetStatus("%s", deltaStatus_.c_str());
}

std::string Installer::DeltaFetchStatus() const {
  return FormatText("Downloading changes (%s of %s items)...",
                    GroupedNumber(delta_->changedItems()).c_str(),
                    GroupedNumber(delta_->totalItems()).c_str());
}

void Installer::FollowDeltaPlan() {
  if (!deltaFetching_)
    return;
  // Items are only ever added with their bytes (and counted first).
  const double bytes = static_cast<double>(delta_->fetchBytes());
  if (bytes == totalToDownload)
    return;
  totalToDownload = bytes;
  // Shown at once unless a retry's wait is on the line.
  const bool shown = statusText == deltaStatus_;
  deltaStatus_ = DeltaFetchStatus();
  if (shown)
    ShowDeltaStatus();
}

void Installer::FetchIndexToKeep() {
  // An update that took the whole package fetched its index before it.
  if (!VerifiesPackages() || mode == kInstallModeUpdate)
    return;
  keptIndexSource_.clear();
  CurlSpanSource source(SpanOptions());
  DeltaUpdate fetch(DeltaParams(&source));
  fetch.Prepare();
  if (fetch.indexKept()) {
    keptIndexSource_ = localPackagePath + ".index";
  } else if (fetch.refused()) {
    LogError("Installer: No item index kept for the next update: %s",
             fetch.reason().c_str());
  } else {
    LogMessage("Installer: No item index kept for the next update: %s",
               fetch.reason().c_str());
  }
}
