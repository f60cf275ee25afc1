// The Windows platform layer against the real system (Wine in CI): wide
// names, long paths, the registry, the run lock, renames held up by an
// open file, and the quoting of command lines.
#include "platform/windows/windows_api.h"

#include <gtest/gtest.h>
#include <restartmanager.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/file_handle.h"
#include "platform/file_mapping.h"
#include "platform/file_system.h"
#include "platform/folder_walk.h"
#include "platform/path_rename.h"
#include "platform/registry.h"
#include "platform/root_folder.h"
#include "platform/run_lock.h"
#include "platform/running_programs.h"
#include "platform/saved_file.h"
#include "platform/special_folders.h"
#include "platform/system_error.h"
#include "platform/windows/wide_text.h"
#include "tests/common/temp_folder.h"

namespace {

// Sizes the buffer from the file's size and clamps a negative size to zero, so an empty file or a
// failed size query returns "" without reading. A single read at offset 0 must fill the buffer. A
// short read returns the "<unreadable>" marker, so a failing comparison shows that marker instead
// of half-filled data.
std::string ReadAll(const std::string& path) {
  platform::FileHandle file = platform::FileHandle::OpenForReading(path);
  std::string data(static_cast<size_t>(std::max<int64_t>(file.Size(), 0)),
                   '\0');
  if (!data.empty() && file.ReadAt(0, &data[0], data.size()) !=
                           static_cast<int64_t>(data.size()))
    return "<unreadable>";
  return data;
}

// A name outside every single-byte code page: it only survives when UTF-8
// is turned into UTF-16 on its way to the system.
const std::string kWideName = "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB1\xD0\xB0-\xE6\x97\xA5";

// Creates a folder, a subfolder and a file, all under the wide name, through RootFolder with
// forward slashes. It then reads the file back three ways: through a backslash path built from the
// temp folder, through a mapping, and through a folder walk.
TEST(WindowsPathTest, NamesOutsideTheCodePageRoundTrip) {
  TempFolder folder;
  platform::RootFolder root(folder.path());
  ASSERT_TRUE(root.CreateFolders(kWideName + "/inner"));
  platform::FileHandle out =
      root.CreateFile(kWideName + "/inner/" + kWideName + ".txt");
  ASSERT_TRUE(out.IsOpen()) << platform::LastErrorCode();
  ASSERT_TRUE(out.Write("content", 7));
  ASSERT_TRUE(out.Close());
  const std::string path =
      folder.path() + "\\" + kWideName + "\\inner\\" + kWideName + ".txt";
  EXPECT_EQ(ReadAll(path), "content");
  platform::FileMapping mapping = platform::FileMapping::OpenForReading(path);
  ASSERT_TRUE(mapping.IsOpen());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping.data()),
                        mapping.size()),
            "content");
  std::vector<std::string> names;
  ASSERT_TRUE(platform::WalkFolder(
      folder.path(),
      [&](const std::string& name, platform::EntryKind) {
        names.push_back(name);
        return true;
      },
      nullptr));
  // The walk reports folders as well as files: the wide folder, its inner folder and the file make
  // three. Names are relative to the walked folder and use forward slashes, as the search below
  // expects.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_NE(std::find(names.begin(), names.end(),
                      kWideName + "/inner/" + kWideName + ".txt"),
            names.end());
}

// Past the 260 characters of the old limit: the long form reaches it.
TEST(WindowsPathTest, PathsPastTheOldLimitWork) {
  // Each pass adds 51 characters. The loop stops at the first length of at least 400, so a
  // 40-character temp path grows to 40 + 8 × 51 = 448.
  TempFolder folder;
  std::string deep = folder.path();
  while (deep.size() < 400)
    deep += "\\" + std::string(50, 'd');
  ASSERT_TRUE(platform::CreateFolders(deep)) << platform::LastErrorCode();
  const std::string file = deep + "\\file.txt";
  ASSERT_TRUE(platform::SaveFileAtomically(file, "far"));
  EXPECT_EQ(ReadAll(file), "far");
  platform::FileIdentity identity;
  ASSERT_TRUE(platform::GetFileIdentity(file, &identity));
  EXPECT_TRUE(identity.isFile);
  EXPECT_EQ(identity.size, 3);
  EXPECT_EQ(platform::LongPath(file).rfind(L"\\\\?\\", 0), 0u);
}

