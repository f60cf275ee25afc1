// The byte counters behind the progress bar: what the transfer received,
// what the stream and the unpack wrote of the archive; and the wait of a
// transfer that tries again, for the status line. The worker (and the
// threads its step owns) add to them; the window thread reads them on
// every tick. One mutex keeps each reading whole.
//
// Threads: any; every member takes the lock. Nothing throws.
#ifndef ENGINE_TRANSFER_PROGRESS_H_
#define ENGINE_TRANSFER_PROGRESS_H_

#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <deque>

class TransferProgress {
 public:
  struct Reading {
    double downloaded = 0;
    double unzipped = 0;
    // What came over the network in this run: `downloaded` without the
    // bytes an earlier run kept, and never taken back by a start-over.
    double received = 0;
  };

  // A transfer waits before it tries again: `seconds` left (0 once the
  // attempt starts), retry `retry` of `retries`.
  struct RetryWait {
    int32_t seconds = 0;
    int32_t retry = 0;
    int32_t retries = 0;
  };

  Reading Read() const;

  void SetRetryWait(const RetryWait& wait);
  // The oldest change of the wait not taken yet; false when there is none.
  // A wait that began and ended between two calls is still told, then its
  // end: a short wait is announced like a long one.
  bool TakeRetryWait(RetryWait* wait);

  // `bytes` more of the package arrived.
  void AddDownloaded(double bytes);
  // The package's first `bytes` were kept by an earlier run: they count as
  // downloaded, but did not arrive now (the speed leaves them out).
  void AddKept(double bytes);
  // The stream unpacked `bytes` more archive bytes beside the transfer.
  void AddStreamed(double bytes);
  // A new body request: the stream has unpacked nothing of it yet.
  void StartStream();
  // The body starts over: the `downloaded` bytes taken of it so far and
  // what the stream unpacked of them no longer count.
  void StartOver(double downloaded);
  // The unpack after the transfer starts on an archive of `size` bytes.
  void StartArchive(double size);
  // The unpack finished an item of `item_compressed` archive bytes; `last`
  // for the archive's last one. Items come in archive order, so those the
  // stream unpacked, counted already, come first; the archive as a whole
  // counts exactly its byte size, headers included.
  void AddUnpackedItem(int32_t item_compressed, bool last);

  double downloaded() const;
  double unzipped() const;
  double archiveUnzipped() const;

 private:
  mutable boost::mutex mutex_;
  double downloaded_ = 0;
  double received_ = 0;
  double unzipped_ = 0;
  double archiveSize_ = 0;
  double archiveUnzipped_ = 0;
  // The archive bytes the stream unpacked, counted into `unzipped_` as it
  // went; the unpack after the transfer moves the bar on only once it is
  // past them.
  double streamed_ = 0;
  // At most the wait as it stands and its end.
  std::deque<RetryWait> retryWaits_;
};

#endif  // ENGINE_TRANSFER_PROGRESS_H_
