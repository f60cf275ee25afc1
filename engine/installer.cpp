// The run sequence of the engine, on the window thread.
#include "engine/installer.h"

#include <boost/bind/bind.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/lock_guard.hpp>
#include <chrono>
#include <cstdarg>

#include "engine/install_manifest.h"
#include "engine/package_offer.h"
#include "platform/system_error.h"
#include "query/log_upload.h"
#include "query/network_failure.h"
#include "support/basic_logger.h"
#include "support/file_paths.h"
#include "support/text_utils.h"
#include "support/unzip.h"

namespace {

// The detail line's figures change with every tick; a refresh a second
// is what a person can read (the time left counts in seconds), and costs
// the window thread little.
constexpr int64_t kDetailPeriodMs = 1000;
// How long the detail line tells that a download started over.
constexpr int64_t kStartedOverMs = 5000;
// The bar is painted at most this often: its end moves a column or two a
// tick on a fast download, and fifty steps a second look as smooth as a
// hundred at half the copies to the screen.
constexpr int64_t kBarPeriodMs = 20;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t NowMicroseconds() {
  static const boost::posix_time::ptime kEpoch(
      boost::gregorian::date(1970, 1, 1));
  return (boost::posix_time::microsec_clock::local_time() - kEpoch)
      .total_microseconds();
}

// Why a transfer waits to try again, as the status line opens with it: a
// server that answered is not a lost connection.
const char* RetryCause(int32_t status) {
  if (status >= 500)
    return "The server had a problem.";
  if (status > 0)
    return "The server is busy.";
  return "Connection lost.";
}

}  // namespace

Installer::Installer(InstallerResources resources)
    : Installer(std::move(resources), MakePackageTransfer()) {}

Installer::Installer(InstallerResources resources,
                     std::unique_ptr<PackageTransfer> transfer)
    : InstallerBase(std::move(resources)),
      transfer_(std::move(transfer)),
      speedSamples(static_cast<size_t>(kSpeedSampleCount)) {}

Installer::~Installer() {
  StopWorker();
  EndDelta();
  // A run closed from outside (the desktop's close request) leaves nothing
  // half-made either.
  DiscardRun();
}

void Installer::StopWorker() {
  stopping = true;
  transfer_->Cancel();
  // A worker left to end on its own must not reach the window.
  workerWake_->Disconnect();
  if (versionQuery != nullptr) {
    // The query's time-outs are long and it cannot be interrupted; it ends
    // on its own thread with nothing of the engine in its hands.
    versionQuery->Abandon();
    if (worker.joinable())
      worker.detach();
    versionQuery.reset();
    return;
  }
  if (worker.joinable())
    worker.join();
}

bool Installer::Init() {
  componentName = "Installer";
  logUpload = &UploadLog;
  if (!InstallerBase::Init() || !RepairEarlierRun())
    return false;
  InitVerifier();
  if (!InitInet()) {
    LogError("Installer::Init(): Could not init inet");
    return false;
  }
  return true;
}

void Installer::SetHandle(platform::Window* handle) {
  window = handle;
  if (!InitWindow())
    LogError("Installer::SetHandle(): Could not init folders");
  closeControl.SetShown(true);
}

void Installer::Paint(platform::Canvas& canvas) {
  InstallerBase::Paint(canvas);
  progressBar.Paint(canvas, progress);
}

bool Installer::Start() {
  SetStatus("Starting %s...", modeNoun.c_str());
  if (!ExtractAssets()) {
    // Either the executable's asset block or the folder it unpacks into.
    const int code = platform::LastErrorCode();
    if (platform::IsNoSpaceError(code))
      NoteFailure(NoSpaceFailure(shownPaths, tempDir));
    else
      NoteFailure({FormatText("The installer could not unpack its own files "
                              "into %s (the log says why): the installer is "
                              "damaged.",
                              shownPaths.Path(tempDir).c_str()),
                   kNewInstaller});
    return false;
  }
  return StartPackage();
}

bool Installer::StartPackage() {
  if (!QueryLatestVersion()) {
    LogError("Installer::StartPackage(): Could not retrieve latest version");
    return false;
  }
  return true;
}

