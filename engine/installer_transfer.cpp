// The transfer side of the engine: job records, the worker bodies, the
// speed samples and the statistics. The transport is behind
// PackageTransfer (engine/package_transfer.h).
#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "engine/installer.h"
#include "engine/package_sink.h"
#include "engine/pause_point.h"
#include "engine/transfer_retry.h"
#include "platform/folder_exchange.h"
#include "platform/fresh_file.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "support/basic_logger.h"
#include "support/file_paths.h"
#include "support/text_utils.h"
#include "support/unzip.h"

namespace {

// Received bytes not hashed yet: beyond this the transfer waits for the
// hash (a few dozen of the transport's 16 KB blocks).
constexpr size_t kMaxHashBacklog = 1024 * 1024;
// What unpacking while downloading may write before the package is
// checked: never the file system's last bytes, and no more than the bytes
// that have arrived unpack to at ordinary compression (StreamBudget), so a
// hostile package cannot fill the disk before it is refused. Beyond it the
// rest is unpacked after the checks, under the usual space check.
constexpr double kStreamReserve = 64.0 * 1024 * 1024;
// Sets the back-off's base delay in milliseconds (package_transfer.h).
constexpr char kRetryBaseVariable[] = "INSTALLER_RETRY_BASE_MS";
// How often a transfer syncs what it wrote: a power loss takes at most
// this much (or a second's worth) of the package. A kill takes nothing:
// the record follows every write (partial_ledger.h).
constexpr uint64_t kPartialSyncBytes = 4 * 1024 * 1024;
constexpr int64_t kPartialSyncMs = 1000;
constexpr char kSignInPageText[] =
    "The network returned a web page instead of the package. If this "
    "network needs you to sign in, sign in and try again.";

// A body request that ended so leaves a partial worth resuming: nobody
// refused the bytes, the network or the user only stopped them.
bool LeavesResumablePartial(const TransferResult& result) {
  using Kind = TransferResult::Kind;
  return result.kind == Kind::kStopped || result.kind == Kind::kTooSlow ||
         IsTransient(result);
}

}  // namespace

Installer::Download::Download() {
  Reset();
}

Installer::Download::~Download() {
  Reset();
}

void Installer::Download::Reset() {
  if (file != nullptr)
    std::fclose(file);
  file = nullptr;
  binary = false;
  bytesWritten = 0;
  announcedSize = -1;
  bodyLimit = kNoLimit;
  tooLong = false;
  state = kIdle;
  validator.clear();
  kept = PartialRecord();
  ledger.Close();
  syncedBytes = 0;
  syncedAtMs = 0;
}

void Installer::Download::Setup(const std::string& local_path,
                                const std::string& package_url,
                                const std::string& what,
                                const std::string& unzip_folder) {
  Reset();
  binary = true;
  localPath = local_path;
  url = package_url;
  description = what;
  unzipFolder = unzip_folder;
  createdFile = false;
}

bool Installer::Download::CreateLocalFile() {
  LogMessage("Opening file: %s", localPath.c_str());
  const std::string folder = FolderOfFile(localPath);
  bool removed = false;
  file = platform::CreateFreshFile(folder, FileNameOf(localPath), &removed);
  const int error = platform::LastErrorCode();
  if (removed)
    LogMessage(" Removed the leftover %s of an earlier run", localPath.c_str());
  LogMessage(" File handle: %p", static_cast<void*>(file));
  if (file == nullptr) {
    LogError("Installer::Download(): Cannot open local file %s: %s",
             localPath.c_str(), platform::SystemMessage(error).c_str());
    state = kFailed;
    platform::SetLastErrorCode(error);  // for the caller's reason
    return false;
  }
  createdFile = true;
  // Unbuffered, so a full disk shows at the write that hit it and not at
  // some later flush; the transport hands over blocks of up to 16 KiB
  // anyway.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return true;
}

