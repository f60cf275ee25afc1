/*
 * Path names a path by the program folder, then by the data folder, but only when a product name
 * is set. Anything else goes through Home, which abbreviates the home folder. Disk shows anything
 * under the data folder as the maker's folder.
 */
#include "engine/shown_paths.h"

#include <utility>

#include "platform/file_system.h"
#include "platform/special_folders.h"
#include "support/file_paths.h"

namespace {

// The part of `path` below `folder` ("" for the folder itself); false when
// `path` is not `folder` or below it.
bool Below(const std::string& path,
           const std::string& folder,
           std::string* relative) {
  // Prefix test. With folder "/a/b", the path "/a/bc" passes here but fails the separator check
  // below, while "/a/b/c/" gives "c".
  if (folder.empty() || path.compare(0, folder.size(), folder) != 0)
    return false;
  // An exact match is the folder itself, with an empty relative part.
  if (path.size() == folder.size()) {
    relative->clear();
    return true;
  }
  if (path[folder.size()] != platform::kPathSeparator)
    return false;
  *relative = path.substr(folder.size() + 1);
  // Trailing separators are dropped so "c/" and "c" read the same.
  while (!relative->empty() && relative->back() == platform::kPathSeparator)
    relative->pop_back();
  return true;
}

std::string Named(const std::string& relative, const std::string& place) {
  if (relative.empty())
    return place;
  return "'" + PathForDisplay(relative) + "' in " + place;
}

}  // namespace

ShownPaths::ShownPaths(ShownPlaces places) : places_(std::move(places)) {}

std::string ShownPaths::Path(const std::string& path) const {
  std::string relative;
  // The program folder is tested first, so a path under both folders is named by the program
  // folder.
  if (!places_.product.empty()) {
    if (Below(path, places_.coreDir, &relative))
      return Named(relative, places_.product + "'s program folder");
    if (Below(path, places_.topicDir, &relative))
      return Named(relative, places_.product + "'s data folder");
  }
  return Home(path);
}

std::string ShownPaths::Disk(const std::string& path) const {
  std::string relative;
  // Only the data folder is tested here; every other path is shown as Path shows it.
  if (Below(path, places_.topicDir, &relative))
    return Home(places_.dataRoot);
  return Path(path);
}

std::string ShownPaths::Home(const std::string& path) const {
  std::string relative;
  const std::string shorthand = platform::kHomeShorthand;
  // No shorthand is used when the platform has none, the home folder is unknown, or home is "/",
  // which would match every absolute path.
  if (shorthand.empty() || places_.home.empty() || places_.home == "/" ||
      !Below(path, places_.home, &relative))
    return PathForDisplay(path);
  if (relative.empty())
    return shorthand;
  // Home "/home/u" and path "/home/u/.local/share" give the shorthand, a separator and
  // ".local/share".
  return shorthand + platform::kPathSeparator + PathForDisplay(relative);
}
