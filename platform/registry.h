// The per-user registry: keys and their string and number values.
//
// On Windows it is the system's registry itself (the values stored as
// RegSetValueExW stores them). On Linux it is kept in files below
// $XDG_DATA_HOME/registry/HKEY_CURRENT_USER/ (default ~/.local/share): a key
// is a folder (one per '\'-separated name; '/' and '%' in a name are kept as
// %2F and %25), and its values are one text file, "values.reg", in the
// "Windows Registry Editor Version 5.00" format (UTF-8). Values keep the
// order in which they were first written; writing an existing name replaces
// its value in place and leaves the others alone.
//
// Key names, value names and texts must be UTF-8 without control
// characters (platform/plain_text.h): anything else is refused with
// EINVAL and nothing is written, since a line break in the file would read
// back as a value of its own.
//
// Every value write is atomic (temporary file, fsync, rename) under an
// exclusive lock on the key, so neither a crash nor a second writer loses a
// value; SetValues writes a whole batch in one such step. All calls block
// on the file system only, are thread-safe and never throw; failures leave
// the platform's last error set.
#ifndef PLATFORM_REGISTRY_H_
#define PLATFORM_REGISTRY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// An open key. Empty (not open) until CreateUserKey fills it; CloseKey
// empties it again.
struct RegistryKey {
  std::string name;    // the key path as given, '\'-separated
  std::string folder;  // where its values live
  bool IsOpen() const { return !folder.empty(); }
};

// What a key held at one moment, to be put back later
// (Registry::SaveUserKey, RestoreUserKey): whether it existed and its
// stored values as they were.
struct RegistryKeyState {
  std::string path;
  bool existed = false;
  bool hasValues = false;
  std::string values;
};

// One value of a batch for Registry::SetValues.
struct RegistryValue {
  static RegistryValue String(std::string name, std::string text) {
    return RegistryValue{std::move(name), false, std::move(text), 0};
  }
  static RegistryValue Dword(std::string name, uint32_t number) {
    return RegistryValue{std::move(name), true, std::string(), number};
  }
  std::string name;
  bool isDword = false;
  std::string text;     // REG_SZ
  uint32_t number = 0;  // REG_DWORD
};

class Registry {
 public:
  virtual ~Registry() = default;

  // Creates the key under HKEY_CURRENT_USER with any missing parents, or
  // opens it. False for an empty path or an empty, "." or ".." name, and
  // when the folders cannot be created. A name that is not plain text
  // (see above) is refused with EINVAL.
  virtual bool CreateUserKey(const std::string& path, RegistryKey* key) = 0;
  // REG_SZ; false when the key is not open, the name or text is not plain
  // text (EINVAL, nothing written) or the write fails.
  virtual bool SetStringValue(const RegistryKey& key,
                              const std::string& name,
                              const std::string& text) = 0;
  // REG_DWORD; fails as SetStringValue does.
  virtual bool SetDwordValue(const RegistryKey& key,
                             const std::string& name,
                             uint32_t value) = 0;
  // Writes `values` in order, each as SetStringValue or SetDwordValue
  // would. `errors` receives one code per value: 0 when it was written,
  // else the system's code (EINVAL for a value that is not plain text,
  // which keeps none of the others out). True when every value was
  // written. This one writes them one by one; the file registry writes
  // the batch in one atomic step, one flush instead of one per value.
  virtual bool SetValues(const RegistryKey& key,
                         const std::vector<RegistryValue>& values,
                         std::vector<int>* errors);
  // Forgets the key; does nothing for a key that is not open.
  virtual void CloseKey(RegistryKey* key) = 0;
  // Reads what the key `path` holds now (no key is a state too). False when
  // it cannot be read; registries that cannot do this answer false.
  virtual bool SaveUserKey(const std::string& path, RegistryKeyState* state) {
    (void)path;
    (void)state;
    return false;
  }
  // Puts the key back as `state` says: its values as they were, or no key
  // at all where there was none. Atomic as every write; false when it
  // cannot be written.
  virtual bool RestoreUserKey(const RegistryKeyState& state) {
    (void)state;
    return false;
  }
  // Removes the key `path` with its values and subkeys; its parents stay.
  // True when the key is gone, also when there was none; `existed` (may be
  // null) tells which. False for a path CreateUserKey would refuse and when
  // the removal fails. Registries that cannot remove keys answer false.
  virtual bool DeleteUserKey(const std::string& path, bool* existed) {
    (void)path;
    if (existed != nullptr)
      *existed = false;
    return false;
  }
  // Tidies after DeleteUserKey: removes, from the parent of key `path`
  // upwards, each key that holds neither values nor subkeys, and stops at
  // the first that holds something. A file registry also removes its own
  // folders once they hold nothing. False (last error set) only when a
  // removal failed for another reason than a key holding something.
  // Registries whose empty keys cost nothing keep them and answer true.
  virtual bool DeleteEmptyParentKeys(const std::string& path) {
    (void)path;
    return true;
  }
};

// The current user's registry (root read from the environment on each key
// creation). Lives as long as the process. Its folders are
// $XDG_DATA_HOME/registry and the root below it.
Registry& UserRegistry();

// A registry whose HKEY_CURRENT_USER is `root`: on Linux the folder `root`,
// its only folder; on Windows the key `root` below the real
// HKEY_CURRENT_USER.
std::unique_ptr<Registry> CreateFileRegistry(const std::string& root);

}  // namespace platform

#endif  // PLATFORM_REGISTRY_H_