bool Installer::Download::Empty() {
  bytesWritten = 0;
  syncedBytes = 0;
  // The record names bytes that are gone now; the next bytes start one.
  ledger.Close();
  boost::system::error_code ignored;
  boost::filesystem::remove(PartialRecordPath(localPath), ignored);
  if (file == nullptr)
    return true;
  if (platform::EmptyFreshFile(file))
    return true;
  LogError("Installer::Download::Empty(): Cannot empty %s: %s",
           localPath.c_str(),
           platform::SystemMessage(platform::LastErrorCode()).c_str());
  return false;
}

void Installer::Download::RemovePartialFile() {
  if (file != nullptr)
    std::fclose(file);
  file = nullptr;
  ledger.Close();
  if (!createdFile)
    return;
  createdFile = false;
  RemovePartial(localPath);
}

bool Installer::Download::ResumeKeptFile(
    const std::function<void(const char*, size_t)>& good) {
  const int64_t claimed = kept.bytes;
  const int64_t checked = CheckKeptBytes(localPath, &kept, good);
  if (checked < claimed)
    LogMessage("The kept bytes of %s disagree with their record after byte "
               "%lld of %lld",
               localPath.c_str(), static_cast<long long>(checked),
               static_cast<long long>(claimed));
  if (checked == 0)
    return false;
  LogMessage("Resuming %s after %lld bytes kept by an earlier run",
             localPath.c_str(), static_cast<long long>(checked));
  const std::string folder = FolderOfFile(localPath);
  file = platform::ReopenKeptFile(folder, FileNameOf(localPath), checked);
  if (file == nullptr) {
    LogError("Installer::Download(): Cannot reopen %s: %s", localPath.c_str(),
             platform::SystemMessage(platform::LastErrorCode()).c_str());
    return false;
  }
  createdFile = true;
  std::setvbuf(file, nullptr, _IONBF, 0);
  bytesWritten = static_cast<uint64_t>(checked);
  syncedBytes = bytesWritten;
  validator = kept.validator;
  // The record names the good chunks only, and goes on from them.
  ledger.Open(localPath, kept);
  return true;
}

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void Installer::Download::SyncProgress() {
  // Without a record no later run could resume the bytes anyway.
  if (file == nullptr || !ledger.IsOpen() || bytesWritten <= syncedBytes)
    return;
  const int64_t now = SteadyMs();
  if (syncedAtMs == 0)
    syncedAtMs = now;
  if (bytesWritten - syncedBytes < kPartialSyncBytes &&
      now - syncedAtMs < kPartialSyncMs)
    return;
  syncedAtMs = now;
  // The data first: a record on the disk ahead of its bytes is found out
  // at the resume, but costs the chunks it names.
  if (platform::SyncFileData(file) && ledger.Sync())
    syncedBytes = bytesWritten;
}

bool Installer::Download::KeepPartialFile() {
  syncedAtMs = 1;  // due now
  SyncProgress();
  if (file != nullptr)
    std::fclose(file);
  file = nullptr;
  ledger.Close();
  PartialRecord record;
  if (bytesWritten == 0 || !LoadPartialRecord(localPath, &record) ||
      !record.Usable()) {
    createdFile = true;
    RemovePartialFile();
    return false;
  }
  createdFile = false;
  LogMessage(
      "Kept the partial download %s (%lld of %lld bytes) for the next run",
      localPath.c_str(), static_cast<long long>(record.bytes),
      static_cast<long long>(record.size));
  return true;
}

bool Installer::Download::Write(size_t length, const char* data) {
  bool complete = true;
  if (file != nullptr) {
    const size_t written = std::fwrite(data, 1, length, file);
    if (written < length) {
      LogError(
          "Installer::Download::Write(): Only wrote %i, expected to write %i, "
          "for file %s",
          static_cast<int>(written), static_cast<int>(length),
          localPath.c_str());
      complete = false;
    } else {
      Record(length, data);
    }
  }
  bytesWritten += length;
  return complete;
}

