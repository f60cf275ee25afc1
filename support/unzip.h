// Unpacks a whole zip archive into a folder, item by item, and reports
// every failure through ErrorReport (support/report.h).
//
// Unzip blocks and is meant for a worker thread. It changes the process's
// current folder for its whole run, so only one Unzip may run at a time and
// nothing else may rely on the current folder meanwhile. It never throws.
#ifndef SUPPORT_UNZIP_H_
#define SUPPORT_UNZIP_H_

#include <cstdint>
#include <functional>
#include <string>

// Called after every item that was attempted, failed or not: bytesDone is
// the sum of the uncompressed sizes attempted so far (this item included),
// bytesTotal that sum over the whole archive, then the item's own sizes.
// Runs on the thread that called Unzip.
using UnzipProgress = std::function<void(int32_t bytesDone,
                                         int32_t bytesTotal,
                                         int32_t itemUncompressed,
                                         int32_t itemCompressed)>;

// Extracts every item of `archivePath` below `targetFolder`, which must
// exist. Items that fail are reported and skipped; nothing is written
// outside the target folder. True only when every item was extracted. With
// `deleteArchive` the archive file is removed afterwards whatever the
// outcome, unless the target folder or the archive name was missing.
bool Unzip(std::string archivePath,
           std::string targetFolder,
           bool deleteArchive,
           UnzipProgress progress);

#endif  // SUPPORT_UNZIP_H_
