// Every entry below a folder, read as fast as the file system lists them:
// the kind of each entry comes with its name (no status call per entry
// where the file system tells it), links are never followed. For walks
// over whole installations, where most entries only need a name.
//
// Blocks on the file system; call from any thread; never throws.
#ifndef PLATFORM_FOLDER_WALK_H_
#define PLATFORM_FOLDER_WALK_H_

#include <functional>
#include <string>

namespace platform {

enum class EntryKind { kFile, kFolder, kLink, kOther };

// Calls `visit` with each entry's name relative to `root` ('/'-separated)
// and kind, a folder before what it holds; the order within a folder is
// the file system's. `visit` answers false to stop the walk. A folder
// removed between its listing and its walk (someone else at work in the
// tree) is visited but holds nothing. False, with the platform's last
// error set and `failed` (may be null) naming the folder, when a folder
// cannot be read; the walk stops there.
bool WalkFolder(
    const std::string& root,
    const std::function<bool(const std::string& name, EntryKind kind)>& visit,
    std::string* failed);

}  // namespace platform

#endif  // PLATFORM_FOLDER_WALK_H_