void Installer::Download::Record(size_t length, const char* data) {
  // Only bytes a later run can ask the rest of are worth a record: the
  // server named them, and told their size. The first such bytes start
  // it.
  if (!ledger.IsOpen()) {
    if (bytesWritten > 0 || validator.empty() || announcedSize <= 0)
      return;
    PartialRecord record;
    record.url = requestUrl;
    record.validator = validator;
    record.size = announcedSize;
    record.version = version;
    if (!ledger.Open(localPath, record))
      return;
  }
  ledger.Add(data, length);
}

std::string Installer::Download::DisplayName(bool remote) const {
  if (!description.empty())
    return description;
  return remote ? url : localPath;
}

bool Installer::InitInet() {
  TransferSettings transfer_settings;
  transfer_settings.userAgent = settings.userAgent;
  transfer_settings.connectTimeoutSeconds = connectTimeoutSeconds;
  transfer_settings.stallSeconds = stallSeconds;
  transfer_settings.retryBaseMs = RetryBaseMs();
  transfer_settings.onRetryWait = [this](int32_t seconds, int32_t retry,
                                         int32_t retries) {
    counters_.SetRetryWait(
        TransferProgress::RetryWait{seconds, retry, retries});
  };
  return transfer_->Init(transfer_settings);
}

int64_t Installer::RetryBaseMs() {
  const std::optional<std::string> text =
      platform::GetEnvironmentVariable(kRetryBaseVariable);
  if (!text || text->empty() || text->size() > 9 ||
      text->find_first_not_of("0123456789") != std::string::npos)
    return kDefaultRetryBaseMs;
  LogMessage("Retries wait %s ms at first (%s)", text->c_str(),
             kRetryBaseVariable);
  return std::stoll(*text);
}

void Installer::NoteTransferFailure(const TransferResult& result,
                                    const Download& job) {
  using Kind = TransferResult::Kind;
  NetworkFailure failure = result.failure;
  if (result.kind == Kind::kSignInPage) {
    failureDetail = kSignInPageText;
    return;
  }
  if (result.kind == Kind::kWriteFailed) {
    // Our side refused the bytes: no fault of the server's.
    failureDetail = FormatText(
        "The package could not be written to %s; the disk may be full.",
        tempDir.c_str());
    return;
  }
  if (result.kind == Kind::kNetwork && !failure.atProxy &&
      failure.kind == NetworkFailure::Kind::kTimedOut) {
    // The connect time-out and the no-bytes limit both end as a time-out;
    // the box tells the user which wait ran out.
    failureDetail =
        result.requestSent
            ? FormatText("The package server sent nothing for %i seconds.",
                         static_cast<int>(stallSeconds))
            : FormatText(
                  "The package server could not be reached within %i "
                  "seconds.",
                  static_cast<int>(connectTimeoutSeconds));
    return;
  }
  if (failure.kind == NetworkFailure::Kind::kCut) {
    failure.detail =
        job.announcedSize >= 0
            ? FormatText("the connection closed after %llu of %lld bytes",
                         static_cast<unsigned long long>(job.bytesWritten),
                         static_cast<long long>(job.announcedSize))
            : FormatText("the connection closed after %llu bytes",
                         static_cast<unsigned long long>(job.bytesWritten));
  }
  failureDetail = ExplainNetworkFailure(failure, "the package server");
}

bool Installer::NoteBound(const TransferResult& result,
                          const Download& job,
                          const BodyRequest& request) {
  if (result.kind == TransferResult::Kind::kTooLong) {
    const long long limit = job.bodyLimit;
    if (job.announcedSize >= 0) {
      LogError("RunDownload(): %s is longer than the %lld bytes announced",
               job.localPath.c_str(), limit);
      failureDetail = FormatText(
          "The package server sent more than the %lld bytes it announced.",
          limit);
    } else {
      LogError("RunDownload(): %s does not fit the %lld bytes free",
               job.localPath.c_str(), limit);
      failureDetail = "The package is larger than the free space on the disk.";
    }
    return true;
  }
  if (result.kind == TransferResult::Kind::kTooSlow) {
    LogError(
        "RunDownload(): %s arrived at less than %lld bytes a second over "
        "%lld seconds",
        job.localPath.c_str(),
        static_cast<long long>(request.minimumBytesPerSecond),
        static_cast<long long>(request.paceWindowSeconds));
    failureDetail = FormatText(
        "The connection is too slow: the package arrived at less than %lld "
        "KB a second for %lld seconds.",
        static_cast<long long>(request.minimumBytesPerSecond / 1024),
        static_cast<long long>(request.paceWindowSeconds));
    return true;
  }
  return false;
}

