#include "platform/shell_link.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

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
  for (const Case& c : cases)
    EXPECT_EQ(c.file, platform::ShellLinkFilePath(c.link)) << c.link;
}

TEST(ShellLinkTest, ExecQuotesTheTargetAsDesktopEntriesRequire) {
  EXPECT_EQ(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Lumenfield\n"
      "Exec=\"/opt/my app/main\"\n",
      platform::DesktopEntryText("/opt/my app/main", "Lumenfield"));
  // Inside quotes '"', '`', '$' and '\' take a backslash, then the value's
  // own escaping doubles every backslash; '%' is doubled.
  std::string text = platform::DesktopEntryText("/o/\"q`$x\\y 100%", "n");
  EXPECT_EQ("Exec=\"/o/\\\\\"q\\\\`\\\\$x\\\\\\\\y 100%%\"\n",
            text.substr(text.find("Exec=")));
}

// The desktop's own checker must accept every entry we write, whatever the
// target's name holds.
TEST(ShellLinkTest, SavedEntriesPassDesktopFileValidate) {
  TempFolder folder;
  const char* targets[] = {"/opt/Lumen/main", "/opt/with space/a b",
                           "/o/\"q`$x\\y 100%;<>&|*?#()~'"};
  int n = 0;
  for (const char* target : targets) {
    std::string link = folder.Join("Link " + std::to_string(n++) + ".lnk");
    ASSERT_TRUE(platform::SaveShellLink(target, link));
    std::string file = platform::ShellLinkFilePath(link);
    struct stat info;
    ASSERT_EQ(0, stat(file.c_str(), &info));
    EXPECT_EQ(0755u, info.st_mode & 07777);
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
  EXPECT_FALSE(platform::SaveShellLink("/t", folder.Join("no/App.lnk")));
  EXPECT_FALSE(boost::filesystem::exists(folder.Join("no")));
  // Nothing but the entry is left in the folder (no temporary files).
  int count = 0;
  for (auto it = boost::filesystem::directory_iterator(folder.path());
       it != boost::filesystem::directory_iterator(); ++it)
    ++count;
  EXPECT_EQ(1, count);
}

}  // namespace
