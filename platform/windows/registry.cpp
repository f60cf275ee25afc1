// The real registry. Keys are opened for each call rather than kept open,
// so a RegistryKey stays a plain value as on every platform; a key's
// `folder` holds the full key path below the root, which marks it open.
#include "platform/registry.h"

#include "platform/windows/windows_api.h"

#include <cstring>

#include "platform/plain_text.h"
#include "platform/windows/wide_text.h"

namespace platform {
namespace {

// A saved key's values, one record each: name length, name (UTF-16), type,
// data length, data; lengths and type as 4 bytes, little-endian.
void AppendNumber(std::string* out, uint32_t number) {
  // Copies the number's bytes as they lie in memory, which is little-endian on Windows targets.
  out->append(reinterpret_cast<const char*>(&number), 4);
}

bool TakeNumber(const std::string& in, size_t* at, uint32_t* number) {
  // Compares the bytes left rather than *at + 4. When fewer than 4 bytes remain, the call fails
  // and *at is left unchanged.
  if (in.size() - *at < 4)
    return false;
  std::memcpy(number, in.data() + *at, 4);
  *at += 4;
  return true;
}

// Accepts a '\'-separated key path only if every part is non-empty and not "." or "..". For
// example, "A\B" passes, while "A\\B", "A\" and "A\.." fail.
bool IsUsableName(const std::string& path) {
  if (path.empty())
    return false;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('\\', start);
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..")
      return false;
    if (end == std::string::npos)
      return true;
    start = end + 1;
  }
}

class WindowsRegistry : public Registry {
 public:
  explicit WindowsRegistry(std::string root) : root_(std::move(root)) {}

  // The key is created, or opened if present, only to show that it can be, and the handle is
  // closed at once. The returned key keeps just the names, with folder set to the full path.
  bool CreateUserKey(const std::string& path, RegistryKey* key) override {
    if (!Storable(path))
      return false;
    HKEY handle = Create(path);
    if (handle == nullptr)
      return false;
    RegCloseKey(handle);
    key->name = path;
    key->folder = Full(path);
    return true;
  }

  bool SetStringValue(const RegistryKey& key,
                      const std::string& name,
                      const std::string& text) override {
    std::vector<int> errors;
    // Goes through the batch path so a single value gets the same checks as many. The per-value
    // codes are dropped because the last error already carries the failure.
    return SetValues(key, {RegistryValue::String(name, text)}, &errors);
  }

  bool SetDwordValue(const RegistryKey& key,
                     const std::string& name,
                     uint32_t value) override {
    std::vector<int> errors;
    return SetValues(key, {RegistryValue::Dword(name, value)}, &errors);
  }

  bool SetValues(const RegistryKey& key,
                 const std::vector<RegistryValue>& values,
                 std::vector<int>* errors) override {
    // Every slot starts at 0, so the caller can read one code per value whichever path returns.
    errors->assign(values.size(), 0);
    if (!key.IsOpen()) {
      errors->assign(values.size(), ERROR_INVALID_HANDLE);
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    // Reopened by name for each call. Create also makes the key again if it was removed in the
    // meantime.
    HKEY handle = Create(key.name);
    if (handle == nullptr) {
      errors->assign(values.size(), static_cast<int>(GetLastError()));
      return false;
    }
    bool ok = true;
    DWORD last = ERROR_SUCCESS;
    // A failing value does not stop the rest. Each value is tried and its code kept in its slot,
    // and the last failure becomes the thread's last error.
    for (size_t i = 0; i < values.size(); ++i) {
      const LSTATUS status = SetOne(handle, values[i]);
      if (status != ERROR_SUCCESS) {
        (*errors)[i] = static_cast<int>(status);
        last = static_cast<DWORD>(status);
        ok = false;
      }
    }
    RegCloseKey(handle);
    SetLastError(last);
    return ok;
  }

  // Nothing is held open, so closing only clears the names.
  void CloseKey(RegistryKey* key) override {
    key->name.clear();
    key->folder.clear();
  }

  // Records whether the key existed and, if so, its values as packed records, for RestoreUserKey
  // to put back. A missing key is a success with existed left false.
  bool SaveUserKey(const std::string& path, RegistryKeyState* state) override {
    if (!IsUsableName(path)) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    *state = RegistryKeyState();
    state->path = path;
    HKEY handle = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, Widen(Full(path)).c_str(),
                                   0, KEY_READ, &handle);
    if (status == ERROR_FILE_NOT_FOUND)
      return true;
    if (status != ERROR_SUCCESS)
      return Fail(status);
    state->existed = true;
    state->hasValues = true;
    status = ReadValues(handle, &state->values);
    RegCloseKey(handle);
    // Fail sets the last error and returns false, so this returns true only when the values were
    // read.
    return status == ERROR_SUCCESS || Fail(status);
  }

