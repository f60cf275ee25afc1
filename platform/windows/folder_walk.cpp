#include "platform/folder_walk.h"

#include "platform/windows/windows_api.h"

#include "platform/windows/wide_text.h"

namespace platform {
namespace {

EntryKind KindOf(const WIN32_FIND_DATAW& found) {
  // Links and junctions alike are reparse points, never followed.
  if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return EntryKind::kLink;
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return EntryKind::kFolder;
  return EntryKind::kFile;
}

HANDLE OpenListing(const std::string& folder, WIN32_FIND_DATAW* found) {
  return FindFirstFileExW((LongPath(folder) + L"\\*").c_str(),
                          FindExInfoBasic, found, FindExSearchNameMatch,
                          nullptr, FIND_FIRST_EX_LARGE_FETCH);
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Lists a folder below the root. One being removed by someone else at
// that moment is held (a sharing violation, or access denied while its
// removal is pending) for as long as the removal takes: waited on briefly,
// it then reads as missing, or opens when it stays. `gone` tells the first.
HANDLE OpenInnerListing(const std::string& folder,
                        WIN32_FIND_DATAW* found,
                        bool* gone) {
  *gone = false;
  for (int attempt = 0;; ++attempt) {
    HANDLE listing = OpenListing(folder, found);
    const DWORD error = GetLastError();
    if (listing != INVALID_HANDLE_VALUE)
      return listing;
    if (IsMissing(error)) {
      *gone = true;
      return listing;
    }
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
        attempt == 50) {
      SetLastError(error);
      return listing;
    }
    Sleep(2);
  }
}

class Walker {
 public:
  Walker(const std::string& root,
         const std::function<bool(const std::string&, EntryKind)>& visit,
         std::string* failed)
      : root_(root), visit_(visit), failed_(failed) {}

  // Walks the folder `prefix` ("" for the root itself) below the root.
  bool Walk(const std::string& prefix) {
    const std::string folder = prefix.empty() ? root_ : root_ + "\\" + prefix;
    WIN32_FIND_DATAW found;
    bool gone = false;
    HANDLE listing = prefix.empty()
                         ? OpenListing(folder, &found)
                         : OpenInnerListing(folder, &found, &gone);
    if (gone)
      return true;  // removed since its parent was listed: it holds nothing
    if (listing == INVALID_HANDLE_VALUE)
      return Fail(prefix, GetLastError());
    bool ok = true;
    do {
      const std::wstring wide(found.cFileName);
      if (wide == L"." || wide == L"..")
        continue;
      const std::string name = Narrow(wide);
      const std::string relative = prefix.empty() ? name : prefix + "/" + name;
      const EntryKind kind = KindOf(found);
      if (!visit_(relative, kind)) {
        stopped_ = true;
        break;
      }
      if (kind == EntryKind::kFolder)
        ok = Walk(relative) && !stopped_;
    } while (ok && FindNextFileW(listing, &found));
    const DWORD error = GetLastError();
    FindClose(listing);
    if (ok && !stopped_ && error != ERROR_NO_MORE_FILES)
      ok = Fail(prefix, error);
    return ok || stopped_;
  }

 private:
  bool Fail(const std::string& folder, DWORD error) {
    if (failed_ != nullptr)
      *failed_ = folder.empty() ? root_ : root_ + "\\" + folder;
    SetLastError(error);
    return false;
  }

  const std::string& root_;
  const std::function<bool(const std::string&, EntryKind)>& visit_;
  std::string* failed_;
  bool stopped_ = false;
};

}  // namespace

bool WalkFolder(
    const std::string& root,
    const std::function<bool(const std::string& name, EntryKind kind)>& visit,
    std::string* failed) {
  const DWORD attributes = GetFileAttributesW(LongPath(root).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const DWORD error = attributes == INVALID_FILE_ATTRIBUTES
                            ? GetLastError()
                            : ERROR_DIRECTORY;
    if (failed != nullptr)
      *failed = root;
    SetLastError(error);
    return false;
  }
  return Walker(root, visit, failed).Walk(std::string());
}

}  // namespace platform
