// Takes one item of a package out of a fetched byte span and puts it into
// the staging folder, but only once it is exactly the item the signed index
// describes: the span came from an untrusted server, and the zip's CRC-32
// proves nothing.
//
// Checked, in this order; Install names the first that fails:
//   "outside the span"     the item's bytes (local header through data) do
//                          not all lie in the span;
//   "no local header"      no local header signature at the index's offset;
//   "local header differs" the header's name, method, sizes or data offset
//                          are not the index's (a header that defers its
//                          sizes to a data descriptor may leave them 0),
//                          or it is encrypted;
//   "data damaged"         the data does not inflate;
//   "size differs"         it inflates to another size than the index's;
//   "hash differs"         its BLAKE2b-256 is not the index's.
// A file is inflated into a new hidden file beside its name and hashed as
// it goes; only when every check holds does it get the index's mode (less
// the umask, never set-id bits, always writable by its owner) and the
// header's time, and is renamed over its name, so the inode of a live file
// that the staging folder links to is never written into. A link is
// checked in memory, then made where RootFolder allows it (a link leading
// out of the folder is refused: "link leads outside"). Folders are not
// installed here; the caller makes them from the index. What fails leaves
// nothing behind under the item's name or the hidden one.
//
// One object per thread (it keeps an inflate state of about 85 KB); the
// staging folder object is borrowed and must be that thread's own. Blocks
// on the file system; nothing throws.
#ifndef ENGINE_DELTA_ITEM_CHECK_H_
#define ENGINE_DELTA_ITEM_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/package_index.h"
#include "platform/root_folder.h"
#include "support/zip_item_reader.h"

class DeltaItemCheck {
 public:
  explicit DeltaItemCheck(platform::RootFolder* staging);

  // `span` holds `size` bytes of the package from offset `span_first` on.
  // True when `item` is checked and in place; false with the failed check
  // in `error` ("hash differs: bin/app"), or a write failure naming the
  // path and the system's reason.
  bool Install(const PackageIndexItem& item,
               const unsigned char* span,
               size_t size,
               uint64_t span_first,
               std::string* error);

  // After Install answered false: the bytes failed a check (true), or
  // this computer could not write what passed (false).
  bool refused() const { return refused_; }

 private:
  // The failed check's text ("hash differs: bin/app"), noted as a refusal.
  std::string Refuse(const char* check, const std::string& name);
  // The item's data, inflated, through `sink`; the check of the size and
  // hash. False with `error` set.
  template <typename Sink>
  bool Inflate(const PackageIndexItem& item,
               const unsigned char* data,
               uint32_t crc,
               Sink sink,
               std::string* error);
  bool InstallFile(const PackageIndexItem& item,
                   const unsigned char* data,
                   uint32_t crc,
                   uint32_t dos_time,
                   std::string* error);
  bool InstallLink(const PackageIndexItem& item,
                   const unsigned char* data,
                   uint32_t crc,
                   std::string* error);

  platform::RootFolder* staging_;
  ZipItemReader reader_;
  bool refused_ = false;
};

#endif  // ENGINE_DELTA_ITEM_CHECK_H_
