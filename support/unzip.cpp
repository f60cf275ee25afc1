#include "support/unzip.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "platform/file_handle.h"
#include "platform/file_system.h"
#include "platform/root_folder.h"
#include "support/file_paths.h"
#include "support/report.h"
#include "support/zip_archive.h"

namespace {

constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeFolder = 0040000;
constexpr uint32_t kTypeFile = 0100000;
constexpr uint32_t kAllWrite = 0222;
constexpr uint32_t kOwnerWrite = 0200;
constexpr uint32_t kOwnerAll = 0700;
// A link's content longer than this cannot be a path the system accepts.
constexpr size_t kMaxLinkTarget = 4095;

// Sizes are summed wide and handed on clamped to what the callback takes.
int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(
      std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

int64_t ItemSize(const ZipItemInfo& info) {
  return static_cast<uint32_t>(info.uncompressed_size);
}

std::string FolderOf(const std::string& relative) {
  size_t slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

class UnzipRun {
 public:
  UnzipRun(const std::string& archive,
           const std::string& target,
           const UnzipOptions& options)
      : archive_path_(archive),
        target_(target),
        options_(options),
        root_(target),
        mask_(platform::FileCreationMask()) {}

  // Open, count, extract, check, close.
  bool Extract() {
    // Opening the root first tells an unusable target from damaged items.
    if (!root_.CreateFolders("") || archive_.Open(archive_path_) != ZipOk) {
      ErrorReport("Unzip(): Could not open zip archive \"%s\"",
                  archive_path_.c_str());
      return false;
    }
    ZipItemInfo info;
    archive_.GetItem(-1, &info);
    int32_t count = info.index;
    int64_t total = SumSizes(count);
    int32_t succeeded = ExtractItems(count, total);
    archive_.Close();
    if (stopped_) {
      PrintReport("Unzip(): Stopped");
      return false;
    }
    if (succeeded == count)
      return true;
    ErrorReport(
        "Unzip(): Number of successful items (%i) does not match expected "
        "number (%i)",
        succeeded, count);
    return false;
  }

 private:
  bool StopAsked() {
    if (options_.stop != nullptr && options_.stop->load())
      stopped_ = true;
    return stopped_;
  }

  int64_t SumSizes(int32_t count) {
    int64_t total = 0;
    ZipItemInfo info;
    for (int32_t i = 0; i < count && archive_.GetItem(i, &info) == ZipOk; ++i)
      total += ItemSize(info);
    return total;
  }

  int32_t ExtractItems(int32_t count, int64_t total) {
    int32_t succeeded = 0;
    int64_t done = 0;
    for (int32_t j = 0; j < count && !StopAsked(); ++j) {
      ZipItemInfo info;
      if (archive_.GetItem(j, &info) != ZipOk) {
        ErrorReport(
            "Unzip( %s ): Could not retrieve next zip item; archive is "
            "possibly corrupted",
            archive_path_.c_str());
        break;
      }
      bool ok = ExtractOne(j, info);
      if (stopped_)
        break;
      if (ok)
        ++succeeded;
      done += ItemSize(info);
      if (options_.progress)
        options_.progress(Clamp32(done), Clamp32(total), info.uncompressed_size,
                          info.compressed_size);
    }
    return succeeded;
  }

  bool ExtractOne(int32_t index, const ZipItemInfo& info) {
    std::string relative;
    int32_t code = ZipFileError;
    if (!info.name_truncated && NormalizeZipName(info.name, &relative)) {
      if (IsZipLinkItem(info))
        code = ExtractLink(index, relative);
      else if (IsZipFolderItem(info))
        code = ExtractFolder(info, relative);
      else
        code = ExtractFile(index, info, relative);
    }
    if (stopped_)
      return false;
    if (code == ZipOk) {
      if (options_.extracted != nullptr && !relative.empty())
        options_.extracted->push_back(relative);
      return true;
    }
    std::string line = "Unzip error " + std::to_string(code) +
                       " while unzipping " + target_ + "/" + info.name +
                       " in archive " + archive_path_ + "\n";
    ErrorReport("%s", line.c_str());
    return false;
  }

  // Stored bits less the umask, and always usable by the owner, so that
  // the items below it can be written and a later run can replace them.
  int32_t ExtractFolder(const ZipItemInfo& info, const std::string& relative) {
    if (relative.empty())
      return ZipOk;
    if (!root_.CreateFolders(relative))
      return ZipFileError;
    uint32_t mode = 0;
    if (info.unix_mode != 0)
      root_.SetMode(relative, (info.unix_mode & 0777 & ~mask_) | kOwnerAll);
    else if (root_.GetMode(relative, &mode))
      root_.SetMode(relative, (mode & 0777) | kOwnerWrite);
    return ZipOk;
  }

  // The bits a file item ends with: see the header. The read-only
  // attribute only means something for Unix items, where it stands for a
  // missing owner-write bit; for the others every writer sets it.
  uint32_t FileMode(const ZipItemInfo& info, const uint32_t* existing) const {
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

  int32_t ExtractFile(int32_t index,
                      const ZipItemInfo& info,
                      const std::string& relative) {
    std::string folder = FolderOf(relative);
    if (!folder.empty())
      root_.CreateFolders(folder);  // a failure shows when creating the file
    uint32_t existing = 0;
    bool exists = root_.GetMode(relative, &existing);
    if (exists && (existing & kTypeMask) == kTypeFolder)
      return ZipFileError;
    bool regular = exists && (existing & kTypeMask) == kTypeFile;
    uint32_t mode = FileMode(info, regular ? &existing : nullptr);

    // The name the data goes to until it is complete.
    std::string written = relative;
    platform::FileHandle out;
    if (options_.replaceByRename) {
      out = root_.CreateTemporaryFile(relative, mode, &written);
    } else {
      if (regular && !(existing & kOwnerWrite))
        root_.MakeWritable(relative);  // so that it can be opened for writing
      out = root_.CreateFile(relative);
    }
    if (!out.IsOpen())
      return ZipFileError;
    if (!options_.replaceByRename || (mode & mask_) != 0)
      out.SetPermissions(platform::kAttributeNormal, mode);

    int32_t code = archive_.ReadItem(
        index, [this, &out](const unsigned char* data, size_t size) {
          return !StopAsked() && out.Write(data, size);
        });
    if (code == ZipOk)
      out.SetTimes(info.creation_time, info.access_time,
                   info.modification_time);
    if (!out.Close() && code == ZipOk)
      code = ZipWriteError;
    if (code == ZipOk && written != relative &&
        !root_.Replace(written, relative))
      code = ZipFileError;
    // What was written is not the item's content, or not complete.
    if (code != ZipOk || stopped_)
      root_.RemoveFile(written);
    return code;
  }

  int32_t ExtractLink(int32_t index, const std::string& relative) {
    std::string target;
    bool too_long = false;
    int32_t code =
        archive_.ReadItem(index, [&](const unsigned char* data, size_t size) {
          too_long = target.size() + size > kMaxLinkTarget;
          if (!too_long)
            target.append(reinterpret_cast<const char*>(data), size);
          return !too_long;
        });
    if (too_long || (code == ZipOk && !root_.LinkStaysInside(relative, target)))
      return ZipFileError;
    if (code != ZipOk)
      return code;
    std::string folder = FolderOf(relative);
    if (!folder.empty())
      root_.CreateFolders(folder);
    return root_.CreateLink(relative, target) ? ZipOk : ZipFileError;
  }

  std::string archive_path_;
  std::string target_;
  const UnzipOptions& options_;
  platform::RootFolder root_;
  uint32_t mask_;
  ZipArchive archive_;
  bool stopped_ = false;
};

}  // namespace

bool Unzip(const std::string& archivePath,
           const std::string& targetFolder,
           const UnzipOptions& options) {
  PrintReport("%s", ("Unzip: " + archivePath + " TO " + targetFolder).c_str());
  if (!IsExistingFolder(targetFolder)) {
    ErrorReport("Unzip target does not exist!");
    return false;
  }
  if (archivePath.empty()) {
    ErrorReport("Unzip(): Filename to unzip is empty");
    return false;
  }
  bool result = false;
  {
    UnzipRun run(archivePath, targetFolder, options);
    result = run.Extract();
  }
  if (options.deleteArchive)
    RemoveFile(archivePath);
  return result;
}

bool Unzip(std::string archivePath,
           std::string targetFolder,
           bool deleteArchive,
           UnzipProgress progress) {
  UnzipOptions options;
  options.deleteArchive = deleteArchive;
  options.progress = std::move(progress);
  return Unzip(archivePath, targetFolder, options);
}

int64_t ZipUncompressedTotal(const std::string& archivePath) {
  ZipArchive archive;
  if (archivePath.empty() || archive.Open(archivePath) != ZipOk)
    return -1;
  return archive.UncompressedTotal();
}
