#include "platform/launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/system_error.h"
#include "tests/common/temp_folder.h"

namespace {

void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

// The started program runs on its own; wait (boundedly) for its marker,
// which it renames into place only once complete.
std::string WaitForMarker(const std::string& path) {
  for (int i = 0; i < 1000 && !boost::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ReadFile(path);
}

class PathOverride {
 public:
  explicit PathOverride(const std::string& path) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() {
    if (had_)
      setenv("PATH", old_.c_str(), 1);
    else
      unsetenv("PATH");
  }

 private:
  bool had_ = false;
  std::string old_;
};

std::string OwnSession() {
  std::string stat = ReadFile("/proc/self/stat");
  // Field 6 (session) follows ") state ppid pgrp ".
  size_t at = stat.rfind(')');
  for (int field = 0; field < 4; ++field)
    at = stat.find(' ', at + 1);
  return stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
}

TEST(LauncherTest, ProgramStartsDetachedInItsFolderWithQuietStreams) {
  TempFolder folder;
  std::string work = folder.Join("work");
  boost::filesystem::create_directory(work);
  // A file the caller holds open must not reach the program.
  int held = open(folder.Join("held").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(held, 3);
  std::string marker = folder.Join("marker");
  WriteScript(folder.Join("app"),
              "out=$(readlink /proc/$$/fd/1)\n"
              "{ pwd; readlink /proc/$$/fd/0; echo \"$out\";\n"
              "  readlink /proc/$$/fd/2;\n"
              "  cut -d' ' -f6 /proc/$$/stat;\n"
              "  [ -e /proc/$$/fd/" +
                  std::to_string(held) +
                  " ] && echo leaked || echo closed; } > '" + marker +
                  ".tmp'\n"
                  "mv '" +
                  marker + ".tmp' '" + marker + "'\n");
  int result = platform::ShellOpen(folder.Join("app"), work);
  close(held);
  EXPECT_EQ(platform::kShellOpenStarted, result);
  EXPECT_GT(result, 32);
  std::string seen = WaitForMarker(marker);
  std::string expected = work + "\n/dev/null\n/dev/null\n/dev/null\n";
  EXPECT_EQ(expected, seen.substr(0, expected.size()));
  EXPECT_EQ(std::string::npos, seen.find("\n" + OwnSession() + "\n")) << seen;
  EXPECT_NE(std::string::npos, seen.find("closed\n")) << seen;
}

// A file without execute bits opens only through an application of the
// desktop; without one, handing it to xdg-open would still read as started.
TEST(LauncherTest, DocumentsOpenThroughXdgOpenOnlyWhenAHandlerExists) {
  struct Case {
    const char* name;
    const char* filetype;  // what "xdg-mime query filetype" prints, exits 0
    int filetype_status;
    const char* handler;  // what "xdg-mime query default" prints
    bool opens;
  } cases[] = {
      {"with handler", "text/plain", 0, "editor.desktop", true},
      {"no default handler", "text/plain", 0, "", false},
      {"type unknown", "", 0, "editor.desktop", false},
      {"xdg-mime fails", "text/plain", 4, "editor.desktop", false},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    std::string marker = folder.Join("marker");
    // PATH is narrowed for the call, so the scripts name their tools in full.
    WriteScript(folder.Join("xdg-open"), "echo \"$1\" > '" + marker +
                                             ".tmp'\n/bin/mv '" + marker +
                                             ".tmp' '" + marker + "'\n");
    WriteScript(folder.Join("xdg-mime"),
                std::string("if [ \"$2\" = filetype ]; then echo '") +
                    c.filetype + "'; exit " +
                    std::to_string(c.filetype_status) + "; fi\n" +
                    "[ \"$3\" = text/plain ] && echo '" + c.handler + "'\n" +
                    "exit 0\n");
    WriteFile(folder.Join("readme.txt"), "not a program");
    int result = 0;
    {
      PathOverride path("/nonexistent:" + folder.path());
      result = platform::ShellOpen(folder.Join("readme.txt"), "");
    }
    if (c.opens) {
      EXPECT_EQ(platform::kShellOpenStarted, result) << c.name;
      EXPECT_EQ(folder.Join("readme.txt") + "\n", WaitForMarker(marker));
    } else {
      EXPECT_EQ(ENOEXEC, result) << c.name;
      EXPECT_NE(std::string::npos,
                platform::SystemMessage(result).find("Exec format error"));
      EXPECT_FALSE(boost::filesystem::exists(marker)) << c.name;
    }
  }
}

TEST(LauncherTest, FailuresGiveCodesThatExplainThemselves) {
  TempFolder folder;
  WriteFile(folder.Join("doc.txt"), "x");
  WriteScript(folder.Join("app"), "exit 0\n");
  symlink("loop", folder.Join("loop").c_str());
  struct Case {
    std::string target;
    std::string working;
    int code;
    const char* text;
  } cases[] = {
      {folder.Join("missing"), "", 2, "No such file or directory"},
      {folder.Join("app"), folder.Join("no-such-folder"), 2,
       "No such file or directory"},
      // No xdg-open anywhere on PATH.
      {folder.Join("doc.txt"), "", 2, "No such file or directory"},
      // Codes above 32 would read as success, so they come back as 0.
      {folder.Join("loop"), "", 0, "Too many levels of symbolic links"},
  };
  PathOverride path(folder.Join("empty-bin"));
  for (const Case& c : cases) {
    int result = platform::ShellOpen(c.target, c.working);
    // What SystemErrorText does: code 0 stands for the last error.
    std::string text = platform::SystemMessage(
        result != 0 ? result : platform::LastErrorCode());
    EXPECT_EQ(c.code, result) << c.target;
    EXPECT_NE(std::string::npos, text.find(c.text)) << text;
  }
}

}  // namespace