void Installer::RunHeaders(Download* job) {
  const TransferResult result = transfer_->RequestSize();
  job->announcedSize = result.size;
  if (result.kind == TransferResult::Kind::kStopped) {
    LogMessage("RunHeaders(): Size request for %s stopped",
               job->localPath.c_str());
    return;
  }
  // The length of an error page is no package size.
  if (result.kind == TransferResult::Kind::kHttpStatus) {
    LogError(
        "RunHeaders(): Error in retrieving headers for %s : HTTP status %ld",
        job->localPath.c_str(), result.status);
    NoteTransferFailure(result, *job);
    job->state = kFailed;
    return;
  }
  // The state is not changed here: the size check of OnComplete fails the
  // job when no size is known.
  if (!result.ok()) {
    LogError("RunHeaders(): Error in retrieving headers for %s : %s",
             job->localPath.c_str(), result.detail.c_str());
    NoteTransferFailure(result, *job);
  }
}

void Installer::RunDownload(Download* job) {
  verifier.Restart();
  // The hash covers the file from its first byte, kept or not: every good
  // kept chunk goes into it as it is checked, at the disk's speed.
  std::function<void(const char*, size_t)> hash_kept;
  if (VerifiesPackages())
    hash_kept = [this](const char* data, size_t size) {
      verifier.Update(data, size);
    };
  const bool kept = job->kept.bytes > 0;
  const bool resumed = kept && job->ResumeKeptFile(hash_kept);
  if (!resumed) {
    verifier.Restart();
    if (kept)
      RemovePartial(job->localPath);
    job->kept = PartialRecord();
    if (!job->CreateLocalFile()) {
      const int code = platform::LastErrorCode();
      const std::string no_space = NoSpaceText(tempDir, code);
      failureDetail = FormatText(
          "The package could not be saved in %s: %s.", tempDir.c_str(),
          no_space.empty() ? platform::SystemMessage(code).c_str()
                           : no_space.c_str());
      return;
    }
  }
  // A server that announced less than it sends fills no disk.
  BodyRequest request;
  const int64_t free = platform::FreeBytesOf(tempDir);
  request.limit =
      BodyLimit(job->announcedSize, free >= 0 ? free + job->kept.bytes : free);
  request.size = job->announcedSize;
  request.paceWindowSeconds = slowWindowSeconds;
  request.minimumBytesPerSecond = minimumBytesPerSecond;
  if (resumed) {
    request.resumeFrom = job->kept.bytes;
    request.validator = job->kept.validator;
    counters_.AddKept(static_cast<double>(job->kept.bytes));
  }
  job->tooLong = false;
  job->bodyLimit = request.limit;
  // Without a publisher key nothing is verified, so nothing is hashed.
  std::unique_ptr<BackgroundFeed> hash;
  try {
    if (VerifiesPackages())
      hash = std::make_unique<BackgroundFeed>(
          [this](const char* data, size_t size) {
            verifier.Update(data, size);
          },
          kMaxHashBacklog);
  } catch (const boost::thread_resource_error&) {
    // No thread to spare: the sink hashes as it goes.
  }
  std::unique_ptr<ZipStreamExtractor> stream = StartStream(*job);
  if (stream != nullptr && resumed) {
    // The stream reads the package from its file: the kept bytes are
    // there for it to unpack at the disk's speed before the new ones.
    stream->RaiseBudget(StreamBudget(job->kept.bytes, streamRoom));
    stream->Grow(job->kept.bytes);
  }
  PackageSink sink(job, &counters_, hash.get(),
                   VerifiesPackages() ? &verifier : nullptr, stream.get(),
                   streamRoom);
  const TransferResult result = transfer_->RequestBody(request, &sink);
  job->tooLong = result.kind == TransferResult::Kind::kTooLong;
  if (sink.streamAbandoned()) {
    // The body started over: the unpack takes every item into a staging
    // folder prepared afresh.
    stream.reset();
    stagePrepared = false;
    streamed = ZipStreamResult();
  }
  // Every byte is in the hash before the signature is checked.
  if (hash != nullptr)
    hash->Finish();
  if (result.kind == TransferResult::Kind::kStopped) {
    // Whatever arrived is no package.
    LogMessage("RunDownload(): Transfer of %s stopped", job->localPath.c_str());
    job->state = kFailed;
  } else if (result.kind == TransferResult::Kind::kHttpStatus) {
    LogError("RunHeaders(): Error in retrieving file %s : HTTP status %ld",
             job->localPath.c_str(), result.status);
    NoteTransferFailure(result, *job);
    job->state = kFailed;
  } else if (result.kind == TransferResult::Kind::kSignInPage) {
    LogError("RunDownload(): A web page came instead of %s",
             job->localPath.c_str());
    NoteTransferFailure(result, *job);
    job->state = kFailed;
  } else if (!result.ok()) {
    LogError("RunHeaders(): Error in retrieving file %s : %s",
             job->localPath.c_str(), result.detail.c_str());
    if (!NoteBound(result, *job, request))
      NoteTransferFailure(result, *job);
    job->state = kFailed;
  } else {
    LogMessage("RunDownload(): Last byte of %s received",
               job->localPath.c_str());
    // Checked before anything is taken from the staging folder: what the
    // stream wrote of an unsigned package is thrown away with it.
    if (!VerifyPackage(*job))
      job->state = kFailed;
  }
  if (job->state == kFailed) {
    if (stream != nullptr)
      stream->Abandon();
    // Refused bytes go; bytes the network or the user only stopped stay
    // for the next run.
    if (LeavesResumablePartial(result) && job->KeepPartialFile())
      partialKept = true;
    else
      job->RemovePartialFile();
  } else {
    // The whole package is here: nothing is left to resume.
    boost::system::error_code ignored;
    boost::filesystem::remove(PartialRecordPath(job->localPath), ignored);
  }
  if (job->state != kFailed && stream != nullptr) {
    streamed = stream->Finish();
    LogMessage("Unpacked %zu items (%lld bytes) while downloading",
               streamed.items.size(),
               static_cast<long long>(streamed.bytes_written));
  }
}

