#include "uninstaller/uninstaller.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/common/temp_folder.h"

namespace fs = boost::filesystem;

namespace {

// A home with one installed product laid out as the installer leaves it,
// plus things that belong to others and must survive.
class InstalledHome {
 public:
  InstalledHome() {
    const std::string data = home_.Join(".local/share");
    plan.dataRoot = data + "/Tarnwick";
    plan.topicDir = plan.dataRoot + "/P_Quillon_01";
    plan.coresDir = plan.topicDir + "/Cores";
    plan.coreDir = plan.coresDir + "/C_Quillon_01";
    plan.tempDir = plan.topicDir + "/Temp";
    plan.versionFilePath = plan.topicDir + "/version.txt";
    plan.uninstallerPath = plan.topicDir + "/Uninstaller.exe";
    plan.programsMenuDir = data + "/applications";
    plan.startMenuDir = plan.programsMenuDir + "/Lumenfield";
    plan.startMenuShortcutPath = plan.startMenuDir + "/Lumenfield.desktop";
    plan.uninstallerShortcutPath =
        plan.startMenuDir + "/Uninstall Lumenfield.desktop";
    plan.desktopDir = home_.Join("Desktop");
    plan.desktopShortcutPath = plan.desktopDir + "/Lumenfield.desktop";
    plan.appPath = plan.coreDir + "/lumenfield";
    plan.uninstallKeyPath =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
        "P_Quillon_01";

    for (const std::string& folder :
         {plan.coreDir + "/data/levels", plan.tempDir, plan.startMenuDir,
          plan.desktopDir})
      fs::create_directories(folder);
    Write(plan.appPath, "program");
    Write(plan.coreDir + "/data/levels/one.dat", "level");
    Write(plan.tempDir + "/package.zip", "zip");
    Write(plan.versionFilePath, "2");
    Write(plan.uninstallerPath, "uninstaller");
    Write(plan.startMenuShortcutPath, Entry(plan.appPath));
    Write(plan.desktopShortcutPath, Entry(plan.appPath));
    Write(plan.uninstallerShortcutPath, Entry(plan.uninstallerPath));

    // Others' things next to ours.
    Write(plan.dataRoot + "/InstallLog.txt", "log of every run");
    Write(plan.dataRoot + "/P_Other_02/version.txt", "5");
    Write(plan.programsMenuDir + "/editor.desktop", Entry("/usr/bin/ed"));
    Write(plan.desktopDir + "/notes.txt", "mine");
  }

  static std::string Entry(const std::string& target) {
    return "[Desktop Entry]\nType=Application\nName=Lumenfield\nExec=\"" +
           target + "\"\n";
  }

  static void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, text);
  }

  // Every path below the home with the content of its files; links as
  // "-> target". What a user would see changed or not.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> tree;
    for (fs::recursive_directory_iterator it(home_.path()), end; it != end;
         ++it) {
      const std::string path = it->path().string();
      if (fs::is_symlink(it->symlink_status()))
        tree[path] = "-> " + fs::read_symlink(it->path()).string();
      else
        tree[path] = fs::is_regular_file(it->status()) ? ReadFile(path) : "/";
    }
    return tree;
  }

  std::string Home() const { return home_.path(); }

  UninstallPlan plan;

 private:
  TempFolder home_;
};

// Records the keys it is asked to remove and answers as told.
struct FakeRegistry {
  std::set<std::string> keys;
  bool fail = false;
  std::vector<std::string> asked;

  RegistryKeyRemover Remover() {
    return [this](const std::string& key, bool* existed) {
      asked.push_back(key);
      *existed = keys.count(key) > 0;
      if (fail)
        return false;
      keys.erase(key);
      return true;
    };
  }
};

