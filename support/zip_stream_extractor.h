// Unpacks a zip archive while it is still being written, as a download
// lands: a thread of its own follows the file as it grows, reads the local
// headers in order and writes each item below the target folder as its
// bytes arrive, so that little is left to do once the last byte is in.
//
// Nothing the stream writes is trusted yet: the local headers are only the
// archive's claim about itself. Unzip (support/unzip.h) takes the result
// afterwards, checks every streamed item against the central directory and
// only then gives the files their final names, modes and times; an archive
// whose two records disagree fails whole. So the target must be a folder
// that is thrown away when the unpack fails (a staging folder).
//
// Streaming stops for good, leaving the rest to Unzip, at the first item it
// cannot take: a stored item with a data descriptor (its end cannot be
// found without the central directory), an encrypted or otherwise
// unsupported item, a name Unzip would refuse, a folder or file that
// cannot be created, damaged data, or an item that would take what the
// stream has cost beyond the byte budget (what an unchecked archive may
// cost the disk before its signature is known) once no more bytes will
// come. The budget may grow while the archive arrives (RaiseBudget): an
// item that does not fit yet waits for it.
//
// Threads: Start, Grow, RaiseBudget, Finish and Abandon may be called from
// any thread, Grow and RaiseBudget typically from the one that writes the
// archive; the result belongs
// to the caller after Finish. Nothing throws.
#ifndef SUPPORT_ZIP_STREAM_EXTRACTOR_H_
#define SUPPORT_ZIP_STREAM_EXTRACTOR_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One item written by the stream, with what its local header and its data
// said about it.
struct ZipStreamedItem {
  int64_t header_position = 0;
  // As stored in the local header.
  std::string name;
  // The name below the target ('/' separators), as Unzip normalizes it.
  std::string relative;
  // Where the data lies below the target: `relative` itself, a hidden
  // temporary name beside it, or empty for a folder item.
  std::string written;
  uint16_t method = 0;
  // The values of the data as it was read (for an item with a data
  // descriptor, the descriptor agreed with them).
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
};

struct ZipStreamResult {
  // In archive order.
  std::vector<ZipStreamedItem> items;
  // The position where streaming stopped: every local header before it
  // belongs to an item in `items`; from here on nothing was looked at.
  int64_t end = 0;
  // Uncompressed bytes written below the target.
  int64_t bytes_written = 0;
  // Every folder the stream made below the target (items' own and their
  // parents), in the order made, also those made for an item it then gave
  // up: what Unzip removes again when no item takes it over.
  std::vector<std::string> folders;
};

struct ZipStreamOptions {
  // Every file goes to a new temporary file, as for Unzip's option of the
  // same name; otherwise a file is written under its own name when
  // nothing is there yet.
  bool replaceByRename = false;
  // Ends the stream within a chunk when it reads true; a stream waiting
  // for bytes sees it at the next Grow, Finish or Abandon (it does not wake
  // by itself: a stalled transfer costs no CPU).
  const std::atomic<bool>* stop = nullptr;
  // What the stream may cost the disk at most, until RaiseBudget allows
  // more: every file its uncompressed size in whole 4 KB blocks (at least
  // one), every folder it makes one block. An item beyond it is left to
  // Unzip.
  int64_t byteBudget = 0;
  // Called on the stream's thread after every item it wrote, with the
  // bytes of the archive the item took (its headers included).
  std::function<void(int64_t archiveBytes)> progress;
};

class ZipStreamExtractor {
 public:
  // Prepares the target before streaming starts, on the stream's thread
  // (making it may take a while); may change the options' replaceByRename.
  // False: nothing is streamed.
  using Prepare = std::function<bool(ZipStreamOptions* options)>;

  ZipStreamExtractor(std::string archive_path,
                     std::string target_folder,
                     ZipStreamOptions options);
  // Abandons a stream still running.
  ~ZipStreamExtractor();
  ZipStreamExtractor(const ZipStreamExtractor&) = delete;
  ZipStreamExtractor& operator=(const ZipStreamExtractor&) = delete;

  // Starts the thread. The archive file must exist (it may be empty).
  // False when no thread can be started: nothing will be streamed.
  bool Start(Prepare prepare);
  // The archive holds `size` bytes now.
  void Grow(int64_t size);
  // The stream may write `budget` bytes in all (never less than before: a
  // lower value changes nothing). Call it before the Grow that brings the
  // bytes it is based on, so a waiting item sees both.
  void RaiseBudget(int64_t budget);
  // No more bytes will come. The stream finishes the item it is writing
  // and stops, leaving the items after it to Unzip (which unpacks them on
  // every core, where the stream has one); with `drain` it goes on as far
  // as it can stream. Waits for it; what was written is in the result.
  ZipStreamResult Finish(bool drain = false);
  // Stops the stream at once and waits for it; a partly written item is
  // removed, whole ones stay for the caller to throw away with the target.
  void Abandon();

 private:
  class Run;

  // Waits until the archive holds `end` bytes; false when it never will
  // (no more bytes come, or the stream must stop).
  bool WaitFor(int64_t end);
  // The archive's size once it holds more than `position` bytes; `position`
  // or less when nothing more will come.
  int64_t WaitBeyond(int64_t position);
  // The budget once it is above `budget`; `budget` or less when it will
  // not grow any more (no more bytes come, or the stream must stop).
  int64_t WaitForBudgetAbove(int64_t budget);
  bool MustStop() const;
  void Body(Prepare prepare);

  const std::string archive_path_;
  const std::string target_;
  ZipStreamOptions options_;
  std::thread thread_;
  ZipStreamResult result_;

  mutable std::mutex mutex_;
  std::condition_variable grown_;
  int64_t size_ = 0;
  // The whole budget as raised so far (options_.byteBudget at first).
  int64_t budget_ = 0;
  // No more bytes will come.
  bool ended_ = false;
  std::atomic<bool> abandoned_{false};
  // After Finish: no item may be begun any more.
  std::atomic<bool> finishing_{false};
};

#endif  // SUPPORT_ZIP_STREAM_EXTRACTOR_H_
