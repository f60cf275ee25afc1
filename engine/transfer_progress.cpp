/*
 * Keeps the progress counters under one mutex, so the worker's additions and the window thread's
 * reads never interleave, and turns a reading into a bar fraction. The stream adds to streamed and
 * unzipped as the body arrives, and StartOver takes that body's share back. StartArchive and then
 * AddUnpackedItem count the unpack that follows, which moves unzipped only once it is past what
 * the stream already counted.
 */
#include "engine/transfer_progress.h"

#include <algorithm>
#include <boost/thread/lock_guard.hpp>

using Lock = boost::lock_guard<boost::mutex>;

// Copies every counter under one lock, so a reading never mixes two updates.
TransferProgress::Reading TransferProgress::Read() const {
  Lock lock(mutex_);
  Reading reading;
  reading.downloaded = downloaded_;
  reading.unzipped = unzipped_;
  reading.received = received_;
  reading.archiveSize = archiveSize_;
  reading.streamed = streamed_;
  reading.itemsDone = itemsDone_;
  reading.itemsTotal = itemsTotal_;
  reading.startOvers = startOvers_;
  return reading;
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
  ++startOvers_;
}

// Repeated countdown values collapse into one entry, but a 0 is always appended: 5, 4, 0, 3 queues
// as 4, 0, 3.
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

void TransferProgress::StartArchive(double size, int64_t items) {
  Lock lock(mutex_);
  archiveSize_ = size;
  archiveUnzipped_ = 0;
  itemsDone_ = 0;
  itemsTotal_ = items;
}

void TransferProgress::AddUnpackedItem(int32_t item_compressed, bool last) {
  Lock lock(mutex_);
  // Only growth past the larger of the two counts: with 100 bytes streamed, a 60-byte item adds 0
  // and a following 70-byte item adds 30.
  const double before = std::max(archiveUnzipped_, streamed_);
  archiveUnzipped_ += item_compressed;
  ++itemsDone_;
  if (last) {
    archiveUnzipped_ = archiveSize_;
    itemsDone_ = std::max(itemsDone_, itemsTotal_);
  }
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

double RunFraction(const TransferProgress::Reading& reading,
                   double total_download,
                   double download_share) {
  // The negated test also returns 0 for a NaN total.
  if (!(total_download > 0))
    return 0;
  const double download =
      std::clamp(reading.downloaded / total_download, 0.0, 1.0);
  if (!(reading.archiveSize > 0))
    return download_share * download;
  const double left = reading.archiveSize - reading.streamed;
  double after = 0;
  // A stream that took nearly everything leaves the checks of its items:
  // they go by count, not by the few bytes left.
  if (left > reading.archiveSize / 100) {
    after = (reading.unzipped - reading.streamed) / left;
  } else if (reading.itemsTotal > 0) {
    after = static_cast<double>(reading.itemsDone) /
            static_cast<double>(reading.itemsTotal);
  }
  // With a share of 0.95, half the download done and a quarter of the rest unpacked: 0.475 + 0.05
  // * 0.25 = 0.4875.
  return download_share * download +
         (1 - download_share) * std::clamp(after, 0.0, 1.0);
}
