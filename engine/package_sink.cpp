/*
 * Forwards each received block in a fixed order: to the job's file, to the stream's budget and
 * growth, then to the background hash feed or straight to the verifier, and last to the progress
 * counters. StartOver drops the stream and the hash feed for the rest of the transfer, so later
 * blocks are hashed by the verifier on this thread. Validated stores the validator on the job.
 */
#include "engine/package_sink.h"

#include <new>

#include "engine/transfer_limits.h"
#include "support/basic_logger.h"

PackageSink::PackageSink(Installer::Download* job,
                         TransferProgress* progress,
                         BackgroundFeed* hash,
                         PackageVerifier* verifier,
                         ZipStreamExtractor* stream,
                         int64_t stream_room)
    : job_(job),
      progress_(progress),
      hash_(hash),
      verifier_(verifier),
      stream_(stream),
      streamRoom_(stream_room) {}

bool PackageSink::Take(const char* data, size_t size) {
  if (!job_->Write(size, data))
    return false;
  if (stream_ != nullptr) {
    // bytesWritten already counts this block after Write, so the stream's budget and growth follow
    // the file's total, not the block size.
    const int64_t arrived = static_cast<int64_t>(job_->bytesWritten);
    stream_->RaiseBudget(StreamBudget(arrived, streamRoom_));
    stream_->Grow(arrived);
  }
  if (hash_ != nullptr) {
    // A block that cannot be copied ends the transfer as a failed write
    // would.
    try {
      hash_->Push(data, size);
    } catch (const std::bad_alloc&) {
      LogError("Installer::WriteCallback(): No memory to hash %s",
               job_->localPath.c_str());
      return false;
    }
  } else if (verifier_ != nullptr) {
    // Only reached when hash_ is null, so each block is hashed exactly once.
    verifier_->Update(data, size);
  }
  progress_->AddDownloaded(static_cast<double>(size));
  job_->SyncProgress();
  return true;
}

void PackageSink::Validated(const std::string& validator) {
  job_->validator = validator;
}

bool PackageSink::StartOver() {
  const double taken = static_cast<double>(job_->bytesWritten);
  LogMessage("Starting %s over after %.0f bytes", job_->localPath.c_str(),
             taken);
  if (stream_ != nullptr) {
    stream_->Abandon();
    stream_ = nullptr;
    streamAbandoned_ = true;
  }
  if (hash_ != nullptr) {
    hash_->Finish();
    // Nulling hash_ sends every later Take to the restarted verifier.
    hash_ = nullptr;
  }
  if (verifier_ != nullptr)
    verifier_->Restart();
  progress_->StartOver(taken);
  return job_->Empty();
}