void Installer::OnVersionQueryComplete() {
  LogMessage("Thread complete");
  const std::unique_ptr<VersionQuery> query = std::move(versionQuery);
  bool started = false;
  if (!ReadLatestVersion(query->answer()))
    LogError("Installer::StartPackage(): Could not retrieve latest version");
  else
    started = StartPackageDownload();
  // StartDownload went on to the queues itself; otherwise the run ends.
  if (!started)
    ProcessQueues();
}

bool Installer::StartPackageDownload() {
  if (localPackagePath.empty()) {
    LogError(
        "Installer::StartPackage(): Local package path could not be "
        "determined");
    return false;
  }
  if (packageUrl.empty()) {
    LogError(
        "Installer::StartPackage(): Remote package URL could not be "
        "determined");
    return false;
  }
  if (RefusesUnversioned() || RefusesRollback())
    return false;
  if (StartDelta())
    return true;
  if (!StartDownload("application package", coreDir, packageUrl, this,
                     localPackagePath)) {
    LogError("Installer::StartPackage(): Could not start download");
    return false;
  }
  return true;
}

bool Installer::QueryLatestVersion() {
  latestVersion = 0;
  versionQuery = std::make_unique<VersionQuery>(settings.topicName,
                                                versionQuerySeconds);
  ShowDetail(ContactingDetail(settings.inetHost));
  StartWorkerThread(versionQuery->Body());
  EnsureTimer();
  return true;
}

bool Installer::ReadLatestVersion(const VersionQuery::Answer& answer) {
  latestVersion = 0;
  if (!answer.succeeded) {
    NoteFailure(answer.failure.kind == NetworkFailure::Kind::kNone
                    ? FailureReason{"The web service offered no package for "
                                    "this product.",
                                    kTryAgainLater}
                    : NetworkFailureReason(answer.failure, "the web service"));
    return false;
  }
  PackageOffer offer;
  std::string refusal;
  if (!ReadPackageOffer(answer.values, &offer, &refusal)) {
    LogError("Installer::QueryLatestVersion(): Refused the reply: %s",
             refusal.c_str());
    NoteFailure({"The web service offered a package that cannot be used.",
                 kTryAgainLater});
    return false;
  }
  latestVersion = offer.version;
  packageUrl = offer.url;
  std::string path = tempDir;
  try {
    JoinPath(path, offer.fileName);
  } catch (const max_path_exception&) {
    LogError(
        "Installer::QueryLatestVersion(): Package path reaches %zu "
        "characters",
        kMaxPath);
    return false;
  }
  localPackagePath = path;
  return true;
}

bool Installer::StartDownload(const std::string& what,
                              const std::string& unzip_folder,
                              const std::string& package_url,
                              Installer*,
                              const std::string& local_path) {
  LogMessage("Start Download: %s, %s, %s, %i, %i", package_url.c_str(),
             local_path.c_str(), unzip_folder.c_str(), 1, 0);
  // Received bytes land only in a file of its own in the Temp folder.
  if (ParentFolderText(local_path) != tempDir ||
      !IsPlainFileName(FileNameOf(local_path))) {
    LogError("Installer::StartDownload(): %s is not a file of the folder %s",
             QuoteForLog(local_path).c_str(), tempDir.c_str());
    return false;
  }
  const std::string absolute =
      PackageDownloadUrl(settings.inetHost, package_url);
  Download& job = downloads[package_url];
  // The running job's file and handle belong to its worker until the join.
  if (&job == currentJob) {
    LogError("Installer::StartDownload(): %s is being downloaded already",
             package_url.c_str());
    return true;
  }
  // Only a partial of this very package may be resumed; any other one an
  // earlier run kept is of no more use.
  DropOtherPartials(tempDir, local_path, absolute, latestVersion);
  job.Setup(local_path, package_url, what, unzip_folder);
  job.requestUrl = absolute;
  job.version = latestVersion;
  packageRequestUrl = absolute;
  transfer_->SetUrl(absolute);
  AddToPendingQueue(&job);
  ProcessQueues();
  return true;
}

bool Installer::IsQueued(Download* job) const {
  for (const std::list<Download*>* queue :
       {&pendingQueue, &downloadQueue, &unzipQueue}) {
    for (const Download* queued : *queue) {
      if (queued == job)
        return true;
    }
  }
  return false;
}

void Installer::AddToPendingQueue(Download* job) {
  if (IsQueued(job))
    return;
  pendingQueue.push_back(job);
  LogMessage("Adding %s to pending queue", job->localPath.c_str());
}

