// Keeps what the user saved during an update. The staging folder of an
// update starts as a hard-link copy of the live folder, taken when the
// package starts to arrive; whatever the user or the running application
// writes into the live folder after that (a new file, a file saved by
// writing a new one and renaming it over the old) would be thrown away with
// the previous version. CarryUserFiles brings each such entry over, in two
// looks:
//   - right before the exchange, from the live folder into the staging
//     folder; this look also drops from the staging folder the user's
//     entries that its copy took and that the live folder no longer has
//     (the user deleted them meanwhile), so they do not come back;
//   - right after the exchange, from the previous version into the new
//     live folder, for what was saved in the moment between the first look
//     and the exchange.
//
// What is carried: every file, link and folder of the `from` folder that is
// not an item of the installed version (its install manifest), not an item
// the new package wrote (the package's item wins, as it does for what the
// user saved before the update started), and that the `to` folder does
// not hold as the same, unchanged file (same inode, size and time). Files
// are carried as hard links (a copy where a link is refused), so modes and
// times stay; a folder gets the `from` folder's mode. What a file was
// written in place shares its inode with the other folder's link already
// and needs nothing. Entries carried by the first look are links of the
// live ones, so the second look passes over them at the cost of a status
// call each.
//
// Threads: blocks on the file system; call from one thread. Nothing
// throws: false, with the path that could not be carried and the system's
// reason, when an entry could not be brought over (the update must then
// not go on, or the user's file is lost). An entry the user deleted that
// cannot be dropped stays.
#ifndef ENGINE_USER_FILE_CARRIER_H_
#define ENGINE_USER_FILE_CARRIER_H_

#include <string>
#include <unordered_set>
#include <vector>

struct CarryResult {
  // Entries brought into the `to` folder.
  int carried = 0;
  // Entries of the user's dropped from it.
  int dropped = 0;
  // When CarryUserFiles fails: the path in `from` and why.
  std::string failedPath;
  std::string error;
  int errorCode = 0;
};

// Names relative to the folders, '/'-separated, without a trailing '/'.
// Hashed: every entry of the live folder is looked up.
using NameSet = std::unordered_set<std::string>;

struct CarryRules {
  // Names of the installed version's items and of the new package's.
  NameSet installed;
  NameSet written;
};

// `copied`: what `to` took from `from` when it was made
// (PackageStage::stagedFromLive); those of the user's entries among them
// that `from` no longer holds are removed from `to`, deepest first (a
// folder once empty). Null for the look after the exchange.
bool CarryUserFiles(const std::string& from,
                    const std::string& to,
                    const CarryRules& rules,
                    const std::vector<std::string>* copied,
                    CarryResult* result);

#endif  // ENGINE_USER_FILE_CARRIER_H_