std::map<std::string, std::string> Without(
    std::map<std::string, std::string> tree,
    const std::vector<std::string>& prefixes) {
  for (auto it = tree.begin(); it != tree.end();) {
    bool drop = false;
    for (const std::string& prefix : prefixes)
      drop =
          drop || it->first == prefix || it->first.rfind(prefix + "/", 0) == 0;
    it = drop ? tree.erase(it) : std::next(it);
  }
  return tree;
}

TEST(UninstallerTest, RemovesExactlyTheProductAndASecondRunChangesNothing) {
  InstalledHome home;
  FakeRegistry registry;
  registry.keys = {home.plan.uninstallKeyPath, "SOFTWARE\\Other"};
  const auto before = home.Snapshot();

  UninstallOutcome first = Uninstaller(home.plan, registry.Remover()).Run();

  EXPECT_TRUE(first.Complete());
  EXPECT_TRUE(first.keptAlone.empty());
  const auto& plan = home.plan;
  EXPECT_EQ(home.Snapshot(), Without(before, {plan.topicDir, plan.startMenuDir,
                                              plan.desktopShortcutPath}));
  EXPECT_EQ(registry.keys, std::set<std::string>{"SOFTWARE\\Other"});
  // The shared log keeps the maker's folder; the emptied menu folder goes.
  EXPECT_TRUE(fs::exists(plan.dataRoot + "/InstallLog.txt"));
  EXPECT_FALSE(fs::exists(plan.startMenuDir));
  EXPECT_TRUE(fs::exists(plan.programsMenuDir + "/editor.desktop"));

  const auto after_first = home.Snapshot();
  UninstallOutcome second = Uninstaller(home.plan, registry.Remover()).Run();
  EXPECT_TRUE(second.Complete());
  EXPECT_TRUE(second.removed.empty());
  EXPECT_EQ(home.Snapshot(), after_first);
}

TEST(UninstallerTest, EmptyMakerFolderGoesButTheMenuItselfStays) {
  InstalledHome home;
  fs::remove(home.plan.dataRoot + "/InstallLog.txt");
  fs::remove_all(home.plan.dataRoot + "/P_Other_02");
  fs::remove(home.plan.programsMenuDir + "/editor.desktop");
  // A product without a menu folder of its own puts its entries straight
  // into the programs menu, which is never ours to remove.
  home.plan.startMenuDir = home.plan.programsMenuDir;
  for (std::string* entry :
       {&home.plan.startMenuShortcutPath, &home.plan.uninstallerShortcutPath}) {
    const std::string moved =
        home.plan.programsMenuDir + "/" + fs::path(*entry).filename().string();
    fs::rename(*entry, moved);
    *entry = moved;
  }
  fs::remove(home.plan.programsMenuDir + "/Lumenfield");

  FakeRegistry registry;
  UninstallOutcome outcome = Uninstaller(home.plan, registry.Remover()).Run();

  EXPECT_TRUE(outcome.Complete());
  EXPECT_FALSE(fs::exists(home.plan.dataRoot));
  EXPECT_TRUE(fs::is_directory(home.plan.programsMenuDir));
  EXPECT_TRUE(fs::is_empty(home.plan.programsMenuDir));
}

TEST(UninstallerTest, NeverFollowsLinksOutOfTheInstallation) {
  InstalledHome home;
  TempFolder outside;
  InstalledHome::Write(outside.Join("precious/keep.txt"), "keep");
  // A link inside the core folder is unlinked, its target stays.
  fs::create_directory_symlink(outside.Join("precious"),
                               home.plan.coreDir + "/linked");
  // A product folder replaced by a link is not entered at all.
  InstalledHome::Write(outside.Join("temp/other.txt"), "other");
  fs::remove_all(home.plan.tempDir);
  fs::create_directory_symlink(outside.Join("temp"), home.plan.tempDir);
  // Same for a menu folder that leads elsewhere.
  InstalledHome::Write(outside.Join("menu/Lumenfield.desktop"),
                       InstalledHome::Entry(home.plan.appPath));
  fs::remove_all(home.plan.startMenuDir);
  fs::create_directory_symlink(outside.Join("menu"), home.plan.startMenuDir);

  FakeRegistry registry;
  UninstallOutcome outcome = Uninstaller(home.plan, registry.Remover()).Run();

  EXPECT_EQ(ReadFile(outside.Join("precious/keep.txt")), "keep");
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.plan.coreDir)));
  EXPECT_EQ(ReadFile(outside.Join("temp/other.txt")), "other");
  EXPECT_EQ(ReadFile(outside.Join("menu/Lumenfield.desktop")),
            InstalledHome::Entry(home.plan.appPath));
  // The temporary folder link is ours to drop (it is the path itself, not a
  // way through); the menu entries behind a link are not.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.plan.tempDir)));
  EXPECT_TRUE(fs::is_symlink(home.plan.startMenuDir));
  EXPECT_EQ(outcome.keptAlone.size(), 1u);
}

