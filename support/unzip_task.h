// One item of an Unzip run on its way from the central directory to its
// report: what the directory says about it, what it became, and whether it
// is finished. Made and reported by the thread that called Unzip, run by
// whichever thread takes it (support/unzip_worker_pool.h).
#ifndef SUPPORT_UNZIP_TASK_H_
#define SUPPORT_UNZIP_TASK_H_

#include <cstdint>
#include <string>

#include "support/zip_archive.h"
#include "support/zip_item_reader.h"

enum class UnzipItemKind { kRefused, kFolder, kFile, kLink };

struct UnzipTask {
  ZipItemInfo info;
  ZipItemData data;
  bool located = false;
  std::string relative;
  UnzipItemKind kind = UnzipItemKind::kRefused;
  // Set by whoever extracted the item, before `done`.
  int32_t code = ZipFileError;
  // The system's code when a failure came from the file system, else 0.
  int systemError = 0;
  // The item was abandoned, or not begun, because the run was stopped.
  bool stopped = false;
  // Its index among the streamed items, or -1 when it was not streamed.
  int32_t streamed = -1;
  // Guarded by the pool's mutex.
  bool done = false;

  // What the item counts for in progress and in a worker's share.
  int64_t size() const { return static_cast<uint32_t>(info.uncompressed_size); }
};

#endif  // SUPPORT_UNZIP_TASK_H_