  // A key that did not exist is deleted. Otherwise its current values are removed and the saved
  // records written back one by one, stopping at the first failure. Subkeys are left as they are.
  bool RestoreUserKey(const RegistryKeyState& state) override {
    if (!state.existed)
      return DeleteUserKey(state.path, nullptr);
    HKEY handle = Create(state.path);
    if (handle == nullptr)
      return false;
    LSTATUS status = ClearValues(handle);
    size_t at = 0;
    while (status == ERROR_SUCCESS && at < state.values.size())
      status = RestoreOne(handle, state.values, &at);
    RegCloseKey(handle);
    return status == ERROR_SUCCESS || Fail(status);
  }

  // The tree call clears the key's contents, and the delete that follows removes the key itself if
  // it remains. Not found is accepted at either step.
  bool DeleteUserKey(const std::string& path, bool* existed) override {
    if (existed != nullptr)
      *existed = false;
    if (!IsUsableName(path)) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    const std::wstring wide = Widen(Full(path));
    LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, wide.c_str());
    if (status == ERROR_FILE_NOT_FOUND)
      return true;
    if (status == ERROR_SUCCESS)
      status = RegDeleteKeyW(HKEY_CURRENT_USER, wide.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
      return Fail(status);
    if (existed != nullptr)
      *existed = true;
    return true;
  }

