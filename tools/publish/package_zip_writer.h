// Writes a package zip from a folder's items (tools/publish/package_source.h)
// and describes it in the package index (engine/package_index.h).
//
// The zip is the plain form every reader takes (Info-ZIP `unzip`, `bsdtar`,
// Python's `zipfile`, the installer): items in the order given, local
// headers without extra fields or data descriptors, each item deflated
// (raw Deflate, zlib's best level) or stored when deflating does not make
// it smaller (folders and links are stored); made on a Unix host (3) with
// the file type and permission bits in the upper 16 bits of the external
// attributes, so modes and links survive; names flagged UTF-8 when they are
// UTF-8 beyond ASCII; times as MS-DOS local times. No Zip64: an item, the
// archive or the count of items beyond the 32- and 16-bit fields is
// refused with an error, before anything is written past it.
//
// Blocks on the file system; each file is read whole into memory once.
// Nothing throws.
#ifndef TOOLS_PUBLISH_PACKAGE_ZIP_WRITER_H_
#define TOOLS_PUBLISH_PACKAGE_ZIP_WRITER_H_

#include <string>
#include <vector>

#include "engine/package_index.h"
#include "tools/publish/package_source.h"

class PackageZipWriter {
 public:
  // Writes the zip of `items` to `zip_path` (created or truncated) and
  // sets `index`'s package size and items (its name and version are the
  // caller's). False with the reason in `error`; the file may then hold a
  // part of the zip, and the caller removes it.
  static bool Write(const std::vector<PackageSourceItem>& items,
                    const std::string& zip_path,
                    PackageIndex* index,
                    std::string* error);
};

#endif  // TOOLS_PUBLISH_PACKAGE_ZIP_WRITER_H_