TEST(UninstallerTest, KeepsDesktopEntriesThatStartSomethingElse) {
  InstalledHome home;
  const std::string foreign = InstalledHome::Entry("/opt/lumenfield-pro/run");
  WriteFile(home.plan.desktopShortcutPath, foreign);
  fs::remove(home.plan.startMenuShortcutPath);
  fs::create_symlink(home.plan.uninstallerShortcutPath,
                     home.plan.startMenuShortcutPath);

  FakeRegistry registry;
  UninstallOutcome outcome = Uninstaller(home.plan, registry.Remover()).Run();

  EXPECT_TRUE(outcome.Complete());
  EXPECT_EQ(ReadFile(home.plan.desktopShortcutPath), foreign);
  // A link is not what the installer writes; it stays, and so does the
  // menu folder that still holds it.
  EXPECT_TRUE(fs::is_symlink(home.plan.startMenuShortcutPath));
  EXPECT_FALSE(fs::exists(home.plan.uninstallerShortcutPath));
  EXPECT_EQ(outcome.keptAlone.size(), 2u);
}

TEST(UninstallerTest, FailedRegistryRemovalKeepsTheUninstallerForAnotherTry) {
  InstalledHome home;
  FakeRegistry registry;
  registry.keys = {home.plan.uninstallKeyPath};
  registry.fail = true;

  UninstallOutcome outcome = Uninstaller(home.plan, registry.Remover()).Run();

  EXPECT_FALSE(outcome.Complete());
  ASSERT_EQ(outcome.failed.size(), 1u);
  EXPECT_NE(outcome.failed[0].find(home.plan.uninstallKeyPath),
            std::string::npos);
  EXPECT_TRUE(fs::exists(home.plan.uninstallerPath));
  EXPECT_TRUE(fs::exists(home.plan.topicDir));
  EXPECT_FALSE(fs::exists(home.plan.coreDir));

  registry.fail = false;
  EXPECT_TRUE(Uninstaller(home.plan, registry.Remover()).Run().Complete());
  EXPECT_FALSE(fs::exists(home.plan.topicDir));
  EXPECT_TRUE(registry.keys.empty());
}

TEST(UninstallerTest, PathsOutsideTheirBaseAreNotTouched) {
  InstalledHome home;
  TempFolder outside;
  InstalledHome::Write(outside.Join("version.txt"), "7");
  // A plan gone wrong (a name with "..") must not reach out.
  home.plan.versionFilePath = home.plan.topicDir + "/../../../../version.txt";
  fs::copy_file(outside.Join("version.txt"),
                fs::path(home.plan.versionFilePath).lexically_normal());

  FakeRegistry registry;
  UninstallOutcome outcome = Uninstaller(home.plan, registry.Remover()).Run();

  EXPECT_TRUE(
      fs::exists(fs::path(home.plan.versionFilePath).lexically_normal()));
  ASSERT_EQ(outcome.keptAlone.size(), 1u);
  EXPECT_NE(outcome.keptAlone[0].find("outside"), std::string::npos);
}

}  // namespace