// The names cover parent steps through either separator, a drive-relative name and a colon that
// would name a stream. Each must fail to open inside the root.
TEST(WindowsPathTest, RelativePathsAreRefusedOnTheWayOut) {
  TempFolder folder;
  platform::RootFolder root(folder.path());
  for (const char* name : {"../x", "a/../../x", "a\\..\\x", "c:x", "a:stream"})
    EXPECT_FALSE(root.CreateFile(name).IsOpen()) << name;
}

class WindowsRegistryTest : public ::testing::Test {
 protected:
  // The key name carries the process id, so test runs at the same time use separate keys under
  // HKEY_CURRENT_USER.
  void SetUp() override {
    root_ = "Software\\InstallerWindowsTest-" +
            std::to_string(GetCurrentProcessId());
    registry_ = platform::CreateFileRegistry(root_);
  }
  void TearDown() override {
    // Both results are ignored, so teardown passes even when a test created no key.
    RegDeleteTreeW(HKEY_CURRENT_USER, platform::Widen(root_).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, platform::Widen(root_).c_str());
  }

  // The raw value as the system keeps it.
  std::string Raw(const std::string& key, const std::string& name, DWORD* type) {
    BYTE data[512];
    DWORD size = sizeof(data);
    const std::wstring path = platform::Widen(root_ + "\\" + key);
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(),
                     platform::Widen(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                     type, data, &size) != ERROR_SUCCESS)
      return "<missing>";
    return std::string(reinterpret_cast<char*>(data), size);
  }

  std::string root_;
  std::unique_ptr<platform::Registry> registry_;
};

// Checks the exact bytes and types the registry holds, then checks that a refused value does not
// stop the rest of its batch.
TEST_F(WindowsRegistryTest, ValuesAreStoredAsTheSystemKeepsThem) {
  platform::RegistryKey key;
  ASSERT_TRUE(registry_->CreateUserKey("Uninstall\\P_Quillon_01", &key));
  std::vector<int> errors;
  ASSERT_TRUE(registry_->SetValues(
      key,
      {platform::RegistryValue::String("DisplayName", kWideName),
       platform::RegistryValue::String("URLInfoAbout", ""),
       platform::RegistryValue::Dword("EstimatedSize", 358400)},
      &errors));
  DWORD type = 0;
  const std::wstring wide = platform::Widen(kWideName);
  // REG_SZ holds UTF-16 with its terminating null, so the expected bytes are (characters + 1) × 2.
  EXPECT_EQ(Raw("Uninstall\\P_Quillon_01", "DisplayName", &type),
            std::string(reinterpret_cast<const char*>(wide.c_str()),
                        (wide.size() + 1) * 2));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // An empty string is stored as its two-byte terminator alone.
  EXPECT_EQ(Raw("Uninstall\\P_Quillon_01", "URLInfoAbout", &type),
            std::string(2, '\0'));
  // 358400 is 0x00057800, which REG_DWORD keeps little-endian as the bytes 00 78 05 00.
  EXPECT_EQ(Raw("Uninstall\\P_Quillon_01", "EstimatedSize", &type),
            std::string("\x00\x78\x05\x00", 4));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));

  // A line break is refused (the same texts on every system), the rest
  // of the batch is still written.
  ASSERT_FALSE(registry_->SetValues(
      key,
      {platform::RegistryValue::String("Contact", "a\nb"),
       platform::RegistryValue::String("Publisher", "Tarnwick Inc.")},
      &errors));
  // errors holds one entry per value, in batch order. The first carries the plain-text error and
  // the second is 0, meaning it was written. SetValues returns false when any entry fails.
  EXPECT_EQ(errors[0], platform::NotPlainTextError());
  EXPECT_EQ(errors[1], 0);
  EXPECT_EQ(Raw("Uninstall\\P_Quillon_01", "Contact", &type), "<missing>");
}