  // Walks up from the key's parent, deleting each ancestor that has no subkeys and no values. It
  // stops at the first ancestor still holding something, or at the root prefix. For example, with
  // root "R" and path "A\B\C", it tries "R\A\B", then "R\A", but never "R".
  bool DeleteEmptyParentKeys(const std::string& path) override {
    std::string key = Full(path);
    for (size_t cut = key.rfind('\\'); cut != std::string::npos;
         cut = key.rfind('\\')) {
      key.erase(cut);
      if (key.size() <= root_.size())
        break;
      HKEY handle = nullptr;
      // An ancestor that cannot be opened is skipped, and the walk goes on upward.
      if (RegOpenKeyExW(HKEY_CURRENT_USER, Widen(key).c_str(), 0, KEY_READ,
                        &handle) != ERROR_SUCCESS)
        continue;
      DWORD subkeys = 0;
      DWORD values = 0;
      const LSTATUS status =
          RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &subkeys,
                           nullptr, nullptr, &values, nullptr, nullptr,
                           nullptr, nullptr);
      RegCloseKey(handle);
      if (status != ERROR_SUCCESS)
        return Fail(status);
      if (subkeys != 0 || values != 0)
        return true;
      const LSTATUS removed = RegDeleteKeyW(HKEY_CURRENT_USER, Widen(key).c_str());
      if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND)
        return Fail(removed);
    }
    return true;
  }

 private:
  static bool Fail(LSTATUS status) {
    SetLastError(static_cast<DWORD>(status));
    return false;
  }

  // A key path must have usable parts and be plain text before it is written.
  static bool Storable(const std::string& path) {
    if (!IsUsableName(path)) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    if (!IsPlainText(path, nullptr)) {
      SetLastError(ERROR_INVALID_DATA);
      return false;
    }
    return true;
  }

  // With an empty root, paths are taken as given below HKEY_CURRENT_USER; a non-empty root puts
  // every key below it.
  std::string Full(const std::string& path) const {
    return root_.empty() ? path : root_ + "\\" + path;
  }

  // Creates the key if it is missing and opens it otherwise. On failure the status becomes the
  // last error and null is returned.
  HKEY Create(const std::string& path) const {
    HKEY handle = nullptr;
    const LSTATUS status = RegCreateKeyExW(
        HKEY_CURRENT_USER, Widen(Full(path)).c_str(), 0, nullptr,
        REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &handle,
        nullptr);
    if (status != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(status));
      return nullptr;
    }
    return handle;
  }

  static LSTATUS SetOne(HKEY handle, const RegistryValue& value) {
    // The texts a value may hold are those of every platform: UTF-8 without
    // control characters, so what one platform writes another reads.
    if (!IsPlainText(value.name, nullptr) ||
        (!value.isDword && !IsPlainText(value.text, nullptr)))
      return ERROR_INVALID_DATA;
    const std::wstring name = Widen(value.name);
    if (value.isDword) {
      // Copied into a DWORD so that exactly a DWORD's bytes are written.
      const DWORD number = value.number;
      return RegSetValueExW(handle, name.c_str(), 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&number),
                            sizeof(number));
    }
    // With its terminating NUL, empty texts included.
    const std::wstring text = Widen(value.text);
    return RegSetValueExW(
        handle, name.c_str(), 0, REG_SZ,
        reinterpret_cast<const BYTE*>(text.c_str()),
        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }

  // Each value is first enumerated to learn its name and data size, then read into a buffer of
  // that size. The name buffer of 16384 units covers the registry's limit on value names.
  // name_length comes back in units without the NUL, so the record stores twice that as the byte
  // count.
  static LSTATUS ReadValues(HKEY handle, std::string* out) {
    for (DWORD index = 0;; ++index) {
      wchar_t name[16384];
      DWORD name_length = 16384;
      DWORD type = 0;
      DWORD size = 0;
      LSTATUS status = RegEnumValueW(handle, index, name, &name_length,
                                     nullptr, &type, nullptr, &size);
      if (status == ERROR_NO_MORE_ITEMS)
        return ERROR_SUCCESS;
      if (status != ERROR_SUCCESS)
        return status;
      std::string data(size, '\0');
      status = RegQueryValueExW(handle, name, nullptr, &type,
                                reinterpret_cast<BYTE*>(data.data()), &size);
      if (status != ERROR_SUCCESS)
        return status;
      // The second read may report fewer bytes than the first, so the data is trimmed to match.
      data.resize(size);
      AppendNumber(out, name_length * 2);
      out->append(reinterpret_cast<const char*>(name), name_length * 2);
      AppendNumber(out, type);
      AppendNumber(out, size);
      out->append(data);
    }
  }

  // Always deletes index 0 and enumerates again, because each delete shifts the indexes. Deleting
  // by rising index would skip every other value.
  static LSTATUS ClearValues(HKEY handle) {
    for (;;) {
      wchar_t name[16384];
      DWORD name_length = 16384;
      LSTATUS status = RegEnumValueW(handle, 0, name, &name_length, nullptr,
                                     nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS)
        return ERROR_SUCCESS;
      if (status == ERROR_SUCCESS)
        status = RegDeleteValueW(handle, name);
      if (status != ERROR_SUCCESS)
        return status;
    }
  }

  // Reads one record at *at, checking each length against the bytes left before copying. A
  // truncated record gives ERROR_INVALID_DATA. *at moves past the record even when the write
  // fails.
  static LSTATUS RestoreOne(HKEY handle, const std::string& in, size_t* at) {
    uint32_t name_bytes = 0;
    uint32_t type = 0;
    uint32_t size = 0;
    if (!TakeNumber(in, at, &name_bytes) || in.size() - *at < name_bytes)
      return ERROR_INVALID_DATA;
    std::wstring name(name_bytes / 2, L'\0');
    std::memcpy(name.data(), in.data() + *at, name_bytes);
    *at += name_bytes;
    if (!TakeNumber(in, at, &type) || !TakeNumber(in, at, &size) ||
        in.size() - *at < size)
      return ERROR_INVALID_DATA;
    const LSTATUS status =
        RegSetValueExW(handle, name.c_str(), 0, type,
                       reinterpret_cast<const BYTE*>(in.data() + *at), size);
    *at += size;
    return status;
  }

  std::string root_;
};

}  // namespace

// The default for other Registry kinds writes each value through the single-value calls and takes
// each failure's code from the last error.
bool Registry::SetValues(const RegistryKey& key,
                         const std::vector<RegistryValue>& values,
                         std::vector<int>* errors) {
  errors->assign(values.size(), 0);
  bool ok = true;
  for (size_t i = 0; i < values.size(); ++i) {
    const RegistryValue& value = values[i];
    const bool written =
        value.isDword ? SetDwordValue(key, value.name, value.number)
                      : SetStringValue(key, value.name, value.text);
    if (!written) {
      (*errors)[i] = static_cast<int>(GetLastError());
      ok = false;
    }
  }
  return ok;
}

Registry& UserRegistry() {
  // One shared instance with an empty root, so its paths are taken as given below
  // HKEY_CURRENT_USER.
  static WindowsRegistry registry{std::string()};
  return registry;
}

// Each call makes a new WindowsRegistry whose keys all sit under root in HKEY_CURRENT_USER.
std::unique_ptr<Registry> CreateFileRegistry(const std::string& root) {
  return std::make_unique<WindowsRegistry>(root);
}

}  // namespace platform
