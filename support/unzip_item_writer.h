// Writes the items of an Unzip run below its target folder: folders, files
// unpacked from a read-only mapping of the archive, and files a stream
// wrote already, each given its name, permission bits and times by the
// rules in support/unzip.h.
//
// One writer per thread: it owns that thread's handle on the target
// folder, its inflate state and the stretch of the mapping it has read
// (given back to the system as it goes, so resident memory stays small).
// Writers of one run share the mapping. Blocking; nothing throws; results
// are the Zip* codes of support/zip_archive.h.
#ifndef SUPPORT_UNZIP_ITEM_WRITER_H_
#define SUPPORT_UNZIP_ITEM_WRITER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/root_folder.h"
#include "support/unzip_task.h"
#include "support/zip_item_reader.h"

namespace platform {
class FileHandle;
class FileMapping;
}  // namespace platform

class UnzipItemWriter {
 public:
  // `root` may be null (the target could not be opened once more): every
  // item then fails. `mapping` holds the whole archive and must outlive the
  // writer; `mask` is the process's file creation mask; `stop_asked` is
  // looked at before every chunk of a file.
  UnzipItemWriter(std::unique_ptr<platform::RootFolder> root,
                  const platform::FileMapping& mapping,
                  uint32_t mask,
                  bool replace_by_rename,
                  std::function<bool()> stop_asked);
  UnzipItemWriter(const UnzipItemWriter&) = delete;
  UnzipItemWriter& operator=(const UnzipItemWriter&) = delete;

  bool usable() const { return root_ != nullptr; }
  platform::RootFolder& root() { return *root_; }

  // Stored bits less the umask, and always usable by the owner, so that
  // the items below it can be written and a later run can replace them.
  int32_t WriteFolder(const ZipItemInfo& info, const std::string& relative);

  // Unpacks `task`'s data under its name. A stop seen midway sets
  // `task.stopped`; what was written is then removed, as it is when the
  // item fails.
  int32_t WriteFile(UnzipTask& task);

  // Gives a file the stream wrote at `written` what WriteFile gives the
  // file it writes: the item's name (the stream may have used a temporary
  // one), bits and times, under the same rules about what may be there
  // already. On failure the file stays where it was.
  int32_t AdoptFile(const ZipItemInfo& info,
                    const std::string& relative,
                    const std::string& written);

  // The system's code of the file-system call that failed the last item,
  // 0 when none did (its data was damaged, say); reset by reading it.
  int TakeSystemError();

 private:
  // The bits a file item ends with, `existing` those of the file it
  // replaces (null when there is none).
  uint32_t FileMode(const ZipItemInfo& info, const uint32_t* existing) const;
  // Writes the item's data, taken from the mapping, to `out`.
  int32_t Copy(const ZipItemData& data,
               platform::FileHandle* out,
               bool* stopped);
  // Gives back the pages of the mapping read so far.
  void Release();
  // Keeps the last error of the call that just failed; answers `code`.
  int32_t SystemFailure(int32_t code);

  std::unique_ptr<platform::RootFolder> root_;
  const platform::FileMapping& mapping_;
  const uint32_t mask_;
  const bool replace_by_rename_;
  const std::function<bool()> stop_asked_;
  ZipItemReader reader_;
  // The stretch of the mapping read but not yet given back.
  int64_t read_from_ = 0;
  int64_t read_to_ = 0;
  int systemError_ = 0;
};

#endif  // SUPPORT_UNZIP_ITEM_WRITER_H_