void Installer::AddToDownloadQueue(Download* job) {
  if (IsQueued(job))
    return;
  downloadQueue.push_back(job);
  LogMessage("Adding %s to download queue", job->localPath.c_str());
}

void Installer::AddToUnzipQueue(Download* job) {
  if (IsQueued(job))
    return;
  unzipQueue.push_back(job);
  LogMessage("Adding %s to unzipping queue", job->localPath.c_str());
}

void Installer::StartWorker(Download* job, int32_t state) {
  job->state = state;
  if (state == kSizeRequest)
    StartWorkerThread(boost::bind(&Installer::RunHeaders, this, job));
  else if (state == kDownloading)
    StartWorkerThread(boost::bind(&Installer::RunDownload, this, job));
  else
    StartWorkerThread(boost::bind(&Installer::RunUnzip, this, job));
  EnsureTimer();
}

void Installer::StartWorkerThread(std::function<void()> body) {
  workerWake_->Connect(window, kTimerId);
  workerWake_->Arm();
  worker = boost::thread([body = std::move(body), wake = workerWake_] {
    body();
    wake->Fire();
  });
}

bool Installer::JoinEndedWorker() {
  if (!worker.joinable())
    return false;
  if (workerWake_->Fired()) {
    worker.join();
    return true;
  }
  // Firing is the body's last act: until then the thread runs on, and a
  // timed join would cost two system calls and a clock conversion a tick.
  return false;
}

bool Installer::ProcessQueues() {
  LogMessage("Processing Queues...");
  if (currentJob != nullptr || versionQuery != nullptr)
    return false;
  // After a cancel nothing new starts; the window is gone.
  if (stopping)
    return false;
  for (std::list<Download*>* queue :
       {&pendingQueue, &downloadQueue, &unzipQueue}) {
    // A job that failed while it waited (its file could not be opened) is
    // not run again; it counts as failed at the end.
    while (!queue->empty() && queue->front()->state == kFailed) {
      LogMessage(" Skipping failed job %s", queue->front()->localPath.c_str());
      queue->pop_front();
    }
  }
  if (!pendingQueue.empty()) {
    currentJob = pendingQueue.front();
    SetStatus("Retrieving file size for %s...",
              currentJob->DisplayName(true).c_str());
    ShowDetail(ContactingDetail(UrlHost(currentJob->requestUrl)));
    pendingQueue.pop_front();
    StartWorker(currentJob, kSizeRequest);
    return true;
  }
  if (!downloadQueue.empty()) {
    currentJob = downloadQueue.front();
    SetStatus("Downloading %s...", currentJob->DisplayName(true).c_str());
    timeLeft_.Restart();
    // The size first: what follows are the transfer's figures.
    TellProgress();
    ShowDetail(TransferDetail(counters_.downloaded(), totalToDownload, ""));
    downloadQueue.pop_front();
    StartWorker(currentJob, kDownloading);
    return true;
  }
  if (!unzipQueue.empty()) {
    currentJob = unzipQueue.front();
    LogMessage(" Unzipping file: %s to %s",
               currentJob->DisplayName(false).c_str(),
               currentJob->unzipFolder.c_str());
    SetStatus("Unzipping %s...", currentJob->DisplayName(false).c_str());
    unzipQueue.pop_front();
    const int64_t items = std::max<int64_t>(
        ZipItemCount(currentJob->localPath), 0);
    counters_.StartArchive(static_cast<double>(currentJob->bytesWritten),
                           items);
    ShowDetail(UnpackDetail(0, items));
    StartWorker(currentJob, kUnzipping);
    return true;
  }
  EndRun();
  return false;
}

void Installer::EndRun() {
  // The cancel question is open: its answer decides how the run ends.
  if (asking_) {
    if (!endHeld_)
      LogMessage("The end of the run waits for the cancel question");
    endHeld_ = true;
    return;
  }
  LogMessage("All downloads complete");
  currentJob = nullptr;
  if (timerRunning) {
    timerRunning = false;
    if (window != nullptr)
      window->KillTimer(kTimerId);
    OnTimer();
  }
  // The steps that follow have no figures of their own.
  ShowDetail("");
  // The whole bar is on the screen before the commit and the registration
  // take their moment.
  progressBar.InvalidateIfMoved(progress);
  Repaint();
  int complete = 0;
  int failed = 0;
  int other = 0;
  LogDownloadStats(&complete, &failed, &other);
  if (complete > 0 && failed == 0 && other == 0)
    FinishWhenAppClosed();
  else
    Fail();
}

