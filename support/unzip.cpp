#include "support/unzip.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/root_folder.h"
#include "support/file_paths.h"
#include "support/report.h"
#include "support/zip_archive.h"

namespace {

// Sizes are summed wide and handed on clamped to what the callback takes.
int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(
      std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

int64_t ItemSize(const ZipItemInfo& info) {
  return static_cast<uint32_t>(info.uncompressed_size);
}

// An item that may not touch the disk at all: it is still handed to the
// reader, which refuses it with its own code.
bool IsRefusedItem(const ZipItemInfo& info, std::string* relative) {
  return info.name_truncated || IsZipLinkItem(info) ||
         !NormalizeZipName(info.name, relative);
}

// Prepares the output of a file item as the installer's shared files need
// it: a new file is replaceable by every local user, and a read-only file
// left by an earlier run is made writable again so it can be replaced. An
// item that brings its own Unix permissions gets exactly those, so for it
// only the second half matters.
void PrepareFileItem(platform::RootFolder& root,
                     const std::string& root_path,
                     const std::string& relative,
                     bool has_unix_mode) {
  if (has_unix_mode) {
    root.MakeWritable(relative);
    return;
  }
  bool created = false;
  if (!root.CreateSecuredFile(relative, &created) || created)
    return;  // new, missing folder (made later) or a link in the way
  platform::SetFileAttributes(root_path + "/" + relative,
                              platform::kAttributeNormal);
}

class UnzipRun {
 public:
  UnzipRun(const std::string& archive,
           const std::string& target,
           UnzipProgress progress)
      : archive_path_(archive),
        target_(target),
        progress_(std::move(progress)) {}

  // Steps 5 to 9 of the run: open, count, extract, check, close.
  bool Extract(const std::string& open_path) {
    root_ = platform::CurrentDirectory();
    root_folder_ = std::make_unique<platform::RootFolder>(root_);
    int32_t status = archive_.Open(open_path);
    if (status != ZipOk) {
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
    if (succeeded == count)
      return true;
    ErrorReport(
        "Unzip(): Number of successful items (%i) does not match expected "
        "number (%i)",
        succeeded, count);
    return false;
  }

 private:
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
    for (int32_t j = 0; j < count; ++j) {
      ZipItemInfo info;
      if (archive_.GetItem(j, &info) != ZipOk) {
        ErrorReport(
            "Unzip( %s ): Could not retrieve next zip item; archive is "
            "possibly corrupted",
            archive_path_.c_str());
        break;
      }
      if (ExtractOne(j, info))
        ++succeeded;
      done += ItemSize(info);
      if (progress_)
        progress_(Clamp32(done), Clamp32(total), info.uncompressed_size,
                  info.compressed_size);
    }
    return succeeded;
  }

  bool ExtractOne(int32_t index, const ZipItemInfo& info) {
    std::string relative;
    bool refused = IsRefusedItem(info, &relative);
    bool folder = IsZipFolderItem(info);
    if (!refused && !folder)
      PrepareFileItem(*root_folder_, root_, relative, info.unix_mode != 0);
    int32_t code = archive_.ExtractItem(index, info.name);
    if (code == ZipOk) {
      platform::SetFileAttributes(root_ + "/" + relative,
                                  platform::kAttributeNormal);
      return true;
    }
    std::string line = "Unzip error " + std::to_string(code) +
                       " while unzipping " + target_ + "/" + info.name +
                       " in archive " + archive_path_ + "\n";
    ErrorReport("%s", line.c_str());
    return false;
  }

  std::string archive_path_;
  std::string target_;
  UnzipProgress progress_;
  std::string root_;
  std::unique_ptr<platform::RootFolder> root_folder_;
  ZipArchive archive_;
};

// The archive is opened after the current folder changed, so a relative
// name is anchored to the folder it was meant in first.
std::string Anchored(const std::string& path, const std::string& folder) {
  if (path.empty() || path[0] == '/' || folder.empty())
    return path;
  return folder + "/" + path;
}

}  // namespace

bool Unzip(std::string archivePath,
           std::string targetFolder,
           bool deleteArchive,
           UnzipProgress progress) {
  PrintReport("%s", ("Unzip: " + archivePath + " TO " + targetFolder).c_str());
  if (!IsExistingFolder(targetFolder)) {
    ErrorReport("Unzip target does not exist!");
    return false;
  }
  if (archivePath.empty()) {
    ErrorReport("Unzip(): Filename to unzip is empty");
    return false;
  }
  std::string previous = CurrentFolder();
  std::string archive = Anchored(archivePath, previous);
  bool result = false;
  if (platform::SetCurrentDirectory(targetFolder)) {
    UnzipRun run(archivePath, targetFolder, std::move(progress));
    result = run.Extract(archive);
  } else {
    ErrorReport("Unzip(): Could not open zip archive \"%s\"",
                archivePath.c_str());
  }
  if (deleteArchive)
    RemoveFile(archive);
  platform::SetCurrentDirectory(previous);
  return result;
}
