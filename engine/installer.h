// The installer engine: one object per process that runs the whole
// installation (or update): it extracts its assets, asks the web service for
// the latest package, downloads and unpacks it on a worker thread while the
// window shows progress, then records the installation and launches the
// application, or shows why it failed.
//
// Threads: everything runs on the window thread except the worker bodies
// (the version query, RunHeaders, RunDownload, RunUnzip) and the transfer
// callbacks, which run on the one worker thread (while the body request
// runs, the package's hash runs beside it on a thread the request owns,
// background_feed.h, and so does the stream that unpacks the package into
// the staging folder as it arrives, support/zip_stream_extractor.h; both
// end before RunDownload returns). The worker adds to the byte counters
// (transfer_progress.h); the window thread learns that a step ended only by
// joining the worker from the 10 ms timer (OnTimer), which a worker that
// ends makes due at once (worker_wake.h) so no step waits for a tick.
//
// Ownership: the engine owns the job records (`downloads`), the queues of
// pointers into them, the transfer and the worker. The window is
// borrowed (SetHandle) and must outlive the engine or be destroyed first;
// the destructor stops and joins a running worker before anything it uses
// goes away; only the version query is not waited for (it cannot be
// interrupted and shares nothing with the engine, see version_query.h).
// Errors are reported to the log; nothing here throws except
// boost::thread_resource_error when no thread can be started.
#ifndef ENGINE_INSTALLER_H_
#define ENGINE_INSTALLER_H_

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/background_feed.h"
#include "engine/delta_update.h"
#include "engine/installer_base.h"
#include "engine/package_stage.h"
#include "engine/package_transfer.h"
#include "engine/partial_ledger.h"
#include "engine/partial_record.h"
#include "engine/program_resources.h"
#include "engine/registration_backup.h"
#include "engine/run_observer.h"
#include "engine/singleton.h"
#include "engine/transfer_limits.h"
#include "engine/transfer_progress.h"
#include "engine/user_file_carrier.h"
#include "engine/version_query.h"
#include "engine/worker_wake.h"
#include "platform/launcher.h"
#include "platform/registry.h"
#include "platform/run_lock.h"
#include "platform/running_programs.h"
#include "support/package_verifier.h"
#include "support/zip_stream_extractor.h"

// The delta's transfer settings (engine/curl/curl_span_source.h).
struct CurlSpanOptions;

// How a run ended, as the process reports it in its exit status, so that
// scripts can tell the cases apart.
enum class RunOutcome : int {
  kDone = 0,
  kFailed = 1,
  kCancelled = 2,
  kBusy = 3,  // another run of the same product is active
  // Installed (or updated) and registered, but the application could not
  // be started.
  kNotStarted = 4,
};

class Installer : public Singleton<Installer>, public InstallerBase {
 public:
  enum DownloadState : int32_t {
    kIdle = 0,
    kSizeRequest = 1,
    kSizeKnown = 2,
    kDownloading = 3,
    kUnzipping = 4,
    kComplete = 5,
    kFailed = 6,
  };

