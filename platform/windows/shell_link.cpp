// Shortcuts are shell links (.lnk) made through COM: IShellLinkW with only
// the target set, saved by IPersistFile.
#include "platform/shell_link.h"

#include "platform/windows/windows_api.h"

#include <objbase.h>
#include <shlobj.h>

#include "platform/plain_text.h"
#include "platform/windows/wide_text.h"

namespace platform {
namespace {

// COM for the calling thread while it lives; the thread may have it
// already (then this only balances its own call).
class ComScope {
 public:
  ComScope()
      : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED |
                                            COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(result_))
      CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT result_;
};

bool Fail(HRESULT result) {
  SetLastError(HRESULT_FACILITY(result) == FACILITY_WIN32
                   ? HRESULT_CODE(result)
                   : static_cast<DWORD>(result));
  return false;
}

}  // namespace

std::string ShellLinkFilePath(const std::string& link_path) {
  return link_path;
}

std::string DesktopEntryExec(const std::string& target) {
  return target;
}

std::string DesktopEntryText(const std::string& target,
                             const std::string& /*name*/,
                             const std::string& /*icon*/) {
  return target;
}

bool DesktopEntryStarts(const std::string& entry_text,
                        const std::string& target) {
  // A shell link keeps its target as UTF-16 text among its bytes.
  const std::wstring wide = Widen(target);
  const std::string bytes(reinterpret_cast<const char*>(wide.data()),
                          wide.size() * sizeof(wchar_t));
  return !bytes.empty() && entry_text.find(bytes) != std::string::npos;
}

std::string ShortcutIconFolder() {
  // A shell link shows its target program's icon.
  return std::string();
}

bool SaveShellLink(const std::string& target,
                   const std::string& link_path,
                   const std::string& icon) {
  if (!IsPlainText(target, nullptr) || !IsPlainText(link_path, nullptr) ||
      !IsPlainText(icon, nullptr)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  // Saving into a missing folder would fail with a COM code; the caller
  // tells that case apart by the system's own code for it.
  const std::wstring path = Widen(link_path);
  const size_t cut = path.find_last_of(L"\\/");
  if (cut != std::wstring::npos &&
      GetFileAttributesW(LongPath(link_path.substr(0, cut)).c_str()) ==
          INVALID_FILE_ATTRIBUTES) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  ComScope com;
  IShellLinkW* link = nullptr;
  HRESULT result =
      CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                       IID_IShellLinkW, reinterpret_cast<void**>(&link));
  if (FAILED(result))
    return Fail(result);
  result = link->SetPath(Widen(target).c_str());
  IPersistFile* file = nullptr;
  if (SUCCEEDED(result))
    result = link->QueryInterface(IID_IPersistFile,
                                  reinterpret_cast<void**>(&file));
  if (SUCCEEDED(result)) {
    result = file->Save(path.c_str(), TRUE);
    file->Release();
  }
  link->Release();
  return SUCCEEDED(result) || Fail(result);
}

}  // namespace platform
