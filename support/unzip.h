// Unpacks a whole zip archive into a folder, item by item, and reports
// every failure through ErrorReport (support/report.h).
//
// Unzip blocks and is meant for a worker thread. It extracts items on one
// thread of its own per core, which end before it returns, while the
// calling thread reads the directory and reports: reports, progress and
// the `extracted` list come in archive order, on the calling thread, as if
// the items had been done one by one. Items that would touch the same
// place on disk (the same name, or a file where another needs a folder)
// and link items are never done at the same time as an item before them.
// The archive is read through a read-only mapping, so it must not be
// truncated during the call. Unzip works through descriptors of the target
// folder and never changes or relies on the process's current folder
// (relative names mean the current folder at the call), so several runs
// into different folders do not disturb each other. It never throws.
//
// Permission bits: an item made on a Unix host gets its stored bits less the
// umask, never set-id or sticky bits; one without them gets 0666 (files) or
// 0777 (folders) less the umask, or keeps the bits of the file it replaces.
// The owner may always write what was extracted, so that a later run can
// replace it. Symbolic-link items become links only when they lead to a
// place inside the target folder (platform::RootFolder::LinkStaysInside);
// any other one fails as an item that cannot be created.
#ifndef SUPPORT_UNZIP_H_
#define SUPPORT_UNZIP_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/zip_stream_extractor.h"

// Called after every item that was attempted, failed or not, in archive
// order: bytesDone is the sum of the uncompressed sizes attempted so far
// (this item included), bytesTotal that sum over the whole archive, then
// the item's own sizes. Runs on the thread that called Unzip, possibly for
// several items in a row once a large one before them is done.
using UnzipProgress = std::function<void(int32_t bytesDone,
                                         int32_t bytesTotal,
                                         int32_t itemUncompressed,
                                         int32_t itemCompressed)>;

struct UnzipOptions {
  bool deleteArchive = false;
  UnzipProgress progress;
  // Checked before every item and inside an item at every 16 KB unit. When
  // it reads true, Unzip stops within that unit, removes the partial files
  // of the items it was writing, prints "Unzip(): Stopped" (a PrintReport,
  // not an error report) and returns false. Nothing is reported after the
  // stop is seen; items that running side by side were already complete
  // stay, whole, and are listed in `extracted`.
  const std::atomic<bool>* stop = nullptr;
  // For a staging folder that is a hard-link copy of a live folder: every
  // file item is written to a new temporary file in its folder and renamed
  // over its name, so no existing inode is ever written into (an existing
  // read-only file or a file a running program executes is replaced the same
  // way). Folders are created as usual; existing files the archive does not
  // name stay.
  bool replaceByRename = false;
  // Receives the relative names ('/' separators, no trailing '/') of every
  // item written (files, folders, links), in archive order.
  std::vector<std::string>* extracted = nullptr;
  // Receives the system's code (platform/system_error.h) of the first item
  // in archive order that failed on the file system (a full disk, say); 0
  // when none did.
  int* systemError = nullptr;
  // What a ZipStreamExtractor already wrote into the target while the
  // archive arrived. Every streamed item must be the very item that the
  // central directory lists at its local header (name, method, CRC-32 and
  // sizes), and every item listed before the stream's end must have been
  // streamed; otherwise the archive does not say one thing and Unzip fails
  // and reports why. A matching item is not unpacked again: its data takes
  // its name, bits and times as an unpacked one would (a folder or link
  // item replaces what the stream wrote). Whatever the outcome, what the
  // stream wrote that no item took over (files, and folders that are no
  // folder item and hold nothing) is removed.
  //
  // Streamed or not, every archive must also lie as its directory lists it
  // (support/zip_layout_check.h), and every item's local header agree with
  // its directory entry, so the outcome never depends on how far a stream
  // got.
  const ZipStreamResult* streamed = nullptr;
};

// Extracts every item of `archivePath` below `targetFolder`, which must
// exist. Items that fail are reported and skipped, and leave no partial
// file behind; nothing is written outside the target folder. True only
// when every item was extracted. With `deleteArchive` the archive file is
// removed afterwards whatever the outcome, unless the target folder or the
// archive name was missing.
bool Unzip(const std::string& archivePath,
           const std::string& targetFolder,
           const UnzipOptions& options);

// The same with the options given one by one.
bool Unzip(std::string archivePath,
           std::string targetFolder,
           bool deleteArchive,
           UnzipProgress progress);

// Sum of the uncompressed sizes of every item, or -1 when the file is not a
// readable zip archive. Reads only the central directory.
int64_t ZipUncompressedTotal(const std::string& archivePath);

#endif  // SUPPORT_UNZIP_H_
