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
    // The unpack after the transfer (0 until it starts): the archive's
    // size, the archive bytes the stream had taken before it, and its
    // items done of all.
    double archiveSize = 0;
    double streamed = 0;
    int64_t itemsDone = 0;
    int64_t itemsTotal = 0;
    // How often a body started over from its first byte.
    int32_t startOvers = 0;
  };

  // A transfer waits before it tries again: `seconds` left (0 once the
  // attempt starts), retry `retry` of `retries`, because of the HTTP
  // `status` (0: the connection failed).
  struct RetryWait {
    int32_t seconds = 0;
    int32_t retry = 0;
    int32_t retries = 0;
    int32_t status = 0;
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
  // The unpack after the transfer starts on an archive of `size` bytes
  // and `items` items.
  void StartArchive(double size, int64_t items);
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
  int64_t itemsDone_ = 0;
  int64_t itemsTotal_ = 0;
  int32_t startOvers_ = 0;
  // The archive bytes the stream unpacked, counted into `unzipped_` as it
  // went; the unpack after the transfer moves the bar on only once it is
  // past them.
  double streamed_ = 0;
  // At most the wait as it stands and its end.
  std::deque<RetryWait> retryWaits_;
};

// The share of the whole run a package's download stands for on the bar:
// with the package unpacked while it arrives, the download is nearly all
// of the run, and what is left after its last byte (checking what the
// stream wrote, unpacking what it could not take) fills the rest; without
// one, unpacking counts the package's bytes once more.
inline constexpr double kStreamedDownloadShare = 0.95;
inline constexpr double kDownloadThenUnpackShare = 0.5;

// The bar over the whole run: the download fills it to `download_share`
// (the bytes arrived of `total_download`; 0 while that is unknown), the
// unpack after the last byte fills the rest (the archive bytes beyond what
// the stream took, of those left; by items when the stream took nearly
// all). Never below what the download alone gave, so the bar only goes
// back when a body starts over.
double RunFraction(const TransferProgress::Reading& reading,
                   double total_download,
                   double download_share);

#endif  // ENGINE_TRANSFER_PROGRESS_H_