void Installer::EnsureTimer() {
  if (timerRunning)
    return;
  timerRunning = true;
  if (window != nullptr)
    window->SetTimer(kTimerId, kTimerPeriodMs, [this] { OnTimer(); });
}

void Installer::OnTimer() {
  if (TickAppWait())
    return;
  ShowRetryWait();
  FollowDeltaPlan();
  const TransferProgress::Reading reading = counters_.Read();
  const double downloaded = reading.downloaded;
  // Items count too: checking what the stream unpacked moves no bytes.
  const double done = downloaded + reading.unzipped +
                      static_cast<double>(reading.itemsDone);
  // A body that starts over takes the bar back with it.
  const bool moved = lastDone != done;
  const int64_t now = SteadyMs();
  RefreshDetail(reading, moved, now);
  if (moved) {
    progress = static_cast<float>(
        RunFraction(reading, totalToDownload, downloadShare_));
    const double delta = reading.received - lastReceivedSeen;
    lastReceivedSeen = reading.received;
    lastDownloadedSeen = downloaded;
    if (delta > 0)
      AddSpeedSample(delta, NowMicroseconds());
    lastDone = done;
    TellProgress();
  }
  // Also after the counters stopped: the last move shows once it is due.
  if (now >= barDueMs_) {
    barDueMs_ = now + kBarPeriodMs;
    progressBar.InvalidateIfMoved(progress);
  }
  if (JoinEndedWorker()) {
    if (versionQuery != nullptr)
      OnVersionQueryComplete();
    else if (delta_ != nullptr)
      OnDeltaStepComplete();
    else
      OnComplete();
  }
}

void Installer::ShowRetryWait() {
  TransferProgress::RetryWait wait;
  while (counters_.TakeRetryWait(&wait)) {
    if (currentJob == nullptr && delta_ == nullptr)
      continue;
    if (wait.seconds > 0)
      SetStatus("%s Trying again in %i s (%i of %i)...",
                RetryCause(wait.status), static_cast<int>(wait.seconds),
                static_cast<int>(wait.retry), static_cast<int>(wait.retries));
    else if (currentJob == nullptr)
      ShowDeltaStatus();
    else if (currentJob->state == kSizeRequest)
      SetStatus("Retrieving file size for %s...",
                currentJob->DisplayName(true).c_str());
    else
      SetStatus("Downloading %s...", currentJob->DisplayName(true).c_str());
  }
}

void Installer::OnComplete() {
  LogMessage("Thread complete");
  Download* job = currentJob;
  if (job == nullptr) {
    ProcessQueues();
    return;
  }
  if (job->state == kSizeRequest) {
    job->state = kSizeKnown;
  } else if (job->state == kDownloading) {
    std::fclose(job->file);
    job->file = nullptr;
    job->state = job->unzipFolder.empty() ? kComplete : kUnzipping;
  } else if (job->state == kUnzipping) {
    job->state = kComplete;
  }
  if (job->file != nullptr && job->state == kFailed) {
    std::fclose(job->file);
    job->file = nullptr;
  }
  const double size = static_cast<double>(job->announcedSize);
  if (job->state == kSizeKnown) {
    if (size < 0) {
      LogError("Installer::OnComplete(): Filesize for %s is invalid: %i",
               job->localPath.c_str(), static_cast<int>(size));
      if (failureDetail.empty())
        NoteFailure({"The package server did not tell the package's size.",
                     kTryAgainLater});
      job->state = kFailed;
    } else if (!HasRoomFor(size - static_cast<double>(ClaimKeptPartial(job)),
                           tempDir)) {
      job->state = kFailed;
    } else {
      // The body request is held to it (announcedSize): a server that
      // announced less than it sends fills no disk.
      totalToDownload += size;
      LogMessage(" File %s will require %.0f to download",
                 job->localPath.c_str(), size);
      LogMessage(" Total to download is now %.0f", totalToDownload);
      if (!job->unzipFolder.empty()) {
        totalToUnzip += size;
        LogMessage(" Total to unzip is now %.0f", totalToUnzip);
        // The package is unpacked into the staging folder as it arrives
        // (StartStream); without one it is unpacked after it.
        downloadShare_ = stage != nullptr ? kStreamedDownloadShare
                                          : kDownloadThenUnpackShare;
      }
      AddToDownloadQueue(job);
    }
  } else {
    LogMessage(" File %s has been downloaded", job->localPath.c_str());
    if (job->state == kUnzipping) {
      LogMessage(" File %s needs to be unzipped", job->localPath.c_str());
      // What was unpacked while downloading takes no more room.
      const int64_t unpacked =
          ZipUncompressedTotal(job->localPath) - streamed.bytes_written;
      if (HasRoomFor(static_cast<double>(unpacked), coresDir))
        AddToUnzipQueue(job);
      else
        job->state = kFailed;
    }
  }
  currentJob = nullptr;
  ProcessQueues();
}

