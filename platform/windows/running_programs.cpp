#include "platform/running_programs.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/folder_walk.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"

// After <windows.h>, whose types it uses.
#include <restartmanager.h>

namespace platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The Restart Manager is asked about files, not folders: every file below
// the folder is registered. Paths are given in their plain full form (no
// "\\?\" prefix, which its documentation does not name); a file it cannot
// follow is still met by the commit's renames, which wait on a file in use
// and then name it.
std::vector<std::wstring> FilesBelow(const std::string& folder) {
  std::vector<std::wstring> files;
  WalkFolder(
      folder,
      [&](const std::string& name, EntryKind kind) {
        if (kind == EntryKind::kFile)
          files.push_back(Widen(ShortForm(LongPath(folder + "\\" + name))));
        return true;
      },
      nullptr);
  return files;
}

// The user a process runs as; empty when its token cannot be read (a
// process of another user or of the system, as a rule).
std::vector<BYTE> TokenUserOf(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token))
    return {};
  const OwnedHandle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  if (size == 0 ||
      !GetTokenInformation(token, TokenUser, user.data(), size, &size))
    return {};
  return user;
}

bool SameUser(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  return !a.empty() && !b.empty() &&
         EqualSid(reinterpret_cast<const TOKEN_USER*>(a.data())->User.Sid,
                  reinterpret_cast<const TOKEN_USER*>(b.data())->User.Sid);
}

// Every process the Restart Manager finds using one of `files`; empty when
// it cannot be asked (no session free: at most 64 run at once system-wide).
std::vector<RM_PROCESS_INFO> ProcessesUsing(
    const std::vector<std::wstring>& files) {
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (RmStartSession(&session, 0, key) != ERROR_SUCCESS)
    return {};
  std::vector<LPCWSTR> names;
  names.reserve(files.size());
  for (const std::wstring& file : files)
    names.push_back(file.c_str());
  std::vector<RM_PROCESS_INFO> found;
  if (RmRegisterResources(session, static_cast<UINT>(names.size()),
                          names.data(), 0, nullptr, 0,
                          nullptr) == ERROR_SUCCESS) {
    // The list may grow between the call that sizes it and the one that
    // fills it; then it is sized again.
    for (int attempt = 0; attempt < 8; ++attempt) {
      UINT needed = 0;
      UINT count = static_cast<UINT>(found.size());
      DWORD reasons = 0;
      const DWORD status =
          RmGetList(session, &needed, &count,
                    found.empty() ? nullptr : found.data(), &reasons);
      if (status == ERROR_SUCCESS) {
        found.resize(count);
        break;
      }
      found.clear();
      if (status != ERROR_MORE_DATA)
        break;
      found.resize(needed);
    }
  }
  RmEndSession(session);
  return found;
}

}  // namespace

std::vector<RunningProgram> ProgramsUsingFolder(const std::string& folder) {
  const std::vector<std::wstring> files = FilesBelow(folder);
  if (files.empty())
    return {};
  const std::vector<BYTE> own_user = TokenUserOf(GetCurrentProcess());
  const DWORD own_pid = GetCurrentProcessId();
  std::vector<RunningProgram> programs;
  for (const RM_PROCESS_INFO& info : ProcessesUsing(files)) {
    const DWORD pid = info.Process.dwProcessId;
    if (pid == own_pid)
      continue;
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (handle == nullptr)
      continue;
    const OwnedHandle process(handle);
    // The same process only when it started when the Restart Manager saw
    // it start: else it ended and its number went to another.
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(handle, &created, &exited, &kernel, &user) ||
        CompareFileTime(&created, &info.Process.ProcessStartTime) != 0)
      continue;
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(handle, &exit_code) || exit_code != STILL_ACTIVE)
      continue;
    if (!SameUser(TokenUserOf(handle), own_user))
      continue;
    RunningProgram program;
    program.pid = static_cast<int>(pid);
    std::wstring path(32768, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    if (QueryFullProcessImageNameW(handle, 0, &path[0], &length)) {
      path.resize(length);
      program.executable = ShortForm(path);
      const size_t slash = program.executable.find_last_of("\\/");
      program.name = program.executable.substr(slash + 1);
    }
    if (program.name.empty())
      program.name = Narrow(info.strAppName);
    programs.push_back(program);
  }
  return programs;
}

}  // namespace platform
