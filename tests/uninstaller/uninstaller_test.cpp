#include "uninstaller/uninstaller.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/install_manifest.h"
#include "engine/package_stage.h"
#include "engine/run_lock_file.h"
#include "platform/run_lock.h"
#include "platform/shell_link.h"
#include "tests/common/temp_folder.h"
#include "uninstaller/uninstall_summary.h"

namespace fs = boost::filesystem;

namespace {

// A home with one installed product laid out as the installer leaves it,
// plus things that belong to others and must survive.
class InstalledHome {
 public:
  // `data_name` is the data folder's name below the home: an install path
  // can hold any character a folder name can.
  explicit InstalledHome(const std::string& data_name = ".local/share") {
    const std::string data = home_.Join(data_name);
    plan.dataRoot = data + "/Tarnwick";
    plan.topicDir = plan.dataRoot + "/P_Quillon_01";
    plan.coresDir = plan.topicDir + "/Cores";
    plan.coreDir = plan.coresDir + "/C_Quillon_01";
    plan.tempDir = plan.topicDir + "/Temp";
    plan.versionFilePath = plan.topicDir + "/version.txt";
    plan.manifestPath = plan.topicDir + "/manifest.txt";
    plan.iconsDir = data + "/icons";
    plan.uninstallerPath = plan.topicDir + "/Uninstaller.exe";
    plan.runLockPath = RunLockPath(plan.topicDir);
    plan.logFilePath = plan.dataRoot + "/InstallLog.txt";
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

  // As the installer writes it.
  static std::string Entry(const std::string& target) {
    return platform::DesktopEntryText(target, "Lumenfield", "Tarnwick-P");
  }

  // The manifest the installer would have written for this home: the
  // package's items, the three entries and two icon files.
  void WriteManifest() {
    InstallManifest manifest;
    manifest = InstallManifest::Updated(
        manifest, {"lumenfield", "data/levels/one.dat"}, plan.coreDir);
    manifest.desktopEntries = {plan.startMenuShortcutPath,
                               plan.desktopShortcutPath,
                               plan.uninstallerShortcutPath};
    for (const char* size : {"16x16", "48x48"}) {
      const std::string icon =
          plan.iconsDir + "/hicolor/" + size + "/apps/Tarnwick-P.png";
      Write(icon, "png");
      manifest.icons.insert(icon);
    }
    ASSERT_TRUE(manifest.Save(plan.manifestPath));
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

// With no other product of the maker left, the install log was this
// product's: it goes, and the maker's folder with it.
TEST(UninstallerTest, EmptyMakerFolderGoesButTheMenuItselfStays) {
  InstalledHome home;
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
  EXPECT_NE(outcome.keptAlone[0].reason.find("outside"), std::string::npos);
}

// One home per row, each checked for what was removed, what was kept, the
// summary a person reads and whether the run counts as complete (exit 0),
// then run a second time.
struct HomeCase {
  const char* name;
  // The data folder's name below the home.
  std::string data_name = ".local/share";
  bool manifest = true;
  // Changes the installed home before the run; `outside` is another folder.
  std::function<void(InstalledHome&, const std::string& outside)> arrange;
  bool complete = true;
  // Paths (relative to the core folder) that must stay, with their text.
  std::map<std::string, std::string> kept_in_core;
  // Texts the summary must hold.
  std::vector<std::string> summary;
  // Whether the registration (registry key, uninstaller) goes.
  bool registration_goes = true;
  // A folder (relative to the core folder) that stays with this mode.
  std::pair<std::string, fs::perms> mode_kept;
};

std::vector<HomeCase> HomeCases() {
  std::vector<HomeCase> cases;
  {
    HomeCase c;
    c.name = "plain installation";
    c.summary = {"Lumenfield is removed.\n"};
    cases.push_back(c);
  }
  {
    HomeCase c;
    c.name = "user files in the core folder and its subfolders";
    c.arrange = [](InstalledHome& home, const std::string&) {
      InstalledHome::Write(home.plan.coreDir + "/my-notes.txt", "notes");
      InstalledHome::Write(home.plan.coreDir + "/saves/game1.sav", "save");
      InstalledHome::Write(home.plan.coreDir + "/data/levels/mine.dat", "mine");
    };
    c.kept_in_core = {{"my-notes.txt", "notes"},
                      {"saves/game1.sav", "save"},
                      {"data/levels/mine.dat", "mine"}};
    c.summary = {"Lumenfield is removed.\n",  "3 files you saved in ",
                 "C_Quillon_01 were kept.\n", "  my-notes.txt\n",
                 "  saves/game1.sav\n",       "  data/levels/mine.dat\n"};
    cases.push_back(c);
  }
  {
    HomeCase c;
    c.name = "install path with '%', a newline and quotes";
    c.data_name = "100% \"mine\" 'd'\nline $x `y` \\z";
    c.summary = {"Lumenfield is removed.\n"};
    cases.push_back(c);
  }
  {
    HomeCase c;
    c.name = "Cores folder is a symbolic link";
    c.arrange = [](InstalledHome& home, const std::string& outside) {
      fs::rename(home.plan.coresDir, outside + "/Cores");
      fs::create_directory_symlink(outside + "/Cores", home.plan.coresDir);
    };
    c.complete = false;
    c.registration_goes = false;
    c.kept_in_core = {{"lumenfield", "program"},
                      {"data/levels/one.dat", "level"}};
    c.summary = {"Lumenfield is not fully removed. Still there:\n",
                 "reached through the link "};
    cases.push_back(c);
  }
  {
    HomeCase c;
    c.name = "core folder itself is a symbolic link";
    c.arrange = [](InstalledHome& home, const std::string& outside) {
      fs::rename(home.plan.coreDir, outside + "/core");
      fs::create_directory_symlink(outside + "/core", home.plan.coreDir);
    };
    c.complete = false;
    c.registration_goes = false;
    c.kept_in_core = {{"lumenfield", "program"},
                      {"data/levels/one.dat", "level"}};
    c.summary = {"Lumenfield is not fully removed. Still there:\n",
                 "kept, since it is a link (to "};
    cases.push_back(c);
  }
  {
    HomeCase c;
    c.name = "installed before manifests: the whole core folder goes";
    c.manifest = false;
    c.arrange = [](InstalledHome& home, const std::string&) {
      InstalledHome::Write(home.plan.coreDir + "/my-notes.txt", "notes");
    };
    c.summary = {"Lumenfield is removed.\n"};
    cases.push_back(c);
  }
  {
    HomeCase c;
    c.name = "damaged manifest keeps the program";
    c.arrange = [](InstalledHome& home, const std::string&) {
      WriteFile(home.plan.manifestPath, "installer manifest 1\nfile ../x\n");
    };
    c.complete = false;
    c.registration_goes = false;
    c.kept_in_core = {{"lumenfield", "program"},
                      {"data/levels/one.dat", "level"}};
    c.summary = {"is not fully removed", "the record of its files is damaged"};
    cases.push_back(c);
  }
  {
    // Also the folder the installer would unpack the next version into.
    HomeCase c;
    c.name = "read-only folders of the installation";
    c.arrange = [](InstalledHome& home, const std::string&) {
      InstalledHome::Write(home.plan.coreDir + ".staging/data/item", "new");
      for (const std::string& folder :
           {home.plan.coreDir + "/data/levels", home.plan.coreDir + "/data",
            home.plan.coreDir + ".staging/data", home.plan.tempDir})
        fs::permissions(folder, fs::perms(0555));
    };
    c.summary = {"Lumenfield is removed.\n"};
    cases.push_back(c);
  }
  {
    HomeCase c;
    c.name = "a read-only folder that holds the user's file";
    c.arrange = [](InstalledHome& home, const std::string&) {
      InstalledHome::Write(home.plan.coreDir + "/data/levels/mine.dat", "m");
      fs::permissions(home.plan.coreDir + "/data/levels", fs::perms(0555));
    };
    c.kept_in_core = {{"data/levels/mine.dat", "m"}};
    c.summary = {"Lumenfield is removed.\n", "1 file you saved in ",
                 "  data/levels/mine.dat\n"};
    c.mode_kept = {"data/levels", fs::perms(0555)};
    cases.push_back(c);
  }
  return cases;
}

TEST(UninstallerTest, TableOfHomes) {
  for (const HomeCase& c : HomeCases()) {
    SCOPED_TRACE(c.name);
    InstalledHome home(c.data_name);
    TempFolder outside;
    if (c.manifest)
      home.WriteManifest();
    if (c.arrange)
      c.arrange(home, outside.path());
    FakeRegistry registry;
    registry.keys = {home.plan.uninstallKeyPath};
    const UninstallPlan& plan = home.plan;
    std::vector<std::string> steps;

    const UninstallOutcome outcome =
        Uninstaller(plan, registry.Remover()).Run([&](const std::string& step) {
          steps.push_back(step);
        });
    const std::string summary =
        UninstallSummary(outcome, "Lumenfield", SummaryOptions());

    EXPECT_EQ(c.complete, outcome.Complete()) << summary;
    for (const std::string& text : c.summary)
      EXPECT_NE(std::string::npos, summary.find(text)) << text << "\n"
                                                       << summary;
    // What stays in the core folder is exactly what should.
    std::map<std::string, std::string> in_core;
    boost::system::error_code error;
    const std::string core = fs::canonical(plan.coreDir, error).string();
    for (fs::recursive_directory_iterator it(core, error), end;
         !error && it != end; it.increment(error)) {
      if (fs::is_regular_file(it->symlink_status()))
        in_core[it->path().lexically_relative(core).generic_string()] =
            ReadFile(it->path().string());
    }
    EXPECT_EQ(c.kept_in_core, in_core);
    EXPECT_EQ(c.registration_goes, registry.keys.empty());
    EXPECT_EQ(c.registration_goes, !fs::exists(plan.uninstallerPath));
    // With the user's files kept, an empty manifest stays to say so.
    if (c.registration_goes && c.manifest && !c.kept_in_core.empty())
      EXPECT_EQ("installer manifest 1\n", ReadFile(plan.manifestPath));
    else
      EXPECT_EQ(c.registration_goes,
                !fs::exists(plan.manifestPath) || !c.manifest);
    if (c.registration_goes) {
      // Entries and icons went with their emptied folders; the shared
      // ones stay.
      EXPECT_FALSE(fs::exists(plan.startMenuDir));
      EXPECT_FALSE(fs::exists(plan.desktopShortcutPath));
      EXPECT_FALSE(fs::exists(plan.iconsDir));
      EXPECT_TRUE(fs::exists(plan.programsMenuDir + "/editor.desktop"));
      EXPECT_TRUE(fs::exists(plan.desktopDir + "/notes.txt"));
      EXPECT_TRUE(fs::exists(plan.dataRoot + "/InstallLog.txt"));
      EXPECT_FALSE(steps.empty());
      if (c.kept_in_core.empty()) {
        EXPECT_FALSE(fs::exists(plan.topicDir));
      }
    } else {
      // A program that stays keeps what finds and starts it.
      EXPECT_TRUE(fs::exists(plan.startMenuShortcutPath));
      EXPECT_TRUE(fs::exists(plan.desktopShortcutPath));
    }

    // A second run removes nothing more and tells the same.
    const auto after_first = home.Snapshot();
    const UninstallOutcome second = Uninstaller(plan, registry.Remover()).Run();
    EXPECT_EQ(c.complete, second.Complete());
    EXPECT_TRUE(second.removed.empty());
    EXPECT_EQ(home.Snapshot(), after_first);
    if (!c.mode_kept.first.empty()) {
      EXPECT_EQ(
          c.mode_kept.second,
          fs::status(plan.coreDir + "/" + c.mode_kept.first).permissions() &
              fs::all_all);
    }
    if (fs::exists(plan.coreDir + "/data/levels"))
      fs::permissions(plan.coreDir + "/data/levels", fs::owner_all);
  }
}

// While an installer holds the product, nothing is touched; the removal
// that follows takes the lock's file with the rest.
TEST(UninstallerTest, WaitsForARunningInstallerAndTakesItsLockFileAfter) {
  InstalledHome home;
  home.WriteManifest();
  FakeRegistry registry;
  registry.keys = {home.plan.uninstallKeyPath};
  const auto before = home.Snapshot();
  const struct {
    const char* holder;
    Uninstaller::Access access;
  } holders[] = {{kInstallerLockHolder, Uninstaller::Access::kInstalling},
                 {"", Uninstaller::Access::kInstalling},
                 {kUninstallerLockHolder, Uninstaller::Access::kUninstalling}};
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.holder);
    platform::RunLock running;
    ASSERT_EQ(running.Acquire(home.plan.runLockPath, holder.holder),
              platform::RunLock::Result::kAcquired);
    Uninstaller uninstaller(home.plan, registry.Remover());
    EXPECT_EQ(holder.access, uninstaller.Lock());
    const UninstallOutcome outcome = uninstaller.Run();
    EXPECT_FALSE(outcome.Complete());
    EXPECT_TRUE(outcome.removed.empty());
    EXPECT_EQ(before, Without(home.Snapshot(), {home.plan.runLockPath}));
    EXPECT_EQ(registry.keys.size(), 1u);
  }

  // A lock file left by a killed installer is taken over and removed.
  WriteFile(home.plan.runLockPath, kInstallerLockHolder);
  Uninstaller uninstaller(home.plan, registry.Remover());
  ASSERT_EQ(Uninstaller::Access::kGranted, uninstaller.Lock());
  EXPECT_TRUE(uninstaller.Run().Complete());
  EXPECT_FALSE(fs::exists(home.plan.topicDir));
}

// The closing box counts what stayed by kind and names a few of each; the
// full list (standard output, the log) names every one.
TEST(UninstallerTest, SummaryGroupsAndCountsWhatStayed) {
  InstalledHome home;
  home.WriteManifest();
  for (int i = 0; i < 60; ++i)
    InstalledHome::Write(
        home.plan.coreDir + "/saves/game" + std::to_string(i) + ".sav", "s");
  for (const std::string& entry :
       {home.plan.startMenuShortcutPath, home.plan.desktopShortcutPath,
        home.plan.uninstallerShortcutPath})
    WriteFile(entry, InstalledHome::Entry("/opt/other/run"));
  FakeRegistry registry;
  const UninstallOutcome outcome =
      Uninstaller(home.plan, registry.Remover()).Run();
  ASSERT_TRUE(outcome.Complete());

  SummaryOptions box;
  box.mostNames = 5;
  box.logPath = "/home/ann/InstallLog.txt";
  const std::string text = UninstallSummary(outcome, "Lumenfield", box);
  const std::string saved = "60 files you saved in " + home.plan.coreDir +
                            " were kept.\n  saves/game0.sav\n";
  const std::string foreign =
      "3 menu or desktop entries that do not start this installation were "
      "left alone.\n  ";
  EXPECT_EQ(0u, text.find("Lumenfield is removed.\n" + saved)) << text;
  EXPECT_NE(std::string::npos,
            text.find("  and 55 more, all listed in /home/ann/InstallLog.txt."
                      "\n" +
                      foreign))
      << text;
  EXPECT_EQ(12, std::count(text.begin(), text.end(), '\n')) << text;

  SummaryOptions every_name;
  every_name.listRemoved = true;
  const std::string full = UninstallSummary(outcome, "Lumenfield", every_name);
  for (int i = 0; i < 60; ++i)
    EXPECT_NE(std::string::npos,
              full.find("\n  saves/game" + std::to_string(i) + ".sav\n"))
        << i;
  EXPECT_EQ(std::string::npos, full.find("more")) << full;
  EXPECT_NE(std::string::npos, full.find("removed " + home.plan.appPath));
}

// What an installer killed at each step leaves beside the live folder (see
// engine/package_stage.h) goes too; the user's files stay wherever the
// interrupted update left the live version.
TEST(UninstallerTest, RemovesWhatAKilledRunLeft) {
  struct KilledRun {
    const char* name;
    std::function<void(const UninstallPlan&)> arrange;
  };
  const auto marker = [](const std::string& folder) {
    InstalledHome::Write(folder + "/" + kStageMarkerName,
                         FormatStageMarker(StageMarker{2}));
  };
  const auto version2 = [](const std::string& folder) {
    InstalledHome::Write(folder + "/lumenfield", "program 2");
    InstalledHome::Write(folder + "/data/levels/one.dat", "level 2");
  };
  const std::vector<KilledRun> runs = {
      {"during the download",
       [](const UninstallPlan& plan) {
         InstalledHome::Write(plan.tempDir + "/Lumenfield-2.zip", "PK partial");
         InstalledHome::Write(plan.coreDir + ".staging/data/.unzip-1x", "half");
         WriteFile(plan.runLockPath, kInstallerLockHolder);
       }},
      {"before the exchange",
       [&](const UninstallPlan& plan) {
         version2(plan.coreDir + ".staging");
         marker(plan.coreDir + ".staging");
       }},
      {"after the exchange",
       [&](const UninstallPlan& plan) {
         fs::rename(plan.coreDir, plan.coreDir + ".staging");
         version2(plan.coreDir);
         InstalledHome::Write(plan.coreDir + "/my-notes.txt", "notes");
         marker(plan.coreDir);
       }},
      // The new version's own files are known from its marker alone: the
      // manifest still describes the version before.
      {"after the exchange, with items the version before did not have",
       [&](const UninstallPlan& plan) {
         fs::rename(plan.coreDir, plan.coreDir + ".staging");
         version2(plan.coreDir);
         InstalledHome::Write(plan.coreDir + "/data/levels/two.dat", "new");
         InstalledHome::Write(plan.coreDir + "/my-notes.txt", "notes");
         StageMarker written;
         written.version = 2;
         written.items = {"lumenfield", "data/", "data/levels/",
                          "data/levels/one.dat", "data/levels/two.dat"};
         written.itemsKnown = true;
         InstalledHome::Write(plan.coreDir + "/" + kStageMarkerName,
                              FormatStageMarker(written));
       }},
      {"between two renames, the next version unfinished",
       [](const UninstallPlan& plan) {
         fs::rename(plan.coreDir, plan.coreDir + ".previous");
         InstalledHome::Write(plan.coreDir + ".staging/lumenfield", "half");
       }},
      {"between two renames, the next version complete",
       [&](const UninstallPlan& plan) {
         version2(plan.coreDir + ".staging");
         InstalledHome::Write(plan.coreDir + ".staging/my-notes.txt", "notes");
         marker(plan.coreDir + ".staging");
         fs::rename(plan.coreDir, plan.coreDir + ".previous");
       }},
      // Its items are known from the marker that the put-back version
      // brings into the live folder.
      {"between two renames, with items the version before did not have",
       [&](const UninstallPlan& plan) {
         const std::string staging = plan.coreDir + ".staging";
         version2(staging);
         InstalledHome::Write(staging + "/data/levels/two.dat", "new");
         InstalledHome::Write(staging + "/my-notes.txt", "notes");
         StageMarker written;
         written.version = 2;
         written.items = {"lumenfield", "data/", "data/levels/",
                          "data/levels/one.dat", "data/levels/two.dat"};
         written.itemsKnown = true;
         InstalledHome::Write(staging + "/" + kStageMarkerName,
                              FormatStageMarker(written));
         fs::rename(plan.coreDir, plan.coreDir + ".previous");
       }},
  };
  for (const KilledRun& run : runs) {
    SCOPED_TRACE(run.name);
    InstalledHome home;
    home.WriteManifest();
    InstalledHome::Write(home.plan.coreDir + "/my-notes.txt", "notes");
    run.arrange(home.plan);
    FakeRegistry registry;
    registry.keys = {home.plan.uninstallKeyPath};

    const UninstallOutcome outcome =
        Uninstaller(home.plan, registry.Remover()).Run();

    EXPECT_TRUE(outcome.Complete())
        << UninstallSummary(outcome, "Lumenfield", SummaryOptions());
    EXPECT_TRUE(registry.keys.empty());
    // Nothing of the installation is left: only the user's file, the
    // folders that hold it and the manifest that says so.
    std::set<std::string> left;
    for (fs::recursive_directory_iterator it(home.plan.topicDir), end;
         it != end; ++it)
      left.insert(it->path().lexically_relative(home.plan.topicDir).string());
    EXPECT_EQ(left, (std::set<std::string>{"Cores", "Cores/C_Quillon_01",
                                           "Cores/C_Quillon_01/my-notes.txt",
                                           "manifest.txt"}));
    EXPECT_EQ(ReadFile(home.plan.coreDir + "/my-notes.txt"), "notes");
  }
}

// A run killed while it saved a file whole left its temporary beside it
// (platform/saved_file.h); the uninstaller takes them with the files. A
// file of the user's that only looks alike stays.
TEST(UninstallerTest, RemovesTheTemporariesOfSavesCutShort) {
  InstalledHome home;
  home.WriteManifest();
  const UninstallPlan& plan = home.plan;
  const std::string icon = plan.iconsDir + "/hicolor/48x48/apps/Tarnwick-P.png";
  const std::vector<std::string> leftovers = {
      plan.versionFilePath + ".Ab12Cd", plan.manifestPath + ".x9Y8z7",
      plan.startMenuShortcutPath + ".Qw34Er",
      plan.desktopShortcutPath + ".AAAAAA", icon + ".b1B1b1"};
  for (const std::string& path : leftovers)
    InstalledHome::Write(path, "cut short");
  InstalledHome::Write(plan.desktopShortcutPath + ".bak", "mine");
  FakeRegistry registry;

  const UninstallOutcome outcome =
      Uninstaller(home.plan, registry.Remover()).Run();

  EXPECT_TRUE(outcome.Complete())
      << UninstallSummary(outcome, "Lumenfield", SummaryOptions());
  for (const std::string& path : leftovers)
    EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_FALSE(fs::exists(plan.topicDir));
  EXPECT_EQ(ReadFile(plan.desktopShortcutPath + ".bak"), "mine");
}

// The installer skips the desktop entry when there is no Desktop folder;
// an entry that appears there later was not made by it and stays.
TEST(UninstallerTest, EntriesTheManifestDoesNotListAreKept) {
  InstalledHome home;
  home.WriteManifest();
  InstallManifest manifest;
  std::string error;
  ASSERT_TRUE(InstallManifest::Load(home.plan.manifestPath, &manifest, &error));
  manifest.desktopEntries.erase(home.plan.desktopShortcutPath);
  // An icon path that leads out of the icon folder is never touched.
  TempFolder outside;
  InstalledHome::Write(outside.Join("keep.png"), "keep");
  manifest.icons.insert(outside.Join("keep.png"));
  ASSERT_TRUE(manifest.Save(home.plan.manifestPath));

  FakeRegistry registry;
  const UninstallOutcome outcome =
      Uninstaller(home.plan, registry.Remover()).Run();

  EXPECT_TRUE(outcome.Complete());
  EXPECT_EQ(ReadFile(home.plan.desktopShortcutPath),
            InstalledHome::Entry(home.plan.appPath));
  EXPECT_EQ("keep", ReadFile(outside.Join("keep.png")));
  EXPECT_FALSE(fs::exists(home.plan.startMenuShortcutPath));
  SummaryOptions every_name;
  every_name.listRemoved = true;
  const std::string summary =
      UninstallSummary(outcome, "Lumenfield", every_name);
  EXPECT_NE(std::string::npos,
            summary.find("1 menu or desktop entry this installation did not "
                         "make was left alone.\n  " +
                         home.plan.desktopShortcutPath + "\n"))
      << summary;
  EXPECT_NE(std::string::npos,
            summary.find("removed " + home.plan.startMenuShortcutPath))
      << summary;
}

}  // namespace