  // One package job: where it comes from, where it goes, how far it got.
  // Written by the worker while its step runs, read by the window thread
  // only after the join.
  class Download {
   public:
    Download();
    ~Download();
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // Closes the file; clears `binary`, the counts, the limits and `state`.
    void Reset();
    // Reset, then the four texts. The local file is not touched here: it is
    // made only when the body request starts (CreateLocalFile), so a run
    // that fails or is refused before never truncates anything.
    void Setup(const std::string& local_path,
               const std::string& package_url,
               const std::string& what,
               const std::string& unzip_folder);
    // Creates the local file as a new file (platform/fresh_file.h: never
    // through a link, a leftover regular file of a killed run removed
    // first). False, reported, with state kFailed and the system's code as
    // the last error, when it cannot.
    bool CreateLocalFile();
    // Empties the file this job created, for a body that starts over.
    // False (reported) when it cannot.
    bool Empty();
    // Resumes the partial an earlier run kept at `localPath`: checks its
    // bytes against the record's chunks (`kept`, cut to the good ones;
    // each good chunk goes to `good` first), cuts the file after the last
    // good chunk and opens it there, recording on. False (logged) when
    // no byte is good or the file cannot be opened; nothing is removed
    // then.
    bool ResumeKeptFile(
        const std::function<void(const char*, size_t)>& good);
    // Closes the file and removes it (with its record) when this job
    // created or reopened it: a refused body is no package.
    void RemovePartialFile();
    // Every `kPartialSyncBytes` or second: syncs the file's data and its
    // record, so that a power loss takes at most that much of what came
    // (a resume checks the bytes anyway; this only bounds what a power
    // loss can cost).
    void SyncProgress();
    // The body request ended without a refusal: syncs the file and its
    // record, closes both and leaves them for the next run. False (and
    // the partial removed) when there is nothing worth keeping.
    bool KeepPartialFile();
    // Appends to the file, records the bytes (ledger) and counts them.
    // False (reported) when the file took fewer bytes than given: the
    // disk is full or failing.
    bool Write(size_t length, const char* data);
    // The description, else the URL (`remote`) or the local path.
    std::string DisplayName(bool remote) const;

    bool binary = false;
    std::string localPath;
    std::string url;
    std::string description;
    std::string unzipFolder;
    uint64_t bytesWritten = 0;
    // The size the size request announced; -1 when none was.
    int64_t announcedSize = -1;
    // The most bytes the body request takes (transfer_limits.h,
    // BodyLimit), and whether it refused more.
    int64_t bodyLimit = kNoLimit;
    bool tooLong = false;
    std::FILE* file = nullptr;
    int32_t state = kIdle;
    // CreateLocalFile made the file at `localPath`.
    bool createdFile = false;
    // The absolute URL and the version of the package: what a kept
    // partial's record names.
    std::string requestUrl;
    int32_t version = 0;
    // The server's name for the bytes in the file (If-Range).
    std::string validator;
    // The partial an earlier run kept (bytes 0: none) that this job
    // resumes.
    PartialRecord kept;
    // The record of the bytes in `file`, kept as they are written.
    PartialLedger ledger;
    // When the file was last synced: its byte count and steady time.
    uint64_t syncedBytes = 0;
    int64_t syncedAtMs = 0;

   private:
    // Bytes that reached the file go into its record; the first bytes of
    // a file the server named and sized start the record.
    void Record(size_t length, const char* data);
  };

  struct SpeedSample {
    int64_t time = 0;  // microseconds
    double bytes = 0;
  };
  static constexpr int kSpeedSampleCount = 100;
  static constexpr int kTimerId = 0;
  static constexpr int kTimerPeriodMs = 10;

  // The program's own resources.
  Installer() : Installer(ProgramResources()) {}
  explicit Installer(InstallerResources resources);
  // Requests go through `transfer` (tests give a fake one).
  Installer(InstallerResources resources,
            std::unique_ptr<PackageTransfer> transfer);
  // Stops a running transfer, joins the worker, releases the handle; then
  // the base closes (and possibly uploads) the log.
  ~Installer() override;

  bool Init() override;
  void Paint(platform::Canvas& canvas) override;
  void OnComplete() override;
  // Asks whether to cancel; a confirmed answer is CancelRun.
  void Cancel() override;
  // Cancels without asking, as a confirmed Cancel does: the worker stops,
  // the outcome is kCancelled and the window is destroyed. Nothing when the
  // run has ended already (its window is gone). Window thread only, from
  // the loop (never from a signal handler).
  void CancelRun();

  // Stores the window and lays out the drawing objects.
  void SetHandle(platform::Window* handle);

