// The marks an installation leaves: version file, shortcuts, uninstall
// entry.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/installer_config.h"
#include "engine/registered_strings.h"
#include "engine/shell_link_file.h"
#include "engine/uninstall_entry.h"
#include "engine/version_file.h"
#include "support/basic_logger.h"
#include "support/file_paths.h"
#include "tests/common/temp_folder.h"
#include "tests/engine/log_capture.h"

namespace {

TEST(VersionFileTest, HoldsExactlyTheDigits) {
  TempFolder topic;
  LogCapture log;
  WriteFile(topic.Join("version.txt"), "123456\n");
  ASSERT_TRUE(SaveVersionFile(topic.path(), 17));
  EXPECT_EQ("17", ReadFile(topic.Join("version.txt")));
  EXPECT_EQ(0, BasicLogger::ErrorCount());
  std::string text = log.Text();
  EXPECT_NE(std::string::npos,
            text.find("Installer:SaveVersion(): Opening " +
                      topic.Join("version.txt") + " to save version 17..."));
  EXPECT_NE(std::string::npos,
            text.find("Installer:SaveVersion(): Version 17 saved to file " +
                      topic.Join("version.txt")));
}

TEST(VersionFileTest, FailuresAreReportedAndLeaveTheFileAlone) {
  TempFolder topic;
  WriteFile(topic.Join("version.txt"), "9");
  struct Case {
    std::string folder;
    int32_t version;
    std::string error;
  } cases[] = {
      {topic.path(), 0,
       "Installer::SaveVersion(): Invalid non-positive latest version: 0"},
      {topic.path(), -3,
       "Installer::SaveVersion(): Invalid non-positive latest version: -3"},
      {topic.Join("missing"), 5,
       "Installer::SaveVersion(): Could not open version file for saving"},
      {topic.path() + "/" + std::string(kMaxPath, 'x'), 5,
       "Installer::SaveVersion(): Version file path is too long"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(SaveVersionFile(c.folder, c.version)) << c.error;
    EXPECT_EQ(1, BasicLogger::ErrorCount()) << c.error;
    EXPECT_NE(std::string::npos, log.Text().find("ERROR: " + c.error))
        << c.error;
    EXPECT_EQ("9", ReadFile(topic.Join("version.txt")));
  }
}

// What an update compares the offered version with: anything but a
// recorded positive number reads as no version at all.
TEST(VersionFileTest, ReadsOnlyARecordedNumber) {
  TempFolder topic;
  EXPECT_EQ(0, ReadVersionFile(topic.path()));
  ASSERT_TRUE(SaveVersionFile(topic.path(), 2147483647));
  EXPECT_EQ(2147483647, ReadVersionFile(topic.path()));
  const std::pair<std::string, int32_t> cases[] = {
      {"17", 17},  {"0017", 17},       {"", 0},
      {"17\n", 0}, {"-3", 0},          {"2147483648", 0},
      {"1.5", 0},  {"99999999999", 0}, {std::string(4096, '1'), 0},
  };
  for (const auto& [text, version] : cases) {
    WriteFile(topic.Join("version.txt"), text);
    EXPECT_EQ(version, ReadVersionFile(topic.path())) << text;
  }
}

TEST(ShellLinkFileTest, SavedSkippedAndRefusedAreToldApart) {
  TempFolder menu;
  {
    LogCapture log;
    EXPECT_EQ(ShellLinkResult::kSaved,
              CreateShellLinkFile("/opt/app/main", menu.Join("Lumen.lnk"),
                                  "Maker-Topic"));
    const std::string entry = ReadFile(menu.Join("Lumen.desktop"));
    EXPECT_NE(std::string::npos, entry.find("Exec=\"/opt/app/main\"\n"));
    EXPECT_NE(std::string::npos, entry.find("Icon=Maker-Topic\n"));
    // A missing folder is a skip, logged but not an error.
    EXPECT_EQ(ShellLinkResult::kFolderMissing,
              CreateShellLinkFile("/opt/app/main", menu.Join("no/L.lnk")));
    EXPECT_EQ(0, BasicLogger::ErrorCount());
    EXPECT_NE(std::string::npos,
              log.Text().find("Skipped " + menu.Join("no/L.desktop")));
  }
  // A value the desktop cannot read is an error, and nothing is written.
  const std::string bad[] = {"/opt/a\nb", "/opt/\xE9", "/opt/\x1b"};
  for (const std::string& target : bad) {
    LogCapture log;
    EXPECT_EQ(ShellLinkResult::kFailed,
              CreateShellLinkFile(target, menu.Join("Bad.lnk")));
    EXPECT_EQ(1, BasicLogger::ErrorCount());
    EXPECT_NE(std::string::npos, log.Text().find("control characters"));
  }
  EXPECT_FALSE(boost::filesystem::exists(menu.Join("Bad.desktop")));
  // A folder that exists but cannot be written is a failure, not a skip.
  WriteFile(menu.Join("file"), "");
  LogCapture log;
  EXPECT_EQ(ShellLinkResult::kFailed,
            CreateShellLinkFile("/opt/a", menu.Join("file/L.lnk")));
  EXPECT_EQ(1, BasicLogger::ErrorCount());
}

UninstallEntry ShippedEntry(const std::string& key) {
  UninstallEntry entry;
  entry.keyPath = key;
  entry.uninstallName = "Lumenfield";
  entry.uninstallerPath = "/d/T/P_Quillon_01/Uninstaller.exe";
  entry.appPath = "/d/T/P_Quillon_01/Cores/C_Quillon_01/Main.exe";
  entry.coreDir = "/d/T/P_Quillon_01/Cores/C_Quillon_01";
  entry.publisher = "Tarnwick Inc.";
  entry.productName = "P_Quillon_01";
  entry.aboutUrl = "";
  entry.supportUrl = "https://support.example/";
  entry.contact = "help@example.com";
  entry.versionMajor = "1";
  entry.versionMinor = "0";
  entry.versionBuild = "0";
  entry.estimatedSizeKB = 358400;
  return entry;
}

const char kKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P_Quillon_01";

std::string ValuesOf(const TempFolder& root) {
  return ReadFile(root.Join(
      "SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/P_Quillon_01/"
      "values.reg"));
}

TEST(UninstallEntryTest, SeventeenValuesInOrderWithTheirTypes) {
  TempFolder root;
  auto registry = platform::CreateFileRegistry(root.path());
  LogCapture log;
  std::string before = InstallDateText();
  ASSERT_TRUE(RegisterUninstallEntry(ShippedEntry(kKey), *registry));
  std::string after = InstallDateText();
  std::string values = ValuesOf(root);
  std::string date = values.find(before) != std::string::npos ? before : after;
  EXPECT_EQ(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
      "Uninstall\\P_Quillon_01]\n"
      "\"DisplayName\"=\"Lumenfield\"\n"
      "\"UninstallString\"=\"/d/T/P_Quillon_01/Uninstaller.exe\"\n"
      "\"DisplayIcon\"=\"/d/T/P_Quillon_01/Cores/C_Quillon_01/Main.exe\"\n"
      "\"InstallLocation\"=\"/d/T/P_Quillon_01/Cores/C_Quillon_01\"\n"
      "\"NoModify\"=dword:00000001\n"
      "\"NoRepair\"=dword:00000001\n"
      "\"Publisher\"=\"Tarnwick Inc.\"\n"
      "\"ProductName\"=\"P_Quillon_01\"\n"
      "\"URLInfoAbout\"=\"\"\n"
      "\"HelpLink\"=\"https://support.example/\"\n"
      "\"Contact\"=\"help@example.com\"\n"
      "\"ProductVersion\"=\"1.0.0\"\n"
      "\"VersionMajor\"=dword:00000001\n"
      "\"VersionMinor\"=dword:00000000\n"
      "\"InstallDate\"=\"" +
          date +
          "\"\n"
          "\"EstimatedSize\"=dword:00057800\n"
          "\"Size\"=dword:00057800\n\n",
      values);
  EXPECT_EQ(8u, date.size());
  std::string text = log.Text();
  EXPECT_NE(
      std::string::npos,
      text.find(std::string("Creating registry key \"") + kKey + "\"..."));
  EXPECT_NE(std::string::npos,
            text.find("Registry keys and values added successfully"));
}

TEST(UninstallEntryTest, VersionTextThatIsNoNumberGivesZero) {
  TempFolder root;
  auto registry = platform::CreateFileRegistry(root.path());
  UninstallEntry entry = ShippedEntry(kKey);
  entry.versionMajor = "beta";
  entry.versionMinor = "7x";
  ASSERT_TRUE(RegisterUninstallEntry(entry, *registry));
  std::string values = ValuesOf(root);
  EXPECT_NE(std::string::npos,
            values.find("\"ProductVersion\"=\"beta.7x.0\"\n"
                        "\"VersionMajor\"=dword:00000000\n"
                        "\"VersionMinor\"=dword:00000007\n"));
}

TEST(UninstallEntryTest, KeyThatCannotBeCreatedIsReported) {
  TempFolder root;
  WriteFile(root.Join("SOFTWARE"), "in the way");
  auto registry = platform::CreateFileRegistry(root.path());
  LogCapture log;
  EXPECT_FALSE(RegisterUninstallEntry(ShippedEntry(kKey), *registry));
  EXPECT_EQ(1, BasicLogger::ErrorCount());
  EXPECT_NE(std::string::npos,
            log.Text().find(std::string("ERROR: Could not create or open "
                                        "registry key \"") +
                            kKey + "\""));
}

// Records the calls and fails the writes of one value name.
class FlakyRegistry : public platform::Registry {
 public:
  bool CreateUserKey(const std::string& path,
                     platform::RegistryKey* key) override {
    key->name = path;
    key->folder = "/unused";
    return true;
  }
  bool SetStringValue(const platform::RegistryKey&,
                      const std::string& name,
                      const std::string&) override {
    names.push_back(name);
    return name != "Publisher";
  }
  bool SetDwordValue(const platform::RegistryKey&,
                     const std::string& name,
                     uint32_t) override {
    names.push_back(name);
    return name != "NoModify";
  }
  void CloseKey(platform::RegistryKey* key) override {
    closed = key->IsOpen();
    key->folder.clear();
  }
  std::vector<std::string> names;
  bool closed = false;
};

TEST(UninstallEntryTest, FailedValueDoesNotStopTheOthersButFailsTheEntry) {
  FlakyRegistry registry;
  LogCapture log;
  EXPECT_FALSE(RegisterUninstallEntry(ShippedEntry(kKey), registry));
  EXPECT_EQ(17u, registry.names.size());
  EXPECT_EQ("Size", registry.names.back());
  EXPECT_TRUE(registry.closed);
  EXPECT_EQ(2, BasicLogger::ErrorCount());
  const std::string text = log.Text();
  EXPECT_NE(std::string::npos,
            text.find("Could not write value \"Publisher\""));
  EXPECT_NE(std::string::npos, text.find("Could not write value \"NoModify\""));
  EXPECT_EQ(std::string::npos, text.find("added successfully"));
}

// Texts from the product's resources and from the paths go into the
// values file as they are; one that is not plain text must not get there.
TEST(UninstallEntryTest, ValuesThatAreNotPlainTextAreRefusedByName) {
  struct Case {
    const char* value;
    std::string UninstallEntry::*field;
  } cases[] = {
      {"DisplayName", &UninstallEntry::uninstallName},
      {"UninstallString", &UninstallEntry::uninstallerPath},
      {"InstallLocation", &UninstallEntry::coreDir},
      {"Publisher", &UninstallEntry::publisher},
      {"Contact", &UninstallEntry::contact},
      {"ProductVersion", &UninstallEntry::versionBuild},
  };
  const std::string bad[] = {"Lumen\nfield", "Lumen\xE9", "\x7f"};
  for (const Case& c : cases) {
    for (const std::string& text : bad) {
      TempFolder root;
      auto registry = platform::CreateFileRegistry(root.path());
      UninstallEntry entry = ShippedEntry(kKey);
      entry.*c.field = text;
      LogCapture log;
      EXPECT_FALSE(RegisterUninstallEntry(entry, *registry)) << c.value;
      EXPECT_NE(std::string::npos,
                log.Text().find(std::string("Could not write value \"") +
                                c.value + "\": not UTF-8 text"))
          << c.value;
      const std::string values = ValuesOf(root);
      EXPECT_EQ(std::string::npos,
                values.find(std::string("\"") + c.value + "\"="))
          << values;
      EXPECT_NE(std::string::npos, values.find("\"Size\"=")) << c.value;
    }
  }
  // A product (topic) name goes into the key path too.
  TempFolder root;
  auto registry = platform::CreateFileRegistry(root.path());
  LogCapture log;
  EXPECT_FALSE(RegisterUninstallEntry(
      ShippedEntry(std::string(kKey) + "\n\"Injected\"=\"x\""), *registry));
  EXPECT_TRUE(boost::filesystem::is_empty(root.path()));
}

// The build tool checks these ids; they must stay the ids of their keys.
TEST(RegisteredStringsTest, IdsAreTheIdsOfTheirConfigurationKeys) {
  InstallerConfig config(nullptr);
  for (const RegisteredString& string : kRegisteredStrings) {
    EXPECT_EQ(static_cast<int32_t>(string.id), config.GetResourceId(string.key))
        << string.key;
    EXPECT_EQ(&string, FindRegisteredString(string.id));
  }
  EXPECT_EQ(nullptr, FindRegisteredString(static_cast<uint32_t>(
                         config.GetResourceId("TitleText"))));
  EXPECT_EQ(nullptr, FindRegisteredString(static_cast<uint32_t>(
                         config.GetResourceId("SupportLine"))));
}

}  // namespace