int64_t Installer::ClaimKeptPartial(Download* job) {
  job->kept = PartialRecord();
  PartialRecord record;
  if (!LoadPartialRecord(job->localPath, &record))
    return 0;
  if (record.Usable() && record.url == job->requestUrl &&
      record.version == job->version && record.size == job->announcedSize) {
    job->kept = record;
    return record.bytes;
  }
  LogMessage("The partial download %s is of another package (%s, %lld bytes)",
             job->localPath.c_str(), record.url.c_str(),
             static_cast<long long>(record.size));
  RemovePartial(job->localPath);
  return 0;
}

void Installer::Repaint() {
  if (window != nullptr)
    window->Update();
}

void Installer::SetStatus(const char* format, ...) {
  va_list args;
  va_start(args, format);
  statusText = FormatTextV(format, args);
  va_end(args);
  LogMessage("Status: %s", statusText.c_str());
  statusLine.SetText(statusText);
  Repaint();
  if (observer != nullptr)
    observer->OnStatus(statusText);
}

void Installer::SetSpeed(float kbps) {
  speedKBps = kbps;
  statusLine.SetText(FormatText("%s (%.2f KBps)", statusText.c_str(),
                                static_cast<double>(kbps)));
  Repaint();
  if (observer != nullptr)
    observer->OnSpeed(kbps);
}

void Installer::RefreshDetail(const TransferProgress::Reading& reading,
                              bool moved,
                              int64_t now) {
  if (reading.startOvers != startOversSeen_) {
    startOversSeen_ = reading.startOvers;
    timeLeft_.Restart();
    startedOverUntilMs_ = now + kStartedOverMs;
    detailDueMs_ = 0;
  }
  const bool due = now >= detailDueMs_;
  // The window at a pace a person reads; an observer with every progress
  // it is told, so the two always agree.
  if (!due && !(moved && observer != nullptr))
    return;
  const std::string text = DetailNow(reading, now);
  if (due) {
    detailDueMs_ = now + kDetailPeriodMs;
    ShowDetail(text);
  } else {
    TellDetail(text);
  }
}

std::string Installer::DetailNow(const TransferProgress::Reading& reading,
                                 int64_t now) {
  const bool downloading =
      deltaFetching_ ||
      (currentJob != nullptr && currentJob->state == kDownloading);
  if (downloading) {
    timeLeft_.Add(reading.downloaded, now);
    const std::string text = TransferDetail(
        reading.downloaded, totalToDownload,
        TimeLeftText(timeLeft_.SecondsLeft(totalToDownload, now)));
    if (now < startedOverUntilMs_)
      return std::string(kStartedOverDetail) + " \u00B7 " + text;
    return text;
  }
  // Also at the last tick, after the unpacking's worker was joined.
  if (reading.itemsTotal > 0)
    return UnpackDetail(reading.itemsDone, reading.itemsTotal);
  // A request that waits keeps saying whom it waits for.
  return detailText_;
}

void Installer::ShowDetail(const std::string& text) {
  detailText_ = text;
  statusLine.SetDetail(text);
  TellDetail(text);
}

void Installer::TellDetail(const std::string& text) {
  if (observer == nullptr || text == toldDetail_)
    return;
  toldDetail_ = text;
  observer->OnDetail(text);
}

void Installer::TellProgress() {
  if (observer == nullptr)
    return;
  RunProgress now;
  now.fraction = progress;
  now.bytesDone = lastDownloadedSeen;
  now.bytesTotal = totalToDownload;
  observer->OnProgress(now);
}

