// The transfer side of the engine: job records, the libcurl handle, the
// worker bodies and their callbacks, the speed samples and the statistics.
#include <curl/curl.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <boost/thread/lock_guard.hpp>
#include <chrono>
#include <memory>
#include <new>

#include "engine/installer.h"
#include "engine/pause_point.h"
#include "platform/folder_exchange.h"
#include "platform/fresh_file.h"
#include "platform/system_error.h"
#include "support/basic_logger.h"
#include "support/file_paths.h"
#include "support/text_utils.h"
#include "support/unzip.h"

namespace {

// HTTP statuses from here on are error pages, never a package.
constexpr long kFirstErrorStatus = 400;
// Packages come over these only, also after a redirect: a reply must not
// make the transfer read a local file or talk to another kind of server.
constexpr char kTransferProtocols[] = "http,https";
// Received bytes not hashed yet: beyond this the transfer waits for the
// hash (a few dozen of libcurl's 16 KB blocks).
constexpr size_t kMaxHashBacklog = 1024 * 1024;
// What unpacking while downloading may write before the package is
// checked: never the file system's last bytes, and no more than the bytes
// that have arrived unpack to at ordinary compression (StreamBudget), so a
// hostile package cannot fill the disk before it is refused. Beyond it the
// rest is unpacked after the checks, under the usual space check.
constexpr double kStreamReserve = 64.0 * 1024 * 1024;

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void*) {
  std::string text;
  if (data != nullptr && size != 0)
    text.assign(data, size);
  LogMessage("CURLDEBUG: %i, %s", static_cast<int>(type), text.c_str());
  return 0;
}

// Lets a cancel or the engine's destruction end a transfer that is waiting
// on the network, where no data arrives for the write callback to refuse;
// libcurl calls it about once a second, so it also ends a body request
// that goes on too slowly to be worth waiting for.
int AbortCallback(void*,
                  curl_off_t,
                  curl_off_t received,
                  curl_off_t,
                  curl_off_t) {
  Installer* engine = Installer::Instance();
  if (engine == nullptr)
    return 0;
  if (engine->stopping)
    return 1;
  TransferPace* pace = engine->packagePace;
  if (pace == nullptr)
    return 0;
  pace->Add(SteadyMilliseconds(), static_cast<int64_t>(received));
  return pace->TooSlow() ? 1 : 0;
}

long ResponseStatus(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// A transfer the run itself ended (a cancel, the engine going away) failed
// for no fault of the network: nothing of it is an error.
bool StoppedByTheRun() {
  Installer* engine = Installer::Instance();
  return engine != nullptr && engine->stopping;
}

// The connect time-out and the no-bytes limit both end as a time-out; the
// box tells the user which wait ran out.
void NoteSilence(CURL* handle, CURLcode result) {
  Installer* engine = Installer::Instance();
  if (result != CURLE_OPERATION_TIMEDOUT || engine == nullptr)
    return;
  // A request that went out had a connection (perhaps a reused one, whose
  // connect time reads 0).
  long request_bytes = 0;
  curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &request_bytes);
  engine->failureDetail =
      request_bytes > 0
          ? FormatText("The package server sent nothing for %i seconds.",
                       static_cast<int>(engine->stallSeconds))
          : FormatText(
                "The package server could not be reached within %i "
                "seconds.",
                static_cast<int>(engine->connectTimeoutSeconds));
}

// A body request refused for a bound of its own (too long, too slow)
// tells the user which; true when it was one of them.
bool NoteBound(CURLcode result,
               const Installer::Download& job,
               const TransferPace& pace) {
  Installer* engine = Installer::Instance();
  if (engine == nullptr)
    return false;
  if (job.tooLong || result == CURLE_FILESIZE_EXCEEDED) {
    const long long limit = job.bodyLimit;
    if (job.announcedSize >= 0) {
      LogError("RunDownload(): %s is longer than the %lld bytes announced",
               job.localPath.c_str(), limit);
      engine->failureDetail = FormatText(
          "The package server sent more than the %lld bytes it announced.",
          limit);
    } else {
      LogError("RunDownload(): %s does not fit the %lld bytes free",
               job.localPath.c_str(), limit);
      engine->failureDetail =
          "The package is larger than the free space on the disk.";
    }
    return true;
  }
  if (result == CURLE_ABORTED_BY_CALLBACK && pace.TooSlow()) {
    LogError(
        "RunDownload(): %s arrived at less than %lld bytes a second over "
        "%lld seconds",
        job.localPath.c_str(),
        static_cast<long long>(pace.min_bytes_per_second()),
        static_cast<long long>(pace.window_seconds()));
    engine->failureDetail = FormatText(
        "The connection is too slow: the package arrived at less than %lld "
        "KB a second for %lld seconds.",
        static_cast<long long>(pace.min_bytes_per_second() / 1024),
        static_cast<long long>(pace.window_seconds()));
    return true;
  }
  return false;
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
  const size_t slash = localPath.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : localPath.substr(0, slash);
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
    return false;
  }
  createdFile = true;
  // Unbuffered, so a full disk shows at the write that hit it and not at
  // some later flush; libcurl hands over blocks of up to 16 KiB anyway.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return true;
}

