// Keeps what the user saved during an update. The staging folder of an
// update starts as a hard-link copy of the live folder, taken when the
// package starts to arrive; whatever the user or the running application
// writes into the live folder after that (a new file, a file saved by
// writing a new one and renaming it over the old) would be thrown away with
// the previous version. Right before the exchange, CarryUserFiles brings
// each such entry into the staging folder.
//
// What is carried: every file, link and folder of the live folder that is
// not an item of the installed version (its install manifest), not an item
// the new package wrote (the package's item wins, as it does for what the
// user saved before the update started), and that the staging folder does
// not hold as the same, unchanged file (same inode, size and time). Files
// are carried as hard links (a copy where a link is refused), so modes and
// times stay; a folder gets the live folder's mode. What a file in the live
// folder was written in place shares its inode with the staging folder's
// link already and needs nothing.
//
// Threads: blocks on the file system; call from one thread. Nothing
// throws: false, with the live path that could not be carried and the
// system's reason, when an entry could not be brought over (the update
// must then not go on, or the user's file is lost).
#ifndef ENGINE_USER_FILE_CARRIER_H_
#define ENGINE_USER_FILE_CARRIER_H_

#include <string>
#include <unordered_set>

struct CarryResult {
  // Entries brought into the staging folder.
  int carried = 0;
  // When CarryUserFiles fails: the live path and why.
  std::string failedPath;
  std::string error;
  int errorCode = 0;
};

// Names relative to the folders, '/'-separated, without a trailing '/'.
// Hashed: every entry of the live folder is looked up.
using NameSet = std::unordered_set<std::string>;

// `installed` and `written`: names of the items.
bool CarryUserFiles(const std::string& live,
                    const std::string& staging,
                    const NameSet& installed,
                    const NameSet& written,
                    CarryResult* result);

#endif  // ENGINE_USER_FILE_CARRIER_H_