std::unique_ptr<ZipStreamExtractor> Installer::StartStream(
    const Download& job) {
  streamed = ZipStreamResult();
  stagePrepared = false;
  if (job.unzipFolder.empty() || stage == nullptr)
    return nullptr;
  // The package itself still has to land, perhaps on the same disk. The
  // size it announced may be a lie: it only takes room away here; the
  // budget grows with the bytes that arrive (PackageSink).
  const double free = static_cast<double>(platform::FreeBytesOf(coresDir));
  const double room = free - totalToDownload - kStreamReserve;
  streamRoom = room > 0 ? static_cast<int64_t>(room) : 0;
  const int64_t budget = StreamBudget(0, streamRoom);
  if (budget <= 0) {
    LogMessage("RunDownload(): No room to unpack while downloading");
    return nullptr;
  }
  ZipStreamOptions options;
  options.stop = &stopping;
  options.byteBudget = budget;
  counters_.StartStream();
  // The bar shows the unpacking as it happens, beside the transfer.
  options.progress = [this](int64_t bytes) {
    counters_.AddStreamed(static_cast<double>(bytes));
  };
  auto stream = std::make_unique<ZipStreamExtractor>(job.localPath,
                                                     stage->staging(), options);
  // Making the staging folder (a copy of the live one for an update) runs
  // on the stream's thread too, while the first bytes arrive. A failure
  // here is reported when RunUnzip tries again.
  const bool started = stream->Start([this](ZipStreamOptions* chosen) {
    std::string error;
    if (!stage->Prepare(true, &stopping, &error))
      return false;
    chosen->replaceByRename = stage->holdsLiveEntries();
    stagePrepared = true;
    return true;
  });
  return started ? std::move(stream) : nullptr;
}

