/*
 * Walks a publisher's folder and turns each entry into a PackageSourceItem or a problem line. For
 * each entry, ReadItem classifies it without following links, checks its name with NameProblem and
 * a link's target with platform::RootFolder, and records its mode and time. Read collects every
 * problem before deciding. Only when there are none does it sort the items by name and hand them
 * over.
 */
#include "tools/publish/package_source.h"

#include <algorithm>
#include <boost/filesystem.hpp>

#include "platform/root_folder.h"
#include "support/zip_archive.h"

namespace fs = boost::filesystem;

namespace {

// Empty when the installer takes `name` as it is, else why not.
std::string NameProblem(const std::string& name, bool folder) {
  std::string normalized;
  // A name that normalization would change is unpacked under another name, so only names it leaves
  // intact pass.
  if (!NormalizeZipName(name, &normalized) || normalized != name) {
    return "the installer would not read this name as it is (a '\\' or a "
           "leading \"x:\" in it)";
  }
  // The folder's trailing '/' counts: a folder name of kZipNameSize - 1 bytes is refused, while a
  // file with that name passes.
  if (name.size() + (folder ? 1 : 0) >= kZipNameSize) {
    return "the name has " + std::to_string(kZipNameSize) +
           " bytes or more, which the installer refuses";
  }
  return std::string();
}

bool ReadItem(const fs::path& root,
              const fs::path& path,
              platform::RootFolder* root_folder,
              PackageSourceItem* item,
              std::string* problem) {
  boost::system::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  // Set before the status check, so even an unreadable entry is reported under its name.
  item->name = path.lexically_relative(root).generic_string();
  item->path = path.string();
  if (error) {
    *problem = "cannot be read: " + error.message();
    return false;
  }
  // Keeps the setuid, setgid, sticky and rwx bits; the type comes from status.type() instead.
  item->mode = static_cast<uint32_t>(status.permissions()) & 07777;
  const bool folder = status.type() == fs::directory_file;
  *problem = NameProblem(item->name, folder);
  if (!problem->empty())
    return false;
  if (folder) {
    item->type = PackageIndexItem::Type::kFolder;
  } else if (status.type() == fs::symlink_file) {
    item->type = PackageIndexItem::Type::kLink;
    item->link_target = fs::read_symlink(path, error).string();
    if (error) {
      *problem = "the link cannot be read: " + error.message();
      return false;
    }
    // Judged from the item's package name, the path the installer resolves the target against.
    if (!root_folder->LinkStaysInside(item->name, item->link_target)) {
      *problem = "the link leads out of the folder (to \"" + item->link_target +
                 "\"), which the installer refuses";
      return false;
    }
  } else if (status.type() == fs::regular_file) {
    item->type = PackageIndexItem::Type::kFile;
  } else {
    *problem = "neither a file, a folder nor a symbolic link";
    return false;
  }
  // Boost gives only the time of what a link leads to, which need not
  // exist; a link takes the source folder's time instead.
  const fs::path timed =
      item->type == PackageIndexItem::Type::kLink ? root : path;
  item->modified = static_cast<int64_t>(fs::last_write_time(timed, error));
  return true;
}

}  // namespace

bool PackageSource::Read(const std::string& folder,
                         std::vector<PackageSourceItem>* items,
                         std::vector<std::string>* problems) {
  boost::system::error_code error;
  const fs::path root(folder);
  if (!fs::is_directory(root, error)) {
    problems->push_back(folder + ": not a folder");
    return false;
  }
  platform::RootFolder root_folder(folder);
  std::vector<PackageSourceItem> found;
  fs::recursive_directory_iterator it(root, error), end;
  // A failed increment ends the walk, and its error is reported once after the loop.
  for (; !error && it != end; it.increment(error)) {
    PackageSourceItem item;
    std::string problem;
    if (ReadItem(root, it->path(), &root_folder, &item, &problem))
      found.push_back(std::move(item));
    else
      problems->push_back(item.name + ": " + problem);
  }
  if (error)
    problems->push_back(folder +
                        ": cannot be read completely: " + error.message());
  if (!problems->empty()) {
    // Sorted so the report is the same whatever order the file system yields.
    std::sort(problems->begin(), problems->end());
    return false;
  }
  // std::string compares chars as unsigned bytes, so the order is "a", "a.txt", "a/b". Because '.'
  // sorts before '/', a folder's contents need not follow it directly.
  std::sort(found.begin(), found.end(),
            [](const PackageSourceItem& a, const PackageSourceItem& b) {
              return a.name < b.name;
            });
  *items = std::move(found);
  return true;
}
