// The registration of an installation as it was before a run changed it:
// the files the registration writes (version file, install manifest,
// desktop entries, icons) and the uninstall entry's registry key. A run
// whose registration fails after the new version went live puts the
// previous version back and then this, so a failed run leaves the
// installation as it found it.
//
// Files are kept whole in memory (they are small: a few KB each); a file
// that did not exist is removed again. Threads: one thread; blocks on the
// file system; never throws.
#ifndef ENGINE_REGISTRATION_BACKUP_H_
#define ENGINE_REGISTRATION_BACKUP_H_

#include <string>
#include <vector>

#include "platform/registry.h"

class RegistrationBackup {
 public:
  // Reads every path of `files` and the key `key_path` of `registry`.
  // False, with `error` naming what could not be read, when the state
  // cannot be kept (then it could not be restored either).
  bool Take(const std::vector<std::string>& files,
            platform::Registry& registry,
            const std::string& key_path,
            std::string* error);

  // Writes everything back as it was. Goes on after a failure, so as much
  // as possible is restored; false with `error` naming what stayed
  // changed.
  bool Restore(platform::Registry& registry, std::string* error) const;

 private:
  struct KeptFile {
    std::string path;
    bool existed = false;
    std::string data;
    unsigned mode = 0;
  };
  std::vector<KeptFile> files_;
  platform::RegistryKeyState key_;
};

#endif  // ENGINE_REGISTRATION_BACKUP_H_
