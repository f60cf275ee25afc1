/*
 * Tests the pieces that turn a Windows-style shell link into a freedesktop desktop entry:
 * ShellLinkFilePath picks the .desktop file for a link name, DesktopEntryText and DesktopEntryExec
 * build the entry text with its escaped Exec value, SaveShellLink writes that text to disk, and
 * DesktopEntryStarts recognises a written entry by its Exec value. Each test goes through these
 * public functions only. Between them they cover naming, escaping, checking by the system's
 * validator, replacing an old entry, failing cleanly, and refusing text that is not plain.
 */
#include "platform/shell_link.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "tests/common/temp_folder.h"

namespace {

TEST(ShellLinkTest, LinkNamesBecomeDesktopEntryFiles) {
  struct Case {
    const char* link;
    const char* file;
  } cases[] = {
      {"/m/Lumenfield.lnk", "/m/Lumenfield.desktop"},
      {"/m/Lumenfield.desktop", "/m/Lumenfield.desktop"},
      {"/m/Uninstall Lumenfield.lnk", "/m/Uninstall Lumenfield.desktop"},
      {"/m/Lumenfield", "/m/Lumenfield.desktop"},
      {"/m/a.lnk.txt", "/m/a.lnk.txt.desktop"},
  };
  // Only a trailing ".lnk" is swapped, so "a.lnk.txt" just gains ".desktop", and a name already
  // ending in ".desktop" is kept as it is.
  for (const Case& c : cases)
    EXPECT_EQ(c.file, platform::ShellLinkFilePath(c.link)) << c.link;
}

TEST(ShellLinkTest, ExecQuotesTheTargetAsDesktopEntriesRequire) {
  EXPECT_EQ(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Lumenfield\n"
      "Exec=\"/opt/my app/main\"\n"
      "Terminal=false\n",
      platform::DesktopEntryText("/opt/my app/main", "Lumenfield"));
  EXPECT_EQ(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Lumenfield\n"
      "Exec=\"/opt/app\"\n"
      "Icon=Tarnwick-P_Quillon_01\n"
      "Terminal=false\n",
      platform::DesktopEntryText("/opt/app", "Lumenfield",
                                 "Tarnwick-P_Quillon_01"));
  // Inside quotes '"', '`', '$' and '\' take a backslash, then the value's
  // own escaping doubles every backslash; '%' is doubled.
  std::string text = platform::DesktopEntryText("/o/\"q`$x\\y 100%", "n");
  // Traced through both escapings, the file holds a quote as two backslashes and a quote, and a
  // backslash as four backslashes. The substring runs from "Exec=" up to "Terminal", so it
  // includes the line's newline.
  EXPECT_EQ("Exec=\"/o/\\\\\"q\\\\`\\\\$x\\\\\\\\y 100%%\"\n",
            text.substr(text.find("Exec="),
                        text.find("Terminal") - text.find("Exec=")));
}

// The desktop's own checker must accept every entry we write, whatever the
// target's name holds.
TEST(ShellLinkTest, SavedEntriesPassDesktopFileValidate) {
  TempFolder folder;
  const char* targets[] = {"/opt/Lumen/main", "/opt/with space/a b",
                           "/o/\"q`$x\\y 100%;<>&|*?#()~'"};
  // The link names come from a counter, so no name holds a single quote that would break the
  // quoting of the shell command below.
  int n = 0;
  for (const char* target : targets) {
    std::string link = folder.Join("Link " + std::to_string(n++) + ".lnk");
    ASSERT_TRUE(platform::SaveShellLink(target, link, "Tarnwick-P_Quillon_01"));
    std::string file = platform::ShellLinkFilePath(link);
    EXPECT_TRUE(platform::DesktopEntryStarts(ReadFile(file), target));
    struct stat info;
    ASSERT_EQ(0, stat(file.c_str(), &info));
    // Masking with 07777 drops the file-type bits, so only the permission bits are compared.
    EXPECT_EQ(0755u, info.st_mode & 07777);
    // The validator's output goes to a file so that a failure shows its messages. The check below
    // also rejects warnings printed with a zero exit status.
    std::string command =
        "desktop-file-validate '" + file + "' > '" + file + ".out' 2>&1";
    EXPECT_EQ(0, std::system(command.c_str())) << target << "\n"
                                               << ReadFile(file + ".out");
    EXPECT_EQ("", ReadFile(file + ".out")) << target;
  }
}

TEST(ShellLinkTest, ExistingEntryIsReplacedAndMissingFolderFails) {
  TempFolder folder;
  std::string link = folder.Join("App.lnk");
  WriteFile(folder.Join("App.desktop"), "old");
  ASSERT_TRUE(platform::SaveShellLink("/new/target", link));
  EXPECT_NE(std::string::npos,
            ReadFile(folder.Join("App.desktop")).find("Exec=\"/new/target\""));
  // Saving into a folder that does not exist fails, and the check after it shows the folder is not
  // created either.
  EXPECT_FALSE(platform::SaveShellLink("/t", folder.Join("no/App.lnk")));
  EXPECT_FALSE(boost::filesystem::exists(folder.Join("no")));
  // Nothing but the entry is left in the folder (no temporary files).
  int count = 0;
  for (auto it = boost::filesystem::directory_iterator(folder.path());
       it != boost::filesystem::directory_iterator(); ++it)
    ++count;
  // The single entry left is App.desktop, rewritten in place. The failed save left nothing behind.
  EXPECT_EQ(1, count);
}

// The uninstaller recognises its entries by their Exec line, escaped as
// the installer wrote it: '%', quotes and backslashes in the path too.
TEST(ShellLinkTest, EntriesAreRecognisedByTheirExactExecValue) {
  const std::string target = "/h/100% \"q\" $x\\y/main";
  const std::string written = platform::DesktopEntryText(target, "L");
  struct Case {
    std::string text;
    bool starts;
  } cases[] = {
      {written, true},
      {"# comment\n[Desktop Entry]\nName=L\nExec = " +
           platform::DesktopEntryExec(target) + "\n",
       true},
      // Unescaped, as an earlier uninstaller compared: not what was written.
      {"[Desktop Entry]\nExec=\"" + target + "\"\n", false},
      {"[Desktop Entry]\nExec=" + platform::DesktopEntryExec(target) +
           " --extra\n",
       false},
      {"[Desktop Action x]\nExec=" + platform::DesktopEntryExec(target) + "\n",
       false},
      {platform::DesktopEntryText("/h/other", "L"), false},
      {"", false},
  };
  // A match needs the [Desktop Entry] group and the exact escaped value. Comments and spaces
  // around '=' are allowed, but trailing arguments are not.
  for (const Case& c : cases)
    EXPECT_EQ(c.starts, platform::DesktopEntryStarts(c.text, target)) << c.text;
  // A line break in a path of an older entry was escaped; it still matches.
  EXPECT_TRUE(platform::DesktopEntryStarts(
      "[Desktop Entry]\nExec=\"/h/a\\nb\"\n", "/h/a\nb"));
}

TEST(ShellLinkTest, TextsThatAreNotPlainAreRefusedAndNothingIsWritten) {
  TempFolder folder;
  // The texts hold control characters or bytes that are not valid UTF-8.
  const std::string bad[] = {"a\nb",    "tab\t",     std::string("n\0l", 3),
                             "\x1b[0m", "\xE9t\xE9", "\xC2\x85"};
  for (const std::string& text : bad) {
    errno = 0;
    EXPECT_FALSE(platform::SaveShellLink("/opt/" + text, folder.Join("A.lnk")));
    // Only a refused target is checked for EINVAL.
    EXPECT_EQ(EINVAL, errno);
    EXPECT_FALSE(platform::SaveShellLink("/opt/a", folder.Join(text + ".lnk")));
    EXPECT_FALSE(
        platform::SaveShellLink("/opt/a", folder.Join("B.lnk"), "icon" + text));
  }
  // The folder being empty shows that none of the refused calls wrote a file.
  EXPECT_TRUE(boost::filesystem::is_empty(folder.path()));
  errno = 0;
  EXPECT_FALSE(platform::SaveShellLink("/opt/a", folder.Join("no/A.lnk")));
  // A missing folder gives ENOENT, which tells it apart from the EINVAL of refused text.
  EXPECT_EQ(ENOENT, errno);
}

}  // namespace
