#include "engine/transfer_progress.h"

#include <algorithm>
#include <boost/thread/lock_guard.hpp>

using Lock = boost::lock_guard<boost::mutex>;

TransferProgress::Reading TransferProgress::Read() const {
  Lock lock(mutex_);
  return Reading{downloaded_, unzipped_, received_};
}

void TransferProgress::AddDownloaded(double bytes) {
  Lock lock(mutex_);
  downloaded_ += bytes;
  received_ += bytes;
}

void TransferProgress::AddKept(double bytes) {
  Lock lock(mutex_);
  downloaded_ += bytes;
}

void TransferProgress::AddStreamed(double bytes) {
  Lock lock(mutex_);
  streamed_ += bytes;
  unzipped_ += bytes;
}

void TransferProgress::StartStream() {
  Lock lock(mutex_);
  streamed_ = 0;
}

void TransferProgress::StartOver(double downloaded) {
  Lock lock(mutex_);
  downloaded_ -= downloaded;
  unzipped_ -= streamed_;
  streamed_ = 0;
}

void TransferProgress::SetRetryWait(const RetryWait& wait) {
  Lock lock(mutex_);
  // A countdown replaces the count before it; an end follows it.
  if (!retryWaits_.empty() && retryWaits_.back().seconds > 0 &&
      wait.seconds > 0)
    retryWaits_.back() = wait;
  else
    retryWaits_.push_back(wait);
}

bool TransferProgress::TakeRetryWait(RetryWait* wait) {
  Lock lock(mutex_);
  if (retryWaits_.empty())
    return false;
  *wait = retryWaits_.front();
  retryWaits_.pop_front();
  return true;
}

void TransferProgress::StartArchive(double size) {
  Lock lock(mutex_);
  archiveSize_ = size;
  archiveUnzipped_ = 0;
}

void TransferProgress::AddUnpackedItem(int32_t item_compressed, bool last) {
  Lock lock(mutex_);
  const double before = std::max(archiveUnzipped_, streamed_);
  archiveUnzipped_ += item_compressed;
  if (last)
    archiveUnzipped_ = archiveSize_;
  unzipped_ += std::max(archiveUnzipped_, streamed_) - before;
}

double TransferProgress::downloaded() const {
  Lock lock(mutex_);
  return downloaded_;
}

double TransferProgress::unzipped() const {
  Lock lock(mutex_);
  return unzipped_;
}

double TransferProgress::archiveUnzipped() const {
  Lock lock(mutex_);
  return archiveUnzipped_;
}