void Installer::RunUnzip(Download* job) {
  // The package goes into the staging folder; the live folder changes only
  // when the run commits.
  std::string error;
  if (!stagePrepared && !stage->Prepare(true, &stopping, &error)) {
    if (!error.empty()) {
      const int code = platform::LastErrorCode();
      LogError("Installer::RunUnzip(): %s", error.c_str());
      NoteFullDisk(code);
    }
    job->state = kFailed;
    return;
  }
  bool first = true;
  UnzipProgress on_progress = [this, &first](int32_t done, int32_t total,
                                             int32_t uncompressed,
                                             int32_t compressed) {
    OnUnzipProgress(done, total, uncompressed, compressed);
    if (first)
      PausePoint("unzip");
    first = false;
  };
  UnzipOptions options;
  options.deleteArchive = true;
  options.progress = on_progress;
  // A confirmed cancel ends the unpack within one 16 KB unit.
  options.stop = &stopping;
  // Where the staging folder shares its files' inodes with the live folder
  // (an update), no file may be written in place.
  options.replaceByRename = stage->holdsLiveEntries();
  unpackedItems.clear();
  options.extracted = &unpackedItems;
  int system_error = 0;
  options.systemError = &system_error;
  if (stagePrepared)
    options.streamed = &streamed;
  // Asked before: the unpack removes the archive whatever its outcome.
  const bool readable = ZipUncompressedTotal(job->localPath) >= 0;
  if (Unzip(job->localPath, stage->staging(), options)) {
    if (!RemoveDroppedItems()) {
      job->state = kFailed;
      return;
    }
    packageStaged = true;
    FetchIndexToKeep();
    return;
  }
  job->state = kFailed;
  if (stopping || NoteFullDisk(system_error))
    return;
  failureDetail =
      readable ? "The package is damaged: some of its files could not be "
                 "unpacked (the log names them)."
               : "The downloaded package is not a valid zip archive.";
}

bool Installer::NoteFullDisk(int code) {
  // Out of inodes, files cannot be made whatever the space check said.
  const std::string full = NoSpaceText(coresDir, code);
  if (full.empty())
    return false;
  failureDetail = FormatText("The package could not be unpacked in %s: %s.",
                             coresDir.c_str(), full.c_str());
  return true;
}

void Installer::OnUnzipProgress(int32_t bytes_done,
                                int32_t bytes_total,
                                int32_t,
                                int32_t item_compressed) {
  counters_.AddUnpackedItem(item_compressed, bytes_done == bytes_total);
}

void Installer::AddSpeedSample(double bytes, int64_t now) {
  speedSamples[static_cast<size_t>(sampleCount)] = SpeedSample{now, bytes};
  ++sampleCount;
  if (sampleCount < kSpeedSampleCount)
    return;
  sampleCount = 0;
  double sum = 0;
  for (const SpeedSample& sample : speedSamples)
    sum += sample.bytes;
  const int64_t elapsed = now - speedSamples[0].time;
  // Samples that share one clock reading give no rate to show.
  if (elapsed <= 0)
    return;
  const double per_second = sum / (static_cast<double>(elapsed) / 1000000.0);
  SetSpeed(static_cast<float>(per_second / 1024.0));
}

void Installer::LogDownloadStats(int* complete, int* failed, int* other) const {
  LogMessage("Download stats:");
  *complete = *failed = *other = 0;
  for (const auto& [key, job] : downloads) {
    LogMessage(" %s: %i\n", job.localPath.c_str(), job.state);
    if (job.state == kComplete)
      ++*complete;
    else if (job.state == kFailed)
      ++*failed;
    else
      ++*other;
  }
}