void Installer::Download::RemovePartialFile() {
  if (file != nullptr)
    std::fclose(file);
  file = nullptr;
  if (!createdFile)
    return;
  createdFile = false;
  boost::system::error_code error;
  if (boost::filesystem::remove(localPath, error))
    LogMessage(" Removed the partial download %s", localPath.c_str());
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
    }
  }
  bytesWritten += length;
  return complete;
}

std::string Installer::Download::DisplayName(bool remote) const {
  if (!description.empty())
    return description;
  return remote ? url : localPath;
}

bool Installer::InitInet() {
  curl_global_init(CURL_GLOBAL_ALL);
  transferHandle = curl_easy_init();
  if (transferHandle == nullptr) {
    LogError("Installer::InitInet(): failed to obtain libcurl handle.");
    return false;
  }
  CURL* h = transferHandle;
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, settings.userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(connectTimeoutSeconds));
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &DebugCallback);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 15L);
  headerList_ = curl_slist_append(nullptr, "Cache-control: no-cache");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList_);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &AbortCallback);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  // Below one byte per second for this long: the server holds the
  // connection without sending, and the run would wait for ever.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallSeconds));
  if (curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kTransferProtocols) !=
          CURLE_OK ||
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kTransferProtocols) !=
          CURLE_OK) {
    LogError("Installer::InitInet(): libcurl cannot be held to %s",
             kTransferProtocols);
    return false;
  }
  return true;
}

void Installer::RunHeaders(CURL* handle, Download* job) {
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, nullptr);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  // The size is what this request learns; nothing bounds it yet.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{0});
  const CURLcode result = curl_easy_perform(handle);
  if (StoppedByTheRun()) {
    LogMessage("RunHeaders(): Size request for %s stopped",
               job->localPath.c_str());
    return;
  }
  if (result != CURLE_OK) {
    LogError("RunHeaders(): Error in retrieving headers for %s : %s (%i) / %s",
             job->localPath.c_str(), curl_easy_strerror(result),
             static_cast<int>(result), Instance()->errorBuffer);
    NoteSilence(handle, result);
    return;
  }
  // The length of an error page is no package size.
  const long status = ResponseStatus(handle);
  if (status >= kFirstErrorStatus) {
    LogError(
        "RunHeaders(): Error in retrieving headers for %s : HTTP status %ld",
        job->localPath.c_str(), status);
    job->state = kFailed;
  }
}

