// The folder a publisher turns into a package: every file, folder and
// symbolic link below it, as the package will hold them, and the reasons
// the installer would refuse any of them.
//
// Read walks the folder without following links and lists the items in
// strictly ascending byte order of their names ('/'-separated, relative,
// a folder without its trailing '/'), the order of the package and of its
// index. An item is refused, with its name and the reason, when the
// installer would refuse it or unpack it elsewhere: a name that its zip
// reader would read otherwise (a '\', a drive-like "x:" start) or that is
// too long for it (kZipNameSize bytes with a folder's '/'), a link whose
// target is absolute or leads out of the folder as the installer resolves
// it (platform::RootFolder::LinkStaysInside), and anything that is not a
// file, folder or link (a device, a socket, a pipe). Read reports them all
// at once, so the publisher fixes the folder in one go.
//
// Blocks on the file system; nothing throws.
#ifndef TOOLS_PUBLISH_PACKAGE_SOURCE_H_
#define TOOLS_PUBLISH_PACKAGE_SOURCE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/package_index.h"

struct PackageSourceItem {
  std::string name;
  PackageIndexItem::Type type = PackageIndexItem::Type::kFile;
  // The permission bits (07777).
  uint32_t mode = 0;
  // The path to read a file's content from.
  std::string path;
  // A link's target, as stored in the link.
  std::string link_target;
  // Seconds since 1970 (UTC).
  int64_t modified = 0;
};

class PackageSource {
 public:
  // True with the items of `folder` in `items`; false with one line per
  // refused item ("bin/tool: ...") in `problems`, or the reason the folder
  // cannot be read.
  static bool Read(const std::string& folder,
                   std::vector<PackageSourceItem>* items,
                   std::vector<std::string>* problems);
};

#endif  // TOOLS_PUBLISH_PACKAGE_SOURCE_H_
