/*
 * Keeps a registry-like store in files. Each key is a folder under a root, by default
 * $XDG_DATA_HOME or ~/.local/share followed by registry/HKEY_CURRENT_USER. The backslash-separated
 * parts of a key path become nested folders, and its values are lines of a values.reg file in .reg
 * text form. A writer takes an exclusive flock on the key's .lock file, reads the existing lines,
 * merges its changes and rewrites the file atomically. CreateUserKey fills the RegistryKey that
 * value writes need; SaveUserKey and RestoreUserKey snapshot and put back one key; the delete
 * calls remove a key tree or prune its emptied parents.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/linux/atomic_file.h"
#include "platform/plain_text.h"
#include "platform/system_error.h"

namespace platform {

namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";
constexpr const char* kValuesFile = "values.reg";
constexpr const char* kLockFile = ".lock";

// $HOME is used only when it is absolute; otherwise the home folder comes from the password
// database, and the result is empty when neither source gives one.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/')
    return home;
  // A record larger than this buffer makes getpwuid_r fail, and the result is then empty.
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr)
    return found->pw_dir;
  return std::string();
}

// The XDG base folder rules: a relative $XDG_DATA_HOME is to be ignored.
std::string UserRegistryRoot() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data_home != nullptr && data_home[0] == '/') {
    base = data_home;
  } else {
    std::string home = HomeFolder();
    if (home.empty())
      return std::string();
    base = home + "/.local/share";
  }
  // Example: with XDG_DATA_HOME unset, the root becomes
  // $HOME/.local/share/registry/HKEY_CURRENT_USER.
  return base + "/registry/HKEY_CURRENT_USER";
}

// Names and texts become lines of values.reg and key names become folder
// names: a line break would inject a value of its own, a stray byte would
// break the file's UTF-8.
bool IsStorable(const std::string& text) {
  if (IsPlainText(text, nullptr))
    return true;
  // errno is set so that callers reporting the rejection see EINVAL.
  errno = EINVAL;
  return false;
}

// One key name as a folder name; false for names no folder can stand for.
bool EncodeKeyName(const std::string& name, std::string* folder) {
  // An empty part would give "//", and "." or ".." would name the same folder or the one above it.
  if (name.empty() || name == "." || name == ".." || !IsStorable(name))
    return false;
  // Example: "a/b%c" becomes "a%2Fb%25c". Because '%' itself is encoded, a literal "%2F" in a name
  // becomes "%252F" and cannot collide with an encoded slash.
  for (char c : name) {
    if (c == '%')
      *folder += "%25";
    else if (c == '/')
      *folder += "%2F";
    else
      *folder += c;
  }
  return true;
}

// Example: a"b\c becomes "a\"b\\c", with the surrounding quotes added.
std::string QuoteRegText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string ValueName(const std::string& name) {
  // An empty name is the key's default value, which is written as @.
  return name.empty() ? "@" : QuoteRegText(name);
}

using ValueLines = std::vector<std::pair<std::string, std::string>>;

// The name part of a value line ("@" or the quoted name); false for lines
// that hold no value.
bool SplitValueLine(const std::string& line,
                    std::string* name,
                    std::string* data) {
  // Example: for the line "a\"b"=dword:1, the scan skips each character after a backslash, stops
  // at the closing quote, checks that '=' follows, and steps end onto it. The name is then "a\"b"
  // with its quotes, and the data is dword:1. For "@=...", end is 1.
  size_t end = 0;
  if (line.compare(0, 2, "@=") == 0) {
    end = 1;
  } else if (!line.empty() && line[0] == '"') {
    for (end = 1; end < line.size() && line[end] != '"'; ++end) {
      if (line[end] == '\\')
        ++end;
    }
    // Reached for an unterminated quote or a quote not followed by '='. The header, section and
    // blank lines fail here as well.
    if (end >= line.size() || end + 1 >= line.size() || line[end + 1] != '=')
      return false;
    ++end;
  } else {
    return false;
  }
  *name = line.substr(0, end);
  *data = line.substr(end + 1);
  return true;
}

ValueLines ReadValues(const std::string& path) {
  ValueLines values;
  // A missing file gives an empty list. Header and section lines are dropped, and FormatValues
  // writes them again.
  std::ifstream in(path);
  std::string line, name, data;
  while (std::getline(in, line)) {
    if (SplitValueLine(line, &name, &data))
      values.emplace_back(name, data);
  }
  return values;
}

std::string DwordData(uint32_t value) {
  char data[16];
  // Zero-padded to eight hex digits, so 255 becomes dword:000000ff. The longest text plus its
  // terminator takes 15 bytes.
  std::snprintf(data, sizeof(data), "dword:%08x", value);
  return data;
}

std::string FormatValues(const std::string& key_name,
                         const ValueLines& values) {
  // Layout: the header, a blank line, the [HKEY_CURRENT_USER\key] section line, one line per
  // value, and a closing blank line.
  std::string out =
      std::string(kHeader) + "\n\n[HKEY_CURRENT_USER\\" + key_name + "]\n";
  for (const auto& value : values)
    out += value.first + "=" + value.second + "\n";
  return out + "\n";
}

class FileRegistry : public Registry {
 public:
  explicit FileRegistry(std::string root) : root_(std::move(root)) {}

  bool CreateUserKey(const std::string& path, RegistryKey* key) override {
    std::string folder;
    if (!KeyFolder(path, &folder) || !MakeFolders(folder))
      return false;
    // The key carries the original path for the section header and the encoded folder for its
    // files.
    key->name = path;
    key->folder = folder;
    return true;
  }

  bool SetStringValue(const RegistryKey& key,
                      const std::string& name,
                      const std::string& text) override {
    // The text is checked here; SetValue checks the name.
    if (!IsStorable(text))
      return false;
    return SetValue(key, name, QuoteRegText(text));
  }

  bool SetDwordValue(const RegistryKey& key,
                     const std::string& name,
                     uint32_t value) override {
    return SetValue(key, name, DwordData(value));
  }

  bool SetValues(const RegistryKey& key,
                 const std::vector<RegistryValue>& values,
                 std::vector<int>* errors) override {
    // Each entry gets its own error code. Unstorable entries get EINVAL and are left out, while
    // the rest are still merged in a single write.
    errors->assign(values.size(), 0);
    ValueLines lines;
    std::vector<size_t> storable;
    for (size_t i = 0; i < values.size(); ++i) {
      const RegistryValue& value = values[i];
      if (!IsStorable(value.name) ||
          (!value.isDword && !IsStorable(value.text))) {
        (*errors)[i] = EINVAL;
        continue;
      }
      lines.emplace_back(ValueName(value.name), value.isDword
                                                    ? DwordData(value.number)
                                                    : QuoteRegText(value.text));
      storable.push_back(i);
    }
    // A failed write marks every storable entry with that write's errno. When only some entries
    // were rejected, the call still returns false with EINVAL. With no storable entries at all,
    // nothing is written.
    bool ok = storable.size() == values.size();
    if (!lines.empty() && !WriteValues(key, lines)) {
      const int error = errno;
      for (size_t i : storable)
        (*errors)[i] = error;
      ok = false;
      errno = error;
    } else if (!ok) {
      errno = EINVAL;
    }
    return ok;
  }

  void CloseKey(RegistryKey* key) override {
    // No descriptor is held between calls, so closing only empties the key.
    key->name.clear();
    key->folder.clear();
  }

  // Outcomes: no folder means success with existed false; a folder without values.reg means
  // existed true and hasValues false; otherwise the file's bytes are kept verbatim.
  bool SaveUserKey(const std::string& path, RegistryKeyState* state) override {
    std::string folder;
    if (!KeyFolder(path, &folder))
      return false;
    *state = RegistryKeyState();
    state->path = path;
    struct stat status;
    if (lstat(folder.c_str(), &status) != 0)
      return errno == ENOENT;
    state->existed = true;
    std::ifstream in(folder + "/" + kValuesFile, std::ios::binary);
    if (!in)
      return errno == ENOENT;
    std::ostringstream text;
    text << in.rdbuf();
    state->hasValues = true;
    state->values = text.str();
    // Only a hard read error makes the snapshot fail.
    return !in.bad();
  }

  bool RestoreUserKey(const RegistryKeyState& state) override {
    // Each case undoes its snapshot: a key that did not exist is deleted, a missing values file is
    // removed again, and saved bytes are rewritten.
    if (!state.existed)
      return DeleteUserKey(state.path, nullptr);
    std::string folder;
    if (!KeyFolder(state.path, &folder) || !MakeFolders(folder))
      return false;
    const std::string path = folder + "/" + kValuesFile;
    if (!state.hasValues)
      return unlink(path.c_str()) == 0 || errno == ENOENT;
    return WriteFileAtomically(path, state.values, 0644);
  }

  // A missing key counts as success with existed false. Anything at the place that is not a folder
  // fails with ENOTDIR.
  bool DeleteUserKey(const std::string& path, bool* existed) override {
    if (existed != nullptr)
      *existed = false;
    std::string folder;
    if (!KeyFolder(path, &folder))
      return false;
    struct stat status;
    if (lstat(folder.c_str(), &status) != 0)
      return errno == ENOENT;
    if (!S_ISDIR(status.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
    if (existed != nullptr)
      *existed = true;
    // Links inside a key folder are removed, never followed.
    std::error_code error;
    // The error_code overload reports failure instead of throwing.
    std::filesystem::remove_all(folder, error);
    if (error)
      errno = error.value();
    return !error;
  }

  // Walks up from the key's folder, removing each ancestor but never the key's own folder.
  // Example: for A\B under the default root it tries root/A, then the root, then the registry
  // folder above the root, stopping at the first one that is not empty.
  bool DeleteEmptyParentKeys(const std::string& path) override {
    std::string folder;
    if (!KeyFolder(path, &folder))
      return false;
    const std::string root = root_.empty() ? UserRegistryRoot() : root_;
    // The user's registry has a folder of its own above the root.
    const std::string last = root_.empty() ? ParentFolder(root) : root;
    while (folder.size() > last.size()) {
      const std::string parent = ParentFolder(folder);
      if (parent == folder)
        break;
      folder = parent;
      // rmdir removes only an empty folder, so a key that another program
      // fills meanwhile stays.
      if (rmdir(folder.c_str()) != 0 && errno != ENOENT)
        return errno == ENOTEMPTY || errno == EEXIST;
    }
    return true;
  }

 private:
  // A path with no slash, or only a leading one, comes back unchanged; the loop's parent == folder
  // check relies on this to stop.
  static std::string ParentFolder(const std::string& folder) {
    const size_t slash = folder.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? folder
                                                    : folder.substr(0, slash);
  }

  // The folder of key `path`; false (errno set) for a name no folder can
  // stand for or when there is no home folder to hold the registry.
  bool KeyFolder(const std::string& path, std::string* folder) const {
    // Example: root R and path "Software\My/App" give R/Software/My%2FApp. An empty part, as in
    // "A\\B" or a trailing backslash, fails with EINVAL.
    std::string root = root_.empty() ? UserRegistryRoot() : root_;
    if (root.empty()) {
      errno = ENOENT;
      return false;
    }
    *folder = root;
    size_t start = 0;
    for (;;) {
      size_t end = path.find('\\', start);
      *folder += '/';
      if (!EncodeKeyName(path.substr(start, end - start), folder)) {
        errno = EINVAL;
        return false;
      }
      if (end == std::string::npos)
        return true;
      start = end + 1;
    }
  }

  bool SetValue(const RegistryKey& key,
                const std::string& name,
                const std::string& data) {
    // The name is checked here; the data has already been formatted by the caller.
    if (!IsStorable(name))
      return false;
    return WriteValues(key, {{ValueName(name), data}});
  }

  // Puts `changes` ("name part", data) into the key's file in one atomic
  // write: an existing name is replaced in place, a new one appended.
  bool WriteValues(const RegistryKey& key, const ValueLines& changes) {
    if (!key.IsOpen()) {
      errno = EBADF;
      return false;
    }
    // The lock lives in its own file rather than in values.reg, which WriteFileAtomically
    // rewrites. Every writer of this key therefore serialises its read-merge-write on one
    // descriptor.
    std::string lock_path = key.folder + "/" + kLockFile;
    int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
      return false;
    // An interrupted flock is retried; any other failure closes the lock file while keeping its
    // errno.
    while (flock(lock, LOCK_EX) != 0) {
      if (errno != EINTR) {
        int error = errno;
        close(lock);
        errno = error;
        return false;
      }
    }
    std::string path = key.folder + "/" + kValuesFile;
    ValueLines values = ReadValues(path);
    for (const auto& change : changes) {
      bool replaced = false;
      // The inner loop does not stop at a match, so every line with the same name part gets the
      // change. Names are compared as encoded text, for example "\"a\"".
      for (auto& value : values) {
        if (value.first == change.first) {
          value.second = change.second;
          replaced = true;
        }
      }
      if (!replaced)
        values.push_back(change);
    }
    bool ok = WriteFileAtomically(path, FormatValues(key.name, values), 0644);
    // errno is saved so that closing the lock cannot mask the write's error.
    int error = errno;
    close(lock);  // releases the lock
    errno = error;
    return ok;
  }

  std::string root_;  // empty: the user's, looked up on each key creation
};

}  // namespace

// Writes each value with a separate call, so values written before a failure stay written. A
// failure without an error code from LastErrorCode is recorded as EIO.
bool Registry::SetValues(const RegistryKey& key,
                         const std::vector<RegistryValue>& values,
                         std::vector<int>* errors) {
  errors->assign(values.size(), 0);
  bool ok = true;
  for (size_t i = 0; i < values.size(); ++i) {
    const RegistryValue& value = values[i];
    const bool written = value.isDword
                             ? SetDwordValue(key, value.name, value.number)
                             : SetStringValue(key, value.name, value.text);
    if (!written) {
      // A double that fails without a system error still failed.
      const int error = LastErrorCode();
      (*errors)[i] = error != 0 ? error : EIO;
      ok = false;
    }
  }
  return ok;
}

Registry& UserRegistry() {
  // The one shared instance has an empty root, so each key path is resolved against the
  // environment at the moment it is used.
  static FileRegistry registry{std::string()};
  return registry;
}

std::unique_ptr<Registry> CreateFileRegistry(const std::string& root) {
  // A registry rooted at `root`; an empty root behaves like the user's registry.
  return std::make_unique<FileRegistry>(root);
}

}  // namespace platform
