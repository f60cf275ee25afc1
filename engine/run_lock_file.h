// Where a product's run lock (platform/run_lock.h) lives and the words its
// holders write into it. The installer and the uninstaller of a product take
// the same lock, so neither changes an installation while the other works
// on it, and a refused one can tell its user which of them is at work.
//
// Plain names; no thread rules.
#ifndef ENGINE_RUN_LOCK_FILE_H_
#define ENGINE_RUN_LOCK_FILE_H_

#include <string>

inline constexpr const char* kRunLockName = "installer.lock";
inline constexpr const char* kInstallerLockHolder = "installer";
inline constexpr const char* kUninstallerLockHolder = "uninstaller";

// The lock file in the product's data folder `topic_dir`.
inline std::string RunLockPath(const std::string& topic_dir) {
  return topic_dir + "/" + kRunLockName;
}

#endif  // ENGINE_RUN_LOCK_FILE_H_