TEST_F(WindowsRegistryTest, SavedStateComesBackAndKeysGoWithTheirEmptyParents) {
  platform::RegistryKey key;
  ASSERT_TRUE(registry_->CreateUserKey("A\\B\\Product", &key));
  ASSERT_TRUE(registry_->SetStringValue(key, "DisplayName", "old"));
  platform::RegistryKeyState state;
  // The snapshot is taken while DisplayName is "old". The changes after it are what RestoreUserKey
  // must undo.
  ASSERT_TRUE(registry_->SaveUserKey("A\\B\\Product", &state));
  EXPECT_TRUE(state.existed);
  ASSERT_TRUE(registry_->SetStringValue(key, "DisplayName", "new"));
  ASSERT_TRUE(registry_->SetDwordValue(key, "Size", 1));
  // Restoring puts back the saved value and removes Size, which did not exist at snapshot time.
  ASSERT_TRUE(registry_->RestoreUserKey(state));
  DWORD type = 0;
  // "old" as UTF-16 with its terminator is 4 × 2 = 8 bytes.
  EXPECT_EQ(Raw("A\\B\\Product", "DisplayName", &type),
            std::string("o\0l\0d\0\0\0", 8));
  EXPECT_EQ(Raw("A\\B\\Product", "Size", &type), "<missing>");

  bool existed = false;
  ASSERT_TRUE(registry_->DeleteUserKey("A\\B\\Product", &existed));
  EXPECT_TRUE(existed);
  // B and A are now empty and are removed walking upward, so opening root_\A fails with not-found.
  ASSERT_TRUE(registry_->DeleteEmptyParentKeys("A\\B\\Product"));
  HKEY handle = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER,
                          platform::Widen(root_ + "\\A").c_str(), 0, KEY_READ,
                          &handle),
            ERROR_FILE_NOT_FOUND);
  // Deleting an absent key still succeeds and reports through existed that nothing was there.
  ASSERT_TRUE(registry_->DeleteUserKey("A\\B\\Product", &existed));
  EXPECT_FALSE(existed);

  // A key that did not exist is restored by being removed again.
  platform::RegistryKeyState none;
  // Snapshotting a key that does not exist records existed = false.
  ASSERT_TRUE(registry_->SaveUserKey("Gone", &none));
  EXPECT_FALSE(none.existed);
  ASSERT_TRUE(registry_->CreateUserKey("Gone", &key));
  ASSERT_TRUE(registry_->RestoreUserKey(none));
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER,
                          platform::Widen(root_ + "\\Gone").c_str(), 0,
                          KEY_READ, &handle),
            ERROR_FILE_NOT_FOUND);
}

