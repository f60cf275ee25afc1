#include "support/unzip_item_writer.h"

#include <algorithm>
#include <utility>

#include "platform/file_handle.h"
#include "platform/file_mapping.h"
#include "platform/file_system.h"
#include "platform/system_error.h"
#include "support/file_paths.h"

namespace {

constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeFolder = 0040000;
constexpr uint32_t kTypeFile = 0100000;
constexpr uint32_t kAllWrite = 0222;
constexpr uint32_t kOwnerWrite = 0200;
constexpr uint32_t kOwnerAll = 0700;
// A writer gives back the pages of the archive mapping it has read once
// they add up to this much, so resident memory stays small.
constexpr int64_t kReleaseSpan = 4 << 20;

}  // namespace

UnzipItemWriter::UnzipItemWriter(std::unique_ptr<platform::RootFolder> root,
                                 const platform::FileMapping& mapping,
                                 uint32_t mask,
                                 bool replace_by_rename,
                                 std::function<bool()> stop_asked)
    : root_(std::move(root)),
      mapping_(mapping),
      mask_(mask),
      replace_by_rename_(replace_by_rename),
      stop_asked_(std::move(stop_asked)) {}

int32_t UnzipItemWriter::WriteFolder(const ZipItemInfo& info,
                                     const std::string& relative) {
  platform::RootFolder& root = *root_;
  if (!root.CreateFolders(relative))
    return SystemFailure(ZipFileError);
  uint32_t mode = 0;
  if (info.unix_mode != 0)
    root.SetMode(relative, (info.unix_mode & 0777 & ~mask_) | kOwnerAll);
  else if (root.GetMode(relative, &mode))
    root.SetMode(relative, (mode & 0777) | kOwnerWrite);
  return ZipOk;
}

// The read-only attribute only means something for Unix items, where it
// stands for a missing owner-write bit; for the others every writer sets it.
uint32_t UnzipItemWriter::FileMode(const ZipItemInfo& info,
                                   const uint32_t* existing) const {
  uint32_t mode = 0;
  if (info.unix_mode != 0) {
    mode = info.unix_mode & 0777 & ~mask_;
    if (info.attributes & platform::kAttributeReadOnly)
      mode &= ~kAllWrite;
  } else {
    mode = existing != nullptr ? *existing & 0777 : 0666 & ~mask_;
  }
  return mode | kOwnerWrite;
}

int32_t UnzipItemWriter::WriteFile(UnzipTask& task) {
  platform::RootFolder& root = *root_;
  const ZipItemInfo& info = task.info;
  const std::string& relative = task.relative;
  std::string folder = ParentFolderText(relative);
  if (!folder.empty())
    root.CreateFolders(folder);  // a failure shows when creating the file

  // The name the data goes to until it is complete.
  std::string written = relative;
  platform::FileHandle out;
  uint32_t mode = FileMode(info, nullptr);
  bool existed = true;
  // Files made new get their bits less the umask; others are given them.
  bool give_bits = false;
  // Into a fresh folder, nearly every file is new: created with its bits
  // at once, it needs no look at what was there.
  if (!replace_by_rename_)
    out = root.CreateNewFile(relative, mode, &existed);
  if (existed) {
    uint32_t existing = 0;
    bool exists = root.GetMode(relative, &existing);
    if (exists && (existing & kTypeMask) == kTypeFolder)
      return ZipFileError;
    bool regular = exists && (existing & kTypeMask) == kTypeFile;
    mode = FileMode(info, regular ? &existing : nullptr);
    if (replace_by_rename_) {
      out = root.CreateTemporaryFile(relative, mode, &written);
    } else {
      // The archive itself, lying in the target under an item's name:
      // cutting it short would pull the data from under the workers.
      if (regular && root.IsMappedFile(relative, mapping_))
        return ZipFileError;
      if (regular && !(existing & kOwnerWrite))
        root.MakeWritable(relative);  // so that it can be opened for writing
      out = root.CreateFile(relative);
      give_bits = true;
    }
  }
  if (!out.IsOpen())
    return SystemFailure(ZipFileError);
  if (give_bits || (mode & mask_) != 0)
    out.SetPermissions(platform::kAttributeNormal, mode);

  int32_t code =
      task.located ? Copy(task.data, &out, &task.stopped) : ZipWriteError;
  if (code == ZipOk)
    out.SetTimes(info.creation_time, info.access_time, info.modification_time);
  if (!out.Close() && code == ZipOk)
    code = SystemFailure(ZipWriteError);
  if (code == ZipOk && written != relative && !root.Replace(written, relative))
    code = SystemFailure(ZipFileError);
  // What was written is not the item's content, or not complete.
  if (code != ZipOk || task.stopped)
    root.RemoveFile(written);
  return code;
}

int32_t UnzipItemWriter::AdoptFile(const ZipItemInfo& info,
                                   const std::string& relative,
                                   const std::string& written) {
  platform::RootFolder& root = *root_;
  uint32_t mode = FileMode(info, nullptr);
  if (written != relative) {
    uint32_t existing = 0;
    bool exists = root.GetMode(relative, &existing);
    bool regular = exists && (existing & kTypeMask) == kTypeFile;
    if ((exists && (existing & kTypeMask) == kTypeFolder) ||
        (!replace_by_rename_ &&
         (exists && (!regular || root.IsMappedFile(relative, mapping_)))))
      return ZipFileError;  // the stream's file goes with the leftovers
    mode = FileMode(info, regular ? &existing : nullptr);
  }
  if (!root.SetMode(written, mode) ||
      !root.SetTimes(written, info.creation_time, info.access_time,
                     info.modification_time) ||
      (written != relative && !root.Replace(written, relative)))
    return SystemFailure(ZipFileError);
  return ZipOk;
}

int32_t UnzipItemWriter::Copy(const ZipItemData& data,
                              platform::FileHandle* out,
                              bool* stopped) {
  int64_t size = static_cast<int64_t>(mapping_.size());
  int64_t start = std::min(data.position, size);
  // Reading jumps elsewhere: give back what was read so far first.
  if (start < read_from_ || start > read_to_ + kReleaseSpan) {
    Release();
    read_from_ = read_to_ = start;
  }
  reader_.Begin(mapping_.data() + start, static_cast<size_t>(size - start),
                data);
  const unsigned char* chunk = nullptr;
  int n = 0;
  bool failed = false;
  while ((n = reader_.Next(&chunk)) > 0) {
    if (stop_asked_()) {
      *stopped = true;
      break;
    }
    if (!out->Write(chunk, static_cast<size_t>(n))) {
      SystemFailure(ZipWriteError);
      failed = true;
      break;
    }
    read_to_ = std::max(read_to_, start + reader_.consumed());
    if (read_to_ - read_from_ >= kReleaseSpan)
      Release();
  }
  read_to_ = std::max(read_to_, start + reader_.consumed());
  // A CRC mismatch means the bytes written are not the item's.
  failed = reader_.Close() != 0 || failed || n < 0 || *stopped;
  return failed ? ZipWriteError : ZipOk;
}

int UnzipItemWriter::TakeSystemError() {
  const int code = systemError_;
  systemError_ = 0;
  return code;
}

int32_t UnzipItemWriter::SystemFailure(int32_t code) {
  systemError_ = platform::LastErrorCode();
  return code;
}

void UnzipItemWriter::Release() {
  mapping_.Release(static_cast<size_t>(read_from_),
                   static_cast<size_t>(read_to_ - read_from_));
  read_from_ = read_to_;
}
