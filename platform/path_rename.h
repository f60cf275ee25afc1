// Renaming a file or a folder to a new name on the same file system, for
// the steps of a commit. Where another program holding a file open keeps
// the rename from happening (on Windows, a running application or a virus
// scanner scanning a file: a sharing violation), the rename is tried again
// for up to `wait_ms`, and a rename that still fails names the file found
// in use.
//
// Any thread; blocks for at most `wait_ms` beyond the rename itself;
// never throws.
#ifndef PLATFORM_PATH_RENAME_H_
#define PLATFORM_PATH_RENAME_H_

#include <string>

namespace platform {

// Renames `from` to `to`; an existing `to` is replaced where the system
// allows it for the kind of entry (a file over a file; never a non-empty
// folder). False with the platform's last error set when it fails; then
// `in_use` (may be null) receives the path of a file below or at `from`
// that another program holds open, or stays empty when none was found.
bool RenamePath(const std::string& from,
                const std::string& to,
                int wait_ms,
                std::string* in_use);

}  // namespace platform

#endif  // PLATFORM_PATH_RENAME_H_
