/*
 * Returns the current path of one of three shell folders as UTF-8, or empty when the shell cannot
 * give it.
 */
#include "platform/special_folders.h"

#include "platform/windows/windows_api.h"

#include <shlobj.h>

#include "platform/windows/wide_text.h"

namespace platform {

std::string GetSpecialFolder(SpecialFolder kind) {
  int csidl = 0;
  switch (kind) {
    case SpecialFolder::kCommonAppData:
      csidl = CSIDL_COMMON_APPDATA;
      break;
    case SpecialFolder::kStartMenu:
      csidl = CSIDL_STARTMENU;
      break;
    case SpecialFolder::kDesktop:
      csidl = CSIDL_DESKTOP;
      break;
  }
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT,
                              path)))
    return std::string();
  std::string folder = Narrow(path);
  // Trailing backslashes are dropped, but a drive root such as "C:\" keeps its own, because size 3
  // ends the loop.
  while (folder.size() > 3 && folder.back() == '\\')
    folder.pop_back();
  return folder;
}

}  // namespace platform