bool Installer::Finish() {
  if (!KeepRegistration() || !CommitPackage())
    return Fail();
  const bool recorded =
      RecordPackageItems(topicDir, coreDir, unpackedItems, latestVersion);
  if (!recorded)
    NoteRegistrationFailure("the record of the installed files " +
                                InstallManifest::PathIn(topicDir),
                            topicDir);
  if (!RegisterCommitted() || !recorded) {
    LogError("Installer::Finish(): The registration is incomplete");
    // A failed run leaves what it found: the previous version and its
    // registration go back.
    RollBack();
    return Fail();
  }
  KeepPackageIndex();
  std::string error;
  if (!stage->ClearMarker(&error))
    LogMessage("Installer::Finish(): %s", error.c_str());
  outcome = RunOutcome::kDone;
  SetStatus("%s complete!", modeNounCap.c_str());
  if (noLaunch) {
    LogMessage("Not launching app: -nolaunch");
  } else if (!LaunchApp()) {
    outcome = RunOutcome::kNotStarted;
    SetStatus("%s complete, but %s could not be started.",
              modeNounCap.c_str(), ProductName().c_str());
  }
  if (window != nullptr)
    window->Destroy();
  // Once the window is gone: thousands of files take a moment to remove.
  DiscardRun();
  return true;
}

void Installer::NoteFailure(const FailureReason& reason) {
  failureDetail = reason.happened;
  failureNext = reason.next;
}

bool Installer::Fail() {
  outcome = RunOutcome::kFailed;
  SetStatus("%s failed!", modeNounCap.c_str());
  // Always a reason and a way on: a user who cannot tell a dead network
  // from a missing package can neither help himself nor tell support
  // anything useful.
  FailureReason reason{failureDetail, failureNext};
  if (reason.happened.empty())
    reason.happened =
        "The run stopped on an error the installer cannot name; the log has "
        "the details: " +
        shownPaths.Path(logFilePath);
  if (reason.next.empty())
    reason.next = kTryAgainLater;
  const std::string detail = "\n\n" + ReasonParagraphs(reason);
  if (!failureText.empty())
    ShowErrorBox("Error", "%s%s", failureText.c_str(), detail.c_str());
  else
    ShowErrorBox("Error",
                 "We're sorry, but the %s was not able to succeed.  You may "
                 "need to try installing again.%s",
                 modeNoun.c_str(), detail.c_str());
  if (window != nullptr)
    window->Destroy();
  // Nothing half-made stays: the staging folder (or, after a commit, the
  // previous version) and a partial download.
  DiscardRun();
  return false;
}

void Installer::ShowErrorBox(const char* caption, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = FormatTextV(format, args);
  va_end(args);
  // The log tells support what the user was told.
  LogMessage("Message box \"%s\": %s", caption, message.c_str());
  const std::string text =
      FormatText("%s\n\n%s", message.c_str(), settings.supportLine.c_str());
  if (window != nullptr)
    window->ShowMessageBox(text, caption, platform::MessageBoxButtons::kOk);
}

void Installer::Cancel() {
  if (window == nullptr || window->IsDestroyed() || asking_)
    return;
  asking_ = true;
  const platform::MessageBoxAnswer answer = window->ShowMessageBox(
      FormatText("Are you sure you'd like to cancel this %s?",
                 modeNoun.c_str()),
      "Are you sure?", platform::MessageBoxButtons::kOkCancel);
  asking_ = false;
  // An interrupt may have ended the run behind the question; its window is
  // gone then and there is nothing left to cancel or to go on with.
  if (window->IsDestroyed())
    return;
  if (answer == platform::MessageBoxAnswer::kOk) {
    CancelRun();
    return;
  }
  if (endHeld_) {
    endHeld_ = false;
    LogMessage("Going on after the cancel question");
    EndRun();
  }
}

void Installer::CancelRun() {
  if (window == nullptr || window->IsDestroyed())
    return;
  LogMessage("Cancelled by the user");
  outcome = RunOutcome::kCancelled;
  StopWorker();
  if (timerRunning) {
    timerRunning = false;
    window->KillTimer(kTimerId);
  }
  window->Destroy();
  // After the window went: a large staging folder takes a while to remove.
  DiscardRun();
}