void Installer::RunDownload(CURL* handle, Download* job) {
  if (!job->CreateLocalFile())
    return;
  Installer* engine = Instance();
  engine->verifier.Restart();
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Installer::WriteCallback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, job);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
  // Leaving the size request's HEAD behind needs an explicit GET.
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  // libcurl refuses a Content-Length beyond the limit before any byte of
  // the body; the write callback holds a body without one to it.
  const int64_t limit =
      BodyLimit(job->announcedSize, platform::FreeBytesOf(engine->tempDir));
  job->tooLong = false;
  job->bodyLimit = limit;
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(limit == kNoLimit ? 0 : limit));
  // Without a publisher key nothing is verified, so nothing is hashed.
  std::unique_ptr<BackgroundFeed> hash;
  try {
    if (engine->VerifiesPackages())
      hash = std::make_unique<BackgroundFeed>(
          [engine](const char* data, size_t size) {
            engine->verifier.Update(data, size);
          },
          kMaxHashBacklog);
  } catch (const boost::thread_resource_error&) {
    // No thread to spare: the write callback hashes as it goes.
  }
  engine->packageHash = hash.get();
  std::unique_ptr<ZipStreamExtractor> stream = engine->StartStream(*job);
  engine->packageStream = stream.get();
  TransferPace pace(engine->slowWindowSeconds, engine->minimumBytesPerSecond);
  pace.Restart(SteadyMilliseconds());
  engine->packagePace = &pace;
  const CURLcode result = curl_easy_perform(handle);
  engine->packagePace = nullptr;
  engine->packageStream = nullptr;
  engine->packageHash = nullptr;
  // Every byte is in the hash before the signature is checked.
  if (hash != nullptr)
    hash->Finish();
  const long status = ResponseStatus(handle);
  if (StoppedByTheRun()) {
    // libcurl's "aborted by callback" or "write error" is the cancel
    // itself; whatever arrived is no package.
    LogMessage("RunDownload(): Transfer of %s stopped", job->localPath.c_str());
    job->state = kFailed;
  } else if (status >= kFirstErrorStatus) {
    LogError("RunHeaders(): Error in retrieving file %s : HTTP status %ld",
             job->localPath.c_str(), status);
    job->state = kFailed;
  } else if (result != CURLE_OK) {
    LogError("RunHeaders(): Error in retrieving file %s : %s (%i) / %s",
             job->localPath.c_str(), curl_easy_strerror(result),
             static_cast<int>(result), Instance()->errorBuffer);
    if (!NoteBound(result, *job, pace))
      NoteSilence(handle, result);
    job->state = kFailed;
  } else {
    LogMessage("RunDownload(): Last byte of %s received",
               job->localPath.c_str());
    // Checked before anything is taken from the staging folder: what the
    // stream wrote of an unsigned package is thrown away with it.
    if (!engine->VerifyPackage(*job))
      job->state = kFailed;
  }
  if (job->state == kFailed) {
    if (stream != nullptr)
      stream->Abandon();
    job->RemovePartialFile();
  } else if (stream != nullptr) {
    engine->streamed = stream->Finish();
    LogMessage("Unpacked %zu items (%lld bytes) while downloading",
               engine->streamed.items.size(),
               static_cast<long long>(engine->streamed.bytes_written));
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
  // budget grows with the bytes that arrive (WriteCallback).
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
  {
    boost::lock_guard<boost::mutex> lock(progressMutex);
    streamedBytes = 0;
  }
  // The bar shows the unpacking as it happens, beside the transfer.
  options.progress = [this](int64_t bytes) {
    boost::lock_guard<boost::mutex> lock(progressMutex);
    streamedBytes += static_cast<double>(bytes);
    unzippedBytes += static_cast<double>(bytes);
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

size_t Installer::WriteCallback(char* data,
                                size_t size,
                                size_t count,
                                void* user) {
  Download* job = static_cast<Download*>(user);
  Installer* engine = Instance();
  if (job == nullptr || engine == nullptr || engine->stopping)
    return 0;
  // Refusing the first block of an error page ends the transfer before any
  // of it lands in the package file.
  if (ResponseStatus(engine->transferHandle) >= kFirstErrorStatus)
    return 0;
  const size_t length = size * count;
  // A body longer than it may be ends before its first extra byte lands:
  // libcurl checks only an announced Content-Length.
  if (job->bodyLimit != kNoLimit &&
      job->bytesWritten + length > static_cast<uint64_t>(job->bodyLimit)) {
    job->tooLong = true;
    return 0;
  }
  // A short write ends the transfer at once: a truncated package is worse
  // than none.
  if (!job->Write(length, data))
    return 0;
  if (ZipStreamExtractor* stream = engine->packageStream) {
    const int64_t arrived = static_cast<int64_t>(job->bytesWritten);
    stream->RaiseBudget(StreamBudget(arrived, engine->streamRoom));
    stream->Grow(arrived);
  }
  if (engine->packageHash == nullptr) {
    if (engine->VerifiesPackages())
      engine->verifier.Update(data, length);  // no hash thread
  } else {
    // No exception may cross libcurl; a block that cannot be copied ends
    // the transfer as a failed write would.
    try {
      engine->packageHash->Push(data, length);
    } catch (const std::bad_alloc&) {
      LogError("Installer::WriteCallback(): No memory to hash %s",
               job->localPath.c_str());
      return 0;
    }
  }
  boost::lock_guard<boost::mutex> lock(engine->progressMutex);
  engine->downloadedBytes += static_cast<double>(length);
  return length;
}

void Installer::RunUnzip(Download* job) {
  Installer* engine = Instance();
  // The package goes into the staging folder; the live folder changes only
  // when the run commits.
  std::string error;
  if (!engine->stagePrepared &&
      !engine->stage->Prepare(true, &engine->stopping, &error)) {
    if (!error.empty())
      LogError("Installer::RunUnzip(): %s", error.c_str());
    job->state = kFailed;
    return;
  }
  bool first = true;
  UnzipProgress progress = [engine, &first](int32_t done, int32_t total,
                                            int32_t uncompressed,
                                            int32_t compressed) {
    engine->OnUnzipProgress(done, total, uncompressed, compressed);
    if (first)
      PausePoint("unzip");
    first = false;
  };
  UnzipOptions options;
  options.deleteArchive = true;
  options.progress = progress;
  // A confirmed cancel ends the unpack within one 16 KB unit.
  options.stop = &engine->stopping;
  // Where the staging folder shares its files' inodes with the live folder
  // (an update), no file may be written in place.
  options.replaceByRename = engine->stage->holdsLiveEntries();
  engine->unpackedItems.clear();
  options.extracted = &engine->unpackedItems;
  if (engine->stagePrepared)
    options.streamed = &engine->streamed;
  if (Unzip(job->localPath, engine->stage->staging(), options))
    engine->packageStaged = true;
  else
    job->state = kFailed;
}

void Installer::OnUnzipProgress(int32_t bytes_done,
                                int32_t bytes_total,
                                int32_t,
                                int32_t item_compressed) {
  boost::lock_guard<boost::mutex> lock(progressMutex);
  // Items are reported in archive order, so those the stream unpacked,
  // counted already, come first.
  const double before = std::max(archiveUnzipped, streamedBytes);
  archiveUnzipped += item_compressed;
  // The archive as a whole counts exactly its byte size, headers included.
  if (bytes_done == bytes_total)
    archiveUnzipped = archiveSize;
  unzippedBytes += std::max(archiveUnzipped, streamedBytes) - before;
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