  bool Start();
  // Starts the version query on the worker; the package follows when the
  // timer finds the query ended (OnVersionQueryComplete).
  bool StartPackage();
  // Starts the query; `latestVersion` = 0 until it is answered.
  bool QueryLatestVersion();
  // Takes the answer of the query (package_offer.h checks every value):
  // `latestVersion`, `packageUrl` and `localPackagePath`. False, with a
  // refused value reported, when there is no usable answer.
  bool ReadLatestVersion(const VersionQuery::Answer& answer);
  bool StartDownload(const std::string& what,
                     const std::string& unzip_folder,
                     const std::string& package_url,
                     Installer* engine,
                     const std::string& local_path);
  void AddToPendingQueue(Download* job);
  void AddToDownloadQueue(Download* job);
  void AddToUnzipQueue(Download* job);
  bool IsQueued(Download* job) const;
  bool ProcessQueues();
  void OnTimer();
  void SetStatus(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void SetSpeed(float kbps);
  // One sample of the transfer speed at `now` (microseconds); every
  // kSpeedSampleCount samples the speed is shown.
  void AddSpeedSample(double bytes, int64_t now);
  bool Finish();
  bool Fail();
  bool LaunchApp();
  void ShowErrorBox(const char* caption, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  // Assets and registration.
  bool ExtractAssets();
  bool SaveVersion();
  bool CreateLinks();
  void CreateShellLink(const std::string& target, const std::string& link);
  bool RegisterUninstall();

  // The transfer side. The worker bodies run on the worker, one at a time.
  bool InitInet();
  void RunHeaders(Download* job);
  void RunDownload(Download* job);
  void RunUnzip(Download* job);
  void OnUnzipProgress(int32_t bytes_done,
                       int32_t bytes_total,
                       int32_t item_uncompressed,
                       int32_t item_compressed);
  void LogDownloadStats(int* complete, int* failed, int* other) const;

  // The run's jobs by package URL, as they stand; read after a run ends.
  const std::map<std::string, Download>& Downloads() const { return downloads; }
  // How the run ended (kFailed until an end path sets it).
  RunOutcome Outcome() const { return outcome; }
  // Told of every status and progress change; borrowed, may be null.
  void SetObserver(RunObserver* told) { observer = told; }
  // Nobody is there to answer a question (-silent).
  void SetUnattended(bool alone) { unattended = alone; }

  // All or nothing (engine/installer_commit.cpp). The folders, then the
  // run lock in the topic folder and a check that the data folders take
  // files; a refusal is left in `startRefusal` for the shell to show.
  bool InitFolders() override;
  // Before anything else of a run: empties Temp but for the partials that
  // may still be resumed (partial_record.h), and applies PackageStage's
  // repair rules, redoing the registration of a version a
  // killed run committed. False when the live folder cannot be put back.
  bool RepairEarlierRun();
  // The bytes of a partial an earlier run kept of `job`'s package (same
  // URL, version and size), which the job then resumes; any other partial
  // at its path goes.
  int64_t ClaimKeptPartial(Download* job);
  // Whether `bytes` fit on the file system of `folder`; when they do not,
  // the failure box's text names both figures.
  bool HasRoomFor(double bytes, const std::string& folder);
  // An update replaces the live folder only once no program runs from it
  // (platform::ProgramsUsingFolder): it waits up to kAppWaitSeconds, then
  // asks to close it (Retry, Cancel); unattended, it fails instead. Then
  // Finish.
  void FinishWhenAppClosed();
  // The wait's share of a timer tick; false when no wait is on.
  bool TickAppWait();
  // What the box says of the programs that still hold the folder.
  std::string StillRunningText(
      const std::vector<platform::RunningProgram>& found) const;
  static constexpr int kAppWaitSeconds = 10;
  // Marker, then the exchange; the package is live when it answers true.
  // What the user saved in the live folder meanwhile is carried over
  // first, and what was saved in the moment before the exchange right
  // after it (user_file_carrier.h); when that fails the exchange is undone.
  bool CommitPackage();
  // The installed version's items (its manifest) and the package's.
  CarryRules UserFileRules() const;
  // Worker, after an update's package is unpacked: the staging folder
  // started as a copy of the live one, so the installed version's items
  // that the package no longer has are removed from it (a folder stays
  // while it holds the user's files). False, with `failureDetail`, when
  // one cannot be removed.
  bool RemoveDroppedItems();
  bool CarryOverUserFiles();
  bool CarryOverSavedAtTheExchange();
  // The failure box's text for a file that could not be carried; false.
  bool NoteCarryFailure(const CarryResult& carried);
  // The files and registry key the registration writes, kept before the
  // commit; after a failed registration the previous version and this go
  // back (RollBack), so a failure leaves what was there.
  bool KeepRegistration();
  // The files the registration saves whole (platform/saved_file.h), but
  // the icons: the version file, the manifest and the desktop entries.
  std::vector<std::string> RegistrationFiles() const;
  // Part of the repair: what a run killed while it saved one of those
  // files, or an icon the manifest lists, left beside it.
  void RemoveInterruptedSaves();
  // Part of the repair of a run killed after its commit: the kept item
  // index goes unless it is of the committed `version`.
  void DropStaleIndex(int32_t version);
  void RollBack();
  std::string RegistrationFailureText() const;
  // Where `code` says the disk is full: what a box tells of it for
  // `folder` (space, or inodes, and what is free); empty otherwise.
  static std::string NoSpaceText(const std::string& folder, int code);
  // The first registration step that failed: what, the system's code and
  // the folder it writes into.
  void NoteRegistrationFailure(const std::string& what,
                               const std::string& folder);
  // Removes this run's staging folder and partial download, unless the
  // download is kept for the next run (its record beside it).
  void DiscardRun();

  // Signed packages (engine/installer_signature.cpp). With the publisher's
  // key configured, only a package whose signature verifies reaches the
  // staging folder; without one, packages are taken as they come.
  // Takes the configured key; a key that does not parse is logged and
  // leaves the verifier without one, so every package is refused.
  void InitVerifier();
  bool VerifiesPackages() const { return !settings.publicKey.empty(); }
  // In update mode with a key: a package older than the installed version
  // is refused before it is requested (someone replays an old, signed
  // package to bring back its flaws); the box says which version is
  // installed and which older one was offered.
  bool RefusesRollback();
  // With a key, a package must carry a version (its signature names one):
  // an offer of none is refused before the package is requested.
  bool RefusesUnversioned();
  // Worker, after the package's last byte: fetches the signature beside
  // the package and checks it. False, logged, with `failureText` set, when
  // the package must not be installed.
  bool VerifyPackage(const Download& job);
  // The failure box's text for a package that is refused.
  std::string NotVerifiedText() const;
  // The server has no signature beside the package (a refusal such as
  // 404, or something far too large to be one): the package cannot be
  // verified. Any other failed fetch names its cause instead
  // (NoteSignatureFetchFailure, in `failureDetail`).
  static bool SignatureIsMissing(const TransferResult& fetched);
  void NoteSignatureFetchFailure(const TransferResult& fetched,
                                 const Download& job);

  // Updates that fetch only the changed items (engine/installer_delta.cpp).
  // With a key, StartDelta runs DeltaUpdate's steps on the worker before
  // the package transfer (false: it did not start, take the package);
  // OnDeltaStepComplete takes each step's end on the window thread: the
  // next step, the staged version, or the whole package after all.
  bool StartDelta();
  CurlSpanOptions SpanOptions();
  DeltaUpdateParams DeltaParams(SpanSource* source);
  // Worker, after a fresh installation's package is staged: its verified
  // item index, kept for the next update (the run goes on without one).
  void FetchIndexToKeep();
  void OnDeltaStepComplete();
  // The delta's own status line, again after a retry's wait.
  void ShowDeltaStatus();
  // Timer: while the changes arrive, the hashing of the live files may find
  // more to fetch; the bar and the status line follow.
  void FollowDeltaPlan();
  std::string DeltaFetchStatus() const;
  // Lets go of the delta's transfers (before libcurl is cleaned up).
  void EndDelta();
  // After the registration: the verified index of the committed version
  // goes beside the install manifest; without one, an older one goes.
  void KeepPackageIndex();
  std::string KeptIndexPath() const;
  // The fetched index goes with the run's other temporary files.
  void DiscardFetchedIndex();

  // Unpacking while downloading (engine/installer_transfer.cpp). Beside
  // the body request a stream prepares the staging folder and writes the
  // package's items into it as they arrive; RunUnzip then checks them
  // against the central directory and unpacks only what is left. Nothing
  // of it reaches the live folder before the signature and every item
  // have been checked, and the staging folder goes when the run fails.
  // Null, or a stream for the body request; worker only, while it runs.
  std::unique_ptr<ZipStreamExtractor> StartStream(const Download& job);

 private:
  // The engine's tests reach the state below through it
  // (tests/engine/installer_test_access.h).
  friend class InstallerTestAccess;

  void StartWorker(Download* job, int32_t state);
  // Starts `body` as the worker; its end wakes the timer.
  void StartWorkerThread(std::function<void()> body);
  // Joins a worker that has ended; false while it runs.
  bool JoinEndedWorker();
  // The worker that ran the version query was joined.
  void OnVersionQueryComplete();
  // The checks of StartPackage after the query, then StartDownload.
  bool StartPackageDownload();
  // No job is left: statistics, then success or failure.
  void EndRun();
  void EnsureTimer();
  void StopWorker();
  void Repaint();
  void TellProgress();
  void RefuseStart(RunOutcome why,
                   const std::string& caption,
                   const std::string& text);
  bool UnusableFolder(const std::string& folder, int error);
  // The refusal when `holder` (platform::RunLock::HolderOf) has the lock.
  void RefuseBusy(const std::string& holder);
  bool RegisterCommitted();

  void EndAppWait();
  // The application's name as users know it.
  std::string AppName() const;

  // The back-off's base delay: the environment's, for tests, else 1 s.
  static int64_t RetryBaseMs();
  // A transfer that waits to try again says so in the status line, and
  // the status returns once it tries.
  void ShowRetryWait();
  // What a failed request means to the user, in `failureDetail`.
  void NoteTransferFailure(const TransferResult& result, const Download& job);
  // An unpack that failed with the system's `code` for a full disk says
  // so in `failureDetail`; false for any other code.
  bool NoteFullDisk(int code);
  // A body request refused for a bound of its own (too long, too slow)
  // tells the user which; true when it was one of them.
  bool NoteBound(const TransferResult& result,
                 const Download& job,
                 const BodyRequest& request);

  // The byte counters, shared with the worker's threads.
  TransferProgress counters_;
  const std::unique_ptr<PackageTransfer> transfer_;

  int32_t connectTimeoutSeconds = 30;
  // A transfer that receives no byte for this long fails.
  int32_t stallSeconds = 30;
  // A package transfer that averages less than `minimumBytesPerSecond`
  // over `slowWindowSeconds` fails as too slow.
  int32_t slowWindowSeconds = 60;
  int32_t minimumBytesPerSecond = 1024;
  // The signature must have arrived whole within this time.
  int32_t signatureDeadlineSeconds = 30;
  // The version query's whole exchange ends within this time.
  int32_t versionQuerySeconds = 60;
  std::map<std::string, Download> downloads;
  Download* currentJob = nullptr;
  double totalToDownload = 0;
  double totalToUnzip = 0;
  double lastDone = 0;
  float progress = 0;
  bool timerRunning = false;
  std::list<Download*> pendingQueue;
  std::list<Download*> downloadQueue;
  std::list<Download*> unzipQueue;
  std::string statusText;
  float speedKBps = 0;
  std::vector<SpeedSample> speedSamples;
  int32_t sampleCount = 0;
  int32_t latestVersion = 0;
  std::string packageUrl;
  // Set by the end paths; a run that never reaches one failed.
  RunOutcome outcome = RunOutcome::kFailed;
  // Why the run failed, in the user's words, when that is known; the
  // failure box shows it after its usual text.
  std::string failureDetail;
  // The version query while it runs on the worker; null otherwise.
  std::unique_ptr<VersionQuery> versionQuery;
  // The downloaded bytes as read at the previous tick.
  double lastDownloadedSeen = 0;
  // The bytes received over the network the last tick saw: the speed.
  double lastReceivedSeen = 0;
  // Set when the run must stop: the worker's transfer ends at its next
  // callback and no further step starts.
  std::atomic<bool> stopping{false};
  // Where the assets are read from; empty: the running executable.
  std::string executablePath;
  // Borrowed services; tests may point them elsewhere before the run.
  platform::Registry* registry = &platform::UserRegistry();
  platform::Launcher* launcher = &platform::SystemLauncher();
  // Told of every status and progress change; borrowed, may be null.
  RunObserver* observer = nullptr;

  // The failure box's text where a step knows more than the generic one.
  std::string failureText;
  std::unique_ptr<PackageStage> stage;
  RegistrationBackup registrationBackup;
  std::string registrationFailure;
  std::string registrationFailureFolder;
  int registrationFailureCode = 0;
  // CommitPackage exchanged the folders in this run.
  bool committed = false;
  // Nobody is there to answer a question (-silent): the shell sets it.
  bool unattended = false;
  // Which entries are the user's, for both looks of the carry-over.
  std::unique_ptr<CarryRules> carryRules_;
  // What the unpack wrote into the staging folder (worker, then read after
  // the join), recorded in the install manifest at the commit.
  std::vector<std::string> unpackedItems;
  // Set by the worker when the staging folder holds a whole package; the
  // commit has nothing to exchange otherwise (a run that only downloads).
  bool packageStaged = false;
  // The package's partial file stays in Temp for the next run to resume.
  bool partialKept = false;
  platform::RunLock runLock;

  // Hashes the package as it arrives (worker only, while a body request
  // runs; the hash itself runs on a BackgroundFeed's thread meanwhile).
  PackageVerifier verifier;
  // The package's absolute URL; its signature lies beside it.
  std::string packageRequestUrl;

  // Free bytes the stream may use at most, whatever arrives: the disk's
  // free bytes less the package and a reserve (worker only).
  int64_t streamRoom = 0;
  // What the stream wrote (worker, then read after the join).
  ZipStreamResult streamed;
  // The stream's thread prepared the staging folder for this run.
  std::atomic<bool> stagePrepared{false};

  // The update that fetches only the changed items, while it runs.
  std::unique_ptr<SpanSource> spanSource_;
  std::unique_ptr<DeltaUpdate> delta_;
  // The last step's answer (worker, then read after the join).
  DeltaUpdate::Outcome deltaOutcome_ = DeltaUpdate::Outcome::kFull;
  // The verified index of the version this run installs; empty: none.
  std::string keptIndexSource_;
  // What the status line says while the delta's step runs.
  std::string deltaStatus_;
  // The step that fetches the changes runs.
  bool deltaFetching_ = false;
  // The wait for the application to close: its deadline (microseconds of
  // NowMicroseconds), 0 when no wait is on.
  int64_t appWaitDeadline_ = 0;
  int appWaitTicks_ = 0;
  bool appWaitAsking_ = false;
  const std::shared_ptr<WorkerWake> workerWake_ =
      std::make_shared<WorkerWake>();
};

#endif  // ENGINE_INSTALLER_H_