// A file another program holds open without delete sharing keeps its name;
// the rename waits, then names it.
TEST(WindowsRenameTest, AFileHeldOpenIsWaitedOnThenNamed) {
  TempFolder folder;
  const std::string held = folder.Join("Main.exe");
  WriteFile(held, "program");
  // The handle shares reading only, without FILE_SHARE_DELETE, so a rename of the file is refused
  // while it stays open.
  HANDLE holder = CreateFileW(platform::LongPath(held).c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  std::string in_use;
  // The rename gives up after its 300 wait and reports the blocking file in in_use. Both sides go
  // through LongPath so that separators and prefix do not affect the comparison.
  EXPECT_FALSE(platform::RenamePath(held, folder.Join("moved.exe"), 300,
                                    &in_use));
  EXPECT_EQ(platform::LongPath(in_use), platform::LongPath(held));
  CloseHandle(holder);
  // Once the handle is closed, the same call succeeds and clears in_use.
  EXPECT_TRUE(platform::RenamePath(held, folder.Join("moved.exe"), 300,
                                   &in_use));
  EXPECT_TRUE(in_use.empty());
  EXPECT_EQ(ReadFile(folder.Join("moved.exe")), "program");
}

// Whether the system's Restart Manager names the process holding `path`
// open (the caller here). Wine's (8.0) answers every call with success and
// never names a process.
bool RestartManagerNamesHolders(const std::string& path) {
  DWORD session = 0;
  // The session key buffer holds CCH_RM_SESSION_KEY characters plus a terminating null.
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (RmStartSession(&session, 0, key) != ERROR_SUCCESS)
    return false;
  const std::wstring file =
      platform::Widen(platform::ShortForm(platform::LongPath(path)));
  LPCWSTR files[] = {file.c_str()};
  UINT needed = 0;
  UINT count = 0;
  DWORD reasons = 0;
  // Asking RmGetList with no array yields ERROR_MORE_DATA and a nonzero count only when some
  // process is named. Success with nothing needed means no holder was found. The && chain stops at
  // a failed registration and returns false.
  const bool names = RmRegisterResources(session, 1, files, 0, nullptr, 0,
                                         nullptr) == ERROR_SUCCESS &&
                     RmGetList(session, &needed, &count, nullptr, &reasons) ==
                         ERROR_MORE_DATA &&
                     needed > 0;
  // The session is ended whether or not a holder was named.
  RmEndSession(session);
  return names;
}

// The system's command interpreter waiting on its input, its output going
// to a file of `folder`; ended with the test.
class HoldingChild {
 public:
  // The output file and the pipe are created inheritable. The pipe's write end is then made
  // non-inheritable, so the child receives only the read end and keeps waiting for input that
  // never comes.
  explicit HoldingChild(const std::string& output_path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output =
        CreateFileW(platform::LongPath(output_path).c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE input = nullptr;
    // On failure the child is never started, child_ stays zeroed and started() reports false.
    if (output == INVALID_HANDLE_VALUE ||
        !CreatePipe(&input, &input_writer_, &inherit, 0))
      return;
    SetHandleInformation(input_writer_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    executable_ = std::wstring(system) + L"\\cmd.exe";
    // /k keeps the interpreter running after the empty command and /q turns echo off.
    // CreateProcessW may write into the command-line buffer, so it gets a mutable wstring.
    std::wstring line = L"cmd.exe /q /k";
    if (!CreateProcessW(executable_.c_str(), &line[0], nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child_))
      child_ = PROCESS_INFORMATION{};
    // The parent drops its copies. The child keeps its inherited ones, so it alone holds the log
    // file open.
    CloseHandle(input);
    CloseHandle(output);
  }
  ~HoldingChild() {
    End();
    if (input_writer_ != nullptr)
      CloseHandle(input_writer_);
  }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  bool started() const { return child_.hProcess != nullptr; }
  int pid() const { return static_cast<int>(child_.dwProcessId); }
  const std::wstring& executable() const { return executable_; }
  // Terminates the child and waits for it to exit, so its handles are gone before the caller
  // checks again. Zeroing child_ makes a later call, such as the one in the destructor, return at
  // once.
  void End() {
    if (child_.hProcess == nullptr)
      return;
    TerminateProcess(child_.hProcess, 1);
    WaitForSingleObject(child_.hProcess, INFINITE);
    CloseHandle(child_.hProcess);
    CloseHandle(child_.hThread);
    child_ = PROCESS_INFORMATION{};
  }

 private:
  PROCESS_INFORMATION child_{};
  HANDLE input_writer_ = nullptr;
  std::wstring executable_;
};

// A program with a file of the folder open is named with its number, name
// and executable; the calling process, holding one too, never is.
TEST(WindowsRunningProgramsTest, AProgramHoldingAFileIsNamedButNotTheCaller) {
  TempFolder folder;
  WriteFile(folder.Join("own.txt"), "x");
  HANDLE own = CreateFileW(platform::LongPath(folder.Join("own.txt")).c_str(),
                           GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(own, INVALID_HANDLE_VALUE);
  // The child holds log.txt open as its output, while this process holds own.txt.
  HoldingChild child(folder.Join("log.txt"));
  ASSERT_TRUE(child.started());
  const std::vector<platform::RunningProgram> found =
      platform::ProgramsUsingFolder(folder.path());
  // The probe uses the caller's own open file. If even that is not named, the system gives no
  // holder information and the counts below cannot be checked.
  if (!RestartManagerNamesHolders(folder.Join("own.txt"))) {
    CloseHandle(own);
    GTEST_SKIP() << "The Restart Manager names no process here (Wine's "
                    "answers nothing); the commit's renames meet the file "
                    "in use instead";
  }
  // Exactly one holder is expected: the child. The caller's own handle on own.txt is left out.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, child.pid());
  EXPECT_EQ(_stricmp(found[0].name.c_str(), "cmd.exe"), 0) << found[0].name;
  // Executable paths are compared case-insensitively after both go through LongPath.
  EXPECT_EQ(
      _wcsicmp(
          platform::LongPath(found[0].executable).c_str(),
          platform::LongPath(platform::Narrow(child.executable())).c_str()),
      0)
      << found[0].executable;
  // After the child has exited, only the caller holds a file, so nothing is reported.
  child.End();
  EXPECT_TRUE(platform::ProgramsUsingFolder(folder.path()).empty());
  CloseHandle(own);
}

// A save cut short leaves "<name>.saving-<pid>-<n>" beside the target; only
// such files are named, never a look-alike of the user's or a folder.
TEST(WindowsSavedFileTest, NamesTheTemporariesOfSavesCutShortAndNothingElse) {
  TempFolder folder;
  const std::string target = folder.Join("manifest.txt");
  ASSERT_TRUE(platform::SaveFileAtomically(target, "saved"));
  // A save that completes leaves no temporaries behind.
  EXPECT_TRUE(platform::InterruptedSavesOf(target).empty());
  // Only names made of "<target>.saving-" followed by a number, a dash and another number count.
  // Missing parts, a letter inside the number, another suffix, or another target's name are all
  // left out.
  const struct {
    const char* name;
    bool leftover;
  } entries[] = {
      {"manifest.txt.saving-412-0", true}, {"manifest.txt.saving-7-13", true},
      {"manifest.txt.saving-", false},     {"manifest.txt.saving-412", false},
      {"manifest.txt.saving-4x-0", false}, {"manifest.txt.bak", false},
      {"other.txt.saving-412-0", false},
  };
  std::vector<std::wstring> expected;
  for (const auto& entry : entries) {
    WriteFile(folder.Join(entry.name), "x");
    if (entry.leftover)
      expected.push_back(platform::LongPath(folder.Join(entry.name)));
  }
  // A folder that matches the pattern must still be left out.
  ASSERT_TRUE(CreateDirectoryW(
      platform::LongPath(folder.Join("manifest.txt.saving-1-1")).c_str(),
      nullptr));
  std::vector<std::wstring> found;
  for (const std::string& path : platform::InterruptedSavesOf(target))
    found.push_back(platform::LongPath(path));
  // Both lists are sorted, so the comparison does not depend on the order in which entries are
  // found.
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  // A target whose folder does not exist yields an empty list.
  EXPECT_TRUE(platform::InterruptedSavesOf(folder.Join("missing/x")).empty());
}

TEST(WindowsRunLockTest, ASecondHolderIsBusyUntilTheFirstLetsGo) {
  TempFolder folder;
  const std::string path = folder.Join("installer.lock");
  platform::RunLock first;
  platform::RunLock second;
  // The first holder records the text "installer", which HolderOf reads back while the second
  // attempt finds the lock busy.
  ASSERT_EQ(first.Acquire(path, "installer"),
            platform::RunLock::Result::kAcquired);
  EXPECT_EQ(second.Acquire(path), platform::RunLock::Result::kBusy);
  EXPECT_EQ(platform::RunLock::HolderOf(path), "installer");
  // Release removes the lock file, as the attribute check shows, and frees the lock for the second
  // holder.
  first.Release();
  EXPECT_EQ(GetFileAttributesW(platform::LongPath(path).c_str()),
            INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(second.Acquire(path), platform::RunLock::Result::kAcquired);
}

// What JoinCommandLine writes, CommandLineToArgvW (the rule every Windows
// program's runtime follows) reads back as the same arguments.
TEST(WindowsCommandLineTest, QuotingSurvivesTheSystemsSplitting) {
  // The cases cover a program path with a space, an empty argument, a tab, embedded quotes, a
  // trailing backslash, backslashes before a quote, and the wide name.
  const std::vector<std::vector<std::string>> cases = {
      {"C:\\Program Files\\app.exe", "-update"},
      {"prog", "", "a b", "tab\there"},
      {"prog", "say \"hi\"", "trailing\\", "two\\\\\"q", "C:\\dir with space\\"},
      {"prog", kWideName},
  };
  for (const std::vector<std::string>& arguments : cases) {
    const std::string line = platform::JoinCommandLine(arguments);
    int count = 0;
    // CommandLineToArgvW also returns the program name as the first element, so whole vectors are
    // compared. Its array is released with LocalFree.
    LPWSTR* split =
        CommandLineToArgvW(platform::Widen(line).c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::string> back;
    for (int i = 0; i < count; ++i)
      back.push_back(platform::Narrow(split[i]));
    LocalFree(split);
    // The joined line is printed when the split does not match.
    EXPECT_EQ(back, arguments) << line;
  }
}

TEST(WindowsSystemTest, ErrorTextsAndFoldersComeFromTheSystem) {
  EXPECT_FALSE(platform::SystemMessage(ERROR_FILE_NOT_FOUND).empty());
  EXPECT_TRUE(platform::IsMissingError(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(platform::IsNoSpaceError(ERROR_DISK_FULL));
  for (platform::SpecialFolder kind :
       {platform::SpecialFolder::kCommonAppData,
        platform::SpecialFolder::kStartMenu,
        platform::SpecialFolder::kDesktop}) {
    const std::string folder = platform::GetSpecialFolder(kind);
    EXPECT_FALSE(folder.empty());
    // Special folders must come back without a trailing backslash.
    EXPECT_NE(folder.back(), '\\') << folder;
  }
}

}  // namespace
