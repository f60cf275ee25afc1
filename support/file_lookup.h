// The one place files are opened for reading whole: mounted archives first
// (most recently mounted first), then the disk. The installer itself mounts
// nothing, so its lookups end at the disk file.
//
// All functions are thread-safe (one process-wide lock) and never throw;
// OpenFile blocks while a disk file is opened and mapped.
#ifndef SUPPORT_FILE_LOOKUP_H_
#define SUPPORT_FILE_LOOKUP_H_

#include <map>
#include <memory>
#include <string>

#include "support/vo_base_file.h"

// An archive whose members can be found by name. The member bytes must stay
// valid while `owner` lives; views handed out share ownership of it.
struct MountedArchive {
  struct Member {
    std::string stored_name;
    const uint8_t* data = nullptr;
    size_t size = 0;
  };
  // Put in front of a looked-up name before it is matched against
  // `members`, e.g. "assets/".
  std::string prefix;
  std::map<std::string, Member> members;
  std::shared_ptr<const void> owner;
};

class FileLookup {
 public:
  FileLookup() = delete;

  // A view of the named file, or null when neither a mounted archive holds
  // it nor it is an existing file other than a folder. '\' counts as '/', and
  // a leading "./" is dropped from names of three or more characters. A disk
  // file that cannot be mapped still gives a view, the empty one.
  static std::shared_ptr<VoBaseFile> OpenFile(const std::string& name);

  static void Mount(MountedArchive archive);
  // Forgets every mounted archive; views already handed out stay valid.
  static void UnmountAll();

  // The name as lookups match it.
  static std::string NormalizeName(const std::string& name);
};

#endif  // SUPPORT_FILE_LOOKUP_H_
