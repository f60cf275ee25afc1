/*
 * Take copies each listed file's bytes and permission bits into memory, or notes that it was
 * absent, and then saves the state of the user registry key. Restore later puts the files and the
 * key back. It rewrites only what differs from the copy and keeps going past failures, gathering
 * each one into a single error text. Take must run before Restore, and a second Take replaces the
 * first.
 */
#include "engine/registration_backup.h"

#include <boost/filesystem.hpp>
#include <fstream>
#include <sstream>

#include "platform/saved_file.h"
#include "platform/system_error.h"
#include "support/text_utils.h"

namespace fs = boost::filesystem;

namespace {

// Joins with a semicolon: ("", "a") gives "a", and ("a", "b") gives "a; b".
std::string Joined(const std::string& list, const std::string& more) {
  return list.empty() ? more : list + "; " + more;
}

// The file's content; false when there is no file or it cannot be read.
bool ReadWhole(const std::string& path, std::string* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream text;
  text << in.rdbuf();
  *data = text.str();
  // Only a hard read error (badbit) counts as failure, so an empty file gives an empty string and
  // true.
  return !in.bad();
}

bool SameKeyState(const platform::RegistryKeyState& a,
                  const platform::RegistryKeyState& b) {
  // Restore uses this field-by-field test to leave a key alone when it already matches the copy.
  return a.existed == b.existed && a.hasValues == b.hasValues &&
         a.values == b.values;
}

}  // namespace

bool RegistrationBackup::Take(const std::vector<std::string>& files,
                              platform::Registry& registry,
                              const std::string& key_path,
                              std::string* error) {
  // Clearing first makes a second Take replace an earlier backup rather than add to it.
  files_.clear();
  for (const std::string& path : files) {
    KeptFile kept;
    kept.path = path;
    boost::system::error_code code;
    // The status is of the entry itself, not of what a link points to. An error here leaves the
    // status one that exists() rejects, so the file is kept as absent.
    const fs::file_status status = fs::symlink_status(path, code);
    kept.existed = fs::exists(status);
    if (kept.existed) {
      if (!ReadWhole(path, &kept.data)) {
        *error = FormatText("Could not read %s", path.c_str());
        return false;
      }
      // Stored as plain bits so Restore can cast them back for fs::permissions.
      kept.mode = static_cast<unsigned>(status.permissions());
    }
    files_.push_back(std::move(kept));
  }
  // The key is read after the files, so a failure here returns false with files_ already filled.
  if (!registry.SaveUserKey(key_path, &key_)) {
    *error =
        FormatText("Could not read the registry key %s: %s", key_path.c_str(),
                   platform::SystemMessage(platform::LastErrorCode()).c_str());
    return false;
  }
  return true;
}

bool RegistrationBackup::Restore(platform::Registry& registry,
                                 std::string* error) const {
  // Cleared so the final empty() test reflects only this call's failures.
  error->clear();
  for (const KeptFile& kept : files_) {
    boost::system::error_code code;
    std::string now;
    // What a failed step left as it was needs no write (on a full disk it
    // could not take one).
    const bool unchanged =
        kept.existed && ReadWhole(kept.path, &now) && now == kept.data;
    // Unchanged content needs only its mode set back; a file that was absent is removed; anything
    // else is written whole and then given its mode.
    if (unchanged) {
      fs::permissions(kept.path, static_cast<fs::perms>(kept.mode), code);
    } else if (!kept.existed) {
      // With an error code, removing a path that is already gone is not reported as a failure.
      fs::remove(kept.path, code);
    } else if (!platform::SaveFileAtomically(kept.path, kept.data)) {
      // The platform's error goes into the same code, so it is reported like the file system's
      // errors.
      code.assign(platform::LastErrorCode(), boost::system::system_category());
    } else {
      fs::permissions(kept.path, static_cast<fs::perms>(kept.mode), code);
    }
    if (code)
      *error = Joined(*error, FormatText("%s: %s", kept.path.c_str(),
                                         code.message().c_str()));
  }
  platform::RegistryKeyState now;
  // The key is rewritten only when it cannot be read or differs from the copy. An error is
  // recorded only when that rewrite fails.
  if ((!registry.SaveUserKey(key_.path, &now) || !SameKeyState(now, key_)) &&
      !registry.RestoreUserKey(key_))
    *error = Joined(
        *error,
        FormatText("the registry key %s: %s", key_.path.c_str(),
                   platform::SystemMessage(platform::LastErrorCode()).c_str()));
  return error->empty();
}
