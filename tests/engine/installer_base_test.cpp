/*
 * Tests how InstallerBase starts up. Init turns the string resources and the XDG environment into
 * a folder tree, a log or a refusal, the command line sets the run mode, and InitWindow and Paint
 * lay out and draw the window from the configuration. Each test builds resources with Resources,
 * usually over ShippedValues, and points HOME and the XDG variables at a TempFolder through
 * ScopedEnv. It then calls Init or the step under test and reads the result through Folders,
 * StartRefusal, BasicLogger or BaseInternals. The logger and the print hooks are process-wide, so
 * the fixture resets them around each of its tests.
 */
#include "engine/installer_base.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "engine/installer.h"
#include "platform/canvas.h"
#include "platform/testing/fake_window.h"
#include "support/basic_logger.h"
#include "support/file_paths.h"
#include "support/report.h"
#include "tests/common/temp_folder.h"
#include "tests/engine/installer_base_test_access.h"
#include "tests/engine/installer_test_access.h"

namespace {

namespace fs = boost::filesystem;

// The expected paths below show how these ids are used: 1003 names the topic folder, 1004 the core
// folder, and 1017 to 1019 the shortcut folder and files. The layout test reads 1006, 1029, 1030
// and 1031 as the width, the progress bar's top, the status rectangle and the status font height.
std::map<int32_t, std::string> ShippedValues() {
  return {{1003, "P_Quillon_01"},
          {1004, "C_Quillon_01"},
          {1006, "400"},
          {1007, "350"},
          {1017, "Lumenfield"},
          {1018, "Lumenfield.lnk"},
          {1019, "Uninstall Lumenfield.lnk"},
          {1029, "206"},
          {1030, "280,20,60,20"},
          {1031, "16"}};
}

// Only the size matters to the layout test; every pixel is set to 0xFF000000u.
platform::Image Picture(int32_t width, int32_t height) {
  platform::Image image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<size_t>(width * height), 0xFF000000u);
  return image;
}

// The strings callback holds its own copy of the map and answers an empty string for any id it
// lacks. The images callback answers a 200 by 100 picture for 1032 and 301 by 20 pictures for 1033
// and 1034, which the layout test places as the product image and the progress bar.
InstallerResources Resources(std::map<int32_t, std::string> values) {
  InstallerResources resources;
  resources.strings = [values](int32_t id) {
    auto it = values.find(id);
    return it == values.end() ? std::string() : it->second;
  };
  resources.images = [](uint32_t id) {
    if (id == 1032)
      return Picture(200, 100);
    if (id == 1033 || id == 1034)
      return Picture(301, 20);
    return platform::Image();
  };
  return resources;
}

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
 public:
  // The old value is copied before setenv, because the buffer getenv returns may be overwritten by
  // a later setenv or unsetenv. A null value unsets the variable for the scope.
  ScopedEnv(const char* name, const std::string* value) : name_(name) {
    if (const char* old = std::getenv(name))
      old_ = std::make_unique<std::string>(old);
    if (value != nullptr)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // Restores the saved value, or unsets the variable if it had none, so no variable a test sets
  // outlives it. Nested scopes on one name unwind in reverse order.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Stored as given, so the name must outlive the object; each caller passes a string literal.
  const char* name_;
  std::unique_ptr<std::string> old_;
};

class InstallerBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { BasicLogger::ResetForTesting(); }
  // TearDown also clears the print, error and warning hooks, so a hook set by one test cannot
  // reach the next.
  void TearDown() override {
    BasicLogger::ResetForTesting();
    PrintHook = ErrorHook = WarningHook = nullptr;
  }
  // Joins name below the temporary folder that the tests export as HOME.
  std::string Path(const std::string& name) const { return home_.Join(name); }

  // A fresh folder for each test; used as HOME, it keeps every folder Init makes inside it.
  TempFolder home_;
};

TEST_F(InstallerBaseTest, FolderTreeFollowsTheDesktopFolders) {
  const std::string data = Path("data");
  const std::string config = Path("config");
  fs::create_directories(config);
  // The file has a comment line and a download entry before the desktop entry. Only
  // XDG_DESKTOP_DIR is expected to be used, with $HOME replaced by the HOME set below, which is
  // why desktopDir equals Path("Arbeitsfläche").
  WriteFile(config + "/user-dirs.dirs",
            "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
            "XDG_DESKTOP_DIR=\"$HOME/Arbeitsfläche\"\n");
  // The variables are set before Init, which is the step that reads them.
  ScopedEnv home("HOME", &home_.path());
  ScopedEnv data_home("XDG_DATA_HOME", &data);
  ScopedEnv config_home("XDG_CONFIG_HOME", &config);

  InstallerBase base(Resources(ShippedValues()));
  // Set before Init; the error log folder expected below is the one Init derives with this name in
  // place.
  BaseInternals(base).componentName = "Installer";
  ASSERT_TRUE(base.Init());

  // 1003 gives the topic folder below the maker's folder Tarnwick, which applies when 1038 is
  // absent.
  const std::string topic = data + "/Tarnwick/P_Quillon_01";
  EXPECT_EQ(base.Folders().dataRoot, data + "/Tarnwick");
  EXPECT_EQ(base.Folders().logFilePath, data + "/Tarnwick/InstallLog.txt");
  EXPECT_EQ(base.Folders().topicDir, topic);
  EXPECT_EQ(base.Folders().tempDir, topic + "/Temp");
  EXPECT_EQ(base.Folders().coresDir, topic + "/Cores");
  EXPECT_EQ(base.Folders().coreDir, topic + "/Cores/C_Quillon_01");
  // The install folder is the core folder itself, and the app path joins it with the default
  // application file name Main.exe.
  EXPECT_EQ(base.Folders().installDir, base.Folders().coreDir);
  EXPECT_EQ(base.Folders().appPath, topic + "/Cores/C_Quillon_01/Main.exe");
  // Start menu entries go to XDG_DATA_HOME/applications, in a subfolder named by 1017.
  EXPECT_EQ(base.Folders().startMenuDir, data + "/applications/Lumenfield");
  EXPECT_EQ(base.Folders().startMenuShortcutPath,
            data + "/applications/Lumenfield/Lumenfield.lnk");
  EXPECT_EQ(base.Folders().uninstallerShortcutPath,
            data + "/applications/Lumenfield/Uninstall Lumenfield.lnk");
  EXPECT_EQ(base.Folders().desktopDir, Path("Arbeitsfläche"));
  EXPECT_EQ(base.Folders().desktopShortcutPath,
            Path("Arbeitsfläche/Lumenfield.lnk"));
  EXPECT_EQ(base.Folders().uninstallerDir, topic);
  EXPECT_EQ(base.Folders().uninstallerPath, topic + "/Uninstaller.exe");
  // Even with XDG folders, the uninstall key keeps registry form with backslashes and ends in the
  // topic name.
  EXPECT_EQ(base.Folders().uninstallKeyPath,
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
            "P_Quillon_01");
  // Init must create each of these four folders, not merely name them.
  for (const std::string& folder :
       {base.Folders().tempDir, base.Folders().coreDir,
        base.Folders().startMenuDir, base.Folders().uninstallerDir})
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  // The desktop is only named, not created.
  EXPECT_FALSE(fs::exists(base.Folders().desktopDir));
  // Init also opens the log at logFilePath, and the log's name carries the topic and core names.
  EXPECT_TRUE(BasicLogger::IsOpen());
  EXPECT_EQ(BasicLogger::LogPath(), base.Folders().logFilePath);
  EXPECT_EQ(BasicLogger::ErrorLogFolder(),
            "Logs/Installer/Installer/ErrorLogs");
  EXPECT_NE(BasicLogger::LogName().find(" - P_Quillon_01 - C_Quillon_01.txt"),
            std::string::npos);
  // With no SetRunMode call, the mode words are those of an installation.
  EXPECT_EQ(BaseInternals(base).modeNoun, "installation");
}

TEST_F(InstallerBaseTest, DefaultFoldersBelowHome) {
  ScopedEnv home("HOME", &home_.path());
  // With both XDG variables unset, data falls back to ~/.local/share. The desktop falls back to
  // ~/Desktop, because the fresh home has no user-dirs file under ~/.config.
  ScopedEnv data_home("XDG_DATA_HOME", nullptr);
  ScopedEnv config_home("XDG_CONFIG_HOME", nullptr);
  std::map<int32_t, std::string> values = ShippedValues();
  values.erase(1017);  // no shortcut folder: entries go to the menu itself

  InstallerBase base(Resources(values));
  ASSERT_TRUE(base.Init());
  EXPECT_EQ(base.Folders().dataRoot, Path(".local/share/Tarnwick"));
  EXPECT_EQ(base.Folders().startMenuDir, Path(".local/share/applications"));
  EXPECT_EQ(base.Folders().startMenuShortcutPath,
            Path(".local/share/applications/Lumenfield.lnk"));
  EXPECT_EQ(base.Folders().desktopDir, Path("Desktop"));
}

// Another maker's products live in that maker's folder, log included, and
// the log path the shell names before Init is the one Init opens.
TEST_F(InstallerBaseTest, TheMakersFolderIsASetting) {
  const std::string data = Path("data");
  ScopedEnv home("HOME", &home_.path());
  ScopedEnv data_home("XDG_DATA_HOME", &data);
  std::map<int32_t, std::string> values = ShippedValues();
  // 1038 names the maker's folder, which replaces Tarnwick in the data root, the topic path and
  // the log path.
  values[1038] = "Acme";

  InstallerBase base(Resources(values));
  ASSERT_TRUE(base.Init());
  EXPECT_EQ(base.Folders().dataRoot, data + "/Acme");
  EXPECT_EQ(base.Folders().topicDir, data + "/Acme/P_Quillon_01");
  EXPECT_EQ(base.Folders().logFilePath, data + "/Acme/InstallLog.txt");
  // DefaultLogFilePath works from the configuration alone and must agree with the folder tree Init
  // built.
  EXPECT_EQ(DefaultLogFilePath(base.Config()), base.Folders().logFilePath);
  EXPECT_EQ(BasicLogger::LogPath(), data + "/Acme/InstallLog.txt");
  // The default maker's folder must not be created as a side effect.
  EXPECT_FALSE(fs::exists(data + "/Tarnwick"));
}

// Damaged resources name nobody's folders: the run is refused, with the
// reason, before anything is made.
TEST_F(InstallerBaseTest, DamagedResourcesAreRefusedBeforeAnythingIsMade) {
  const std::string data = Path("data");
  ScopedEnv home("HOME", &home_.path());
  ScopedEnv data_home("XDG_DATA_HOME", &data);
  InstallerResources resources = Resources(ShippedValues());
  // The intact callback reports damage by returning false and writing its reason through why. Init
  // must carry that reason into StartRefusal after the damaged-installer lead.
  resources.intact = [](std::string* why) {
    *why = "/x/installer: its hash does not match its content";
    return false;
  };

  InstallerBase base(std::move(resources));
  EXPECT_FALSE(base.Init());
  EXPECT_NE(base.StartRefusal().find("This installer is damaged"),
            std::string::npos);
  EXPECT_NE(base.StartRefusal().find(
                "/x/installer: its hash does not match its content"),
            std::string::npos);
  // Not even XDG_DATA_HOME itself exists afterwards: the check runs before any folder is created.
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(InstallerBaseTest, UnusablePathsFailInitWithoutException) {
  ScopedEnv home("HOME", &home_.path());
  ScopedEnv config_home("XDG_CONFIG_HOME", nullptr);
  // A data folder that leaves no room below it for the core folder within
  // the system's path limit: refused before any folder is made, and the
  // refusal names the folder.
  {
    std::string data = Path("data");
    // Each pass adds 20 characters (a slash and 19 letters) until fewer than 30 remain below
    // kMaxPath. The core folder needs /Tarnwick/P_Quillon_01/Cores/C_Quillon_01 below it, 41 more
    // characters, so it cannot fit.
    while (data.size() + 30 < kMaxPath)
      data += "/" + std::string(19, 'd');
    ScopedEnv data_home("XDG_DATA_HOME", &data);
    InstallerBase base(Resources(ShippedValues()));
    bool result = true;
    EXPECT_NO_THROW(result = base.Init());
    EXPECT_FALSE(result);
    // The refusal is also logged as an error.
    EXPECT_GE(BasicLogger::ErrorCount(), 1);
    // Path("data") is the first component the loop appended to, so its absence shows that not even
    // the top of the data folder was made.
    EXPECT_FALSE(fs::exists(Path("data")));
    // So long a folder is named by its start, its end and its length.
    EXPECT_NE(base.StartRefusal().find(":\n" + data.substr(0, 100)),
              std::string::npos)
        << base.StartRefusal();
    // Expected form: a colon and newline, the first 100 characters, an ellipsis with the last 100
    // characters, then the length in parentheses and a newline.
    EXPECT_NE(base.StartRefusal().find(
                  "\u2026" + data.substr(data.size() - 100) + " (" +
                  std::to_string(data.size()) + " characters)\n"),
              std::string::npos)
        << base.StartRefusal();
    EXPECT_NE(base.StartRefusal().find("longer than the system allows"),
              std::string::npos)
        << base.StartRefusal();
  }
  // Clears the error count and logger state left by the first part.
  BasicLogger::ResetForTesting();
  // A file where a folder must be: the system's words become a sentence
  // that says which file is in the way, and what to do about it. Paths
  // are shown with the home folder as ~.
  const struct {
    const char* file;
    const char* data;
    const char* reason;
  } kInTheWay[] = {
      // A part of the data folder's path is a file.
      {"blocker", "blocker/data",
       "~/blocker/data\n\nWhat happened: A part of ~/blocker/data is a file "
       "where a folder must be.\n\nWhat to do: Move that file aside, then "
       "try again."},
      // The maker's folder is a file.
      {"share/Tarnwick", "share",
       "~/share/Tarnwick\n\nWhat happened: A file named 'Tarnwick' is in "
       "the way in ~/share.\n\nWhat to do: Move or rename that file, then "
       "try again."},
  };
  for (const auto& c : kInTheWay) {
    SCOPED_TRACE(c.file);
    BasicLogger::ResetForTesting();
    // The file's parent folders are made first, so only its last component is a file. For
    // share/Tarnwick this leaves ~/share a real folder with Tarnwick as the obstacle inside it.
    fs::create_directories(fs::path(Path(c.file)).parent_path());
    WriteFile(Path(c.file), "file");
    const std::string data = Path(c.data);
    // Set inside the loop body, so each case's value is undone before the next case sets its own.
    ScopedEnv data_home("XDG_DATA_HOME", &data);
    InstallerBase base(Resources(ShippedValues()));
    bool result = true;
    EXPECT_NO_THROW(result = base.Init());
    EXPECT_FALSE(result);
    // The log file lives under the data root, so with that folder unusable the logger must stay
    // closed.
    EXPECT_FALSE(BasicLogger::IsOpen());
    // The whole refusal is compared, so the lead, the ~ in place of HOME and the blank lines
    // between sections must all match exactly.
    EXPECT_EQ(base.StartRefusal(),
              "We're sorry, but the installer cannot use its data folder:\n" +
                  std::string(c.reason));
  }
}

// A long data folder is no reason to refuse while every path below it fits
// the system's limit (the old limit of 260 characters stopped such a run).
TEST_F(InstallerBaseTest, LongDataFolderWithinTheLimitWorks) {
  ScopedEnv home("HOME", &home_.path());
  std::string data = Path("data");
  // Each pass adds 200 characters until at most 300 remain below kMaxPath. The last pass began
  // with more than 300 left, so over 100 remain, room for the 50 characters of the core folder and
  // Main.exe below it.
  while (data.size() + 300 < kMaxPath)
    data += "/" + std::string(199, 'd');
  ScopedEnv data_home("XDG_DATA_HOME", &data);
  InstallerBase base(Resources(ShippedValues()));
  ASSERT_TRUE(base.Init()) << base.StartRefusal();
  EXPECT_TRUE(fs::is_directory(base.Folders().coreDir));
  // A successful Init leaves StartRefusal empty.
  EXPECT_EQ(base.StartRefusal(), "");
}

// Desktop entries and registry values cannot name such a folder: the run is
// refused before any folder is made, naming the folder in a readable form.
TEST_F(InstallerBaseTest, DataFolderEntriesCannotNameIsRefusedUntouched) {
  ScopedEnv home("HOME", &home_.path());
  // name is the raw folder name, shown is how the refusal must print it with the bad bytes
  // escaped, and why is part of the expected reason.
  struct Case {
    const char* name;
    const char* shown;
    const char* why;
  } cases[] = {
      {"bad\xFFname", "bad\\xFFname", "invalid UTF-8 (byte 0xFF) at byte"},
      {"two\nlines", "two\\nlines", "control character U+000A at byte"},
      {"tab\there", "tab\\there", "control character U+0009 at byte"},
      {"c1\xC2\x85", "c1\\xC2\\x85", "control character U+0085 at byte"},
  };
  // The cases are an invalid UTF-8 byte, the controls newline and tab, and U+0085 as the two bytes
  // C2 85, which is valid UTF-8 but still refused.
  for (const Case& c : cases) {
    BasicLogger::ResetForTesting();
    const std::string data = Path(c.name);
    ScopedEnv data_home("XDG_DATA_HOME", &data);
    InstallerBase base(Resources(ShippedValues()));
    bool result = true;
    EXPECT_NO_THROW(result = base.Init());
    EXPECT_FALSE(result) << c.shown;
    EXPECT_FALSE(fs::exists(data)) << c.shown;
    // The home folder stays empty: nothing at all is created before the refusal.
    EXPECT_TRUE(fs::is_empty(home_.path())) << c.shown;
    EXPECT_EQ(base.StartRefusalCaption(), "Error");
    // The refusal must name the full path below home with the offending bytes escaped.
    EXPECT_NE(base.StartRefusal().find(Path(c.shown)), std::string::npos)
        << base.StartRefusal();
    EXPECT_NE(base.StartRefusal().find(c.why), std::string::npos)
        << base.StartRefusal();
  }
}

// Only a whole token that starts with a dash and spells update, in any letter case, selects update
// mode. The bare word and -updates stay an installation, while -Update among other tokens still
// counts.
TEST_F(InstallerBaseTest, ModeWordsFromTheCommandLine) {
  struct Case {
    const char* command_line;
    int32_t mode;
    const char* noun;
    const char* noun_cap;
  } cases[] = {
      {"/opt/setup", kInstallModeInstall, "installation", "Installation"},
      {"/opt/setup -UPDATE", kInstallModeUpdate, "update", "Update"},
      {"/opt/setup -other -Update now", kInstallModeUpdate, "update", "Update"},
      {"/opt/setup update", kInstallModeInstall, "installation",
       "Installation"},
      {"/opt/setup -updates", kInstallModeInstall, "installation",
       "Installation"},
  };
  // One base serves every case, so each SetRunMode call must set the mode words afresh rather than
  // keep those of the previous command line.
  InstallerBase base(Resources({}));
  for (const Case& c : cases) {
    base.SetRunMode(c.command_line);
    EXPECT_EQ(BaseInternals(base).mode, c.mode) << c.command_line;
    EXPECT_EQ(BaseInternals(base).modeNoun, c.noun) << c.command_line;
    EXPECT_EQ(BaseInternals(base).modeNounCap, c.noun_cap) << c.command_line;
  }
}

// One or two dashes and any letter case are accepted, and both -h and --help mean help. Each
// unrecognised dash token is listed in order. -quiet is not taken for -silent, and the plain word
// x after --frobnicate is not listed.
TEST(ReadRunCommandsTest, FlagsInAnyOrderAndUnknownCommandsNamed) {
  struct Case {
    const char* command_line;
    bool update, silent, no_launch, help;
    std::vector<std::string> unknown;
  } cases[] = {
      {"/opt/setup", false, false, false, false, {}},
      {"/opt/setup -silent -update", true, true, false, false, {}},
      {"/opt/setup -update --silent", true, true, false, false, {}},
      {"/opt/setup --UPDATE -SILENT -nolaunch", true, true, true, false, {}},
      {"/opt/setup -h", false, false, false, true, {}},
      {"/opt/setup --help -update", true, false, false, true, {}},
      {"/opt/setup -quiet -update --frobnicate x",
       true,
       false,
       false,
       false,
       {"-quiet", "--frobnicate"}},
      // Words outside commands are not commands.
      {"/opt/setup silent update", false, false, false, false, {}},
  };
  for (const Case& c : cases) {
    const RunCommands commands = ReadRunCommands(c.command_line);
    EXPECT_EQ(commands.update, c.update) << c.command_line;
    EXPECT_EQ(commands.silent, c.silent) << c.command_line;
    EXPECT_EQ(commands.noLaunch, c.no_launch) << c.command_line;
    EXPECT_EQ(commands.help, c.help) << c.command_line;
    EXPECT_EQ(commands.unknown, c.unknown) << c.command_line;
  }
}

// noLaunch is recomputed from each command line: the second call, without -nolaunch, clears it.
// The unknown -quiet leaves the mode at install.
TEST_F(InstallerBaseTest, NoLaunchFollowsEachCommandLine) {
  InstallerBase base(Resources({}));
  base.SetRunMode("/opt/setup -nolaunch -quiet");
  EXPECT_TRUE(BaseInternals(base).noLaunch);
  EXPECT_EQ(BaseInternals(base).mode, kInstallModeInstall);
  base.SetRunMode("/opt/setup -update");
  EXPECT_FALSE(BaseInternals(base).noLaunch);
}

TEST_F(InstallerBaseTest, WindowLayoutFromTheConfiguration) {
  InstallerBase base(Resources(ShippedValues()));
  // ReadSettings loads the values that InitWindow lays out from, and the window is set before
  // InitWindow runs.
  base.ReadSettings();
  platform::FakeWindow window;
  BaseInternals(base).window = &window;
  ASSERT_TRUE(base.InitWindow());
  // 280,20,60,20 is read as top, right margin, height and left. With width 400 this gives left 20,
  // top 280, right 400 - 20 = 380 and bottom 280 + 60 = 340.
  EXPECT_EQ(BaseInternals(base).statusLine.Rect(),
            (platform::Rect{20, 280, 380, 340}));
  EXPECT_EQ(BaseInternals(base).statusLine.Format(),
            platform::kTextCenter | platform::kTextWordBreak);
  // The font height is 1031's value, 16.
  EXPECT_EQ(BaseInternals(base).statusLine.Font().height, 16);
  // (400 - 301) / 2 truncates to 49.
  EXPECT_EQ(BaseInternals(base).progressBar.Rect(),
            (platform::Rect{49, 206, 350, 226}));
  // The 200 by 100 product image is centred the same way, (400 - 200) / 2 = 100, and sits at the
  // top.
  EXPECT_EQ(BaseInternals(base).productImage.Rect(),
            (platform::Rect{100, 0, 300, 100}));
  // After laying out, InitWindow asks the window to repaint.
  EXPECT_FALSE(window.invalidations().empty());
}

// Every pixel of the image takes the given value, so a painted pixel tells which image it came
// from.
platform::Image Filled(int32_t width, int32_t height, uint32_t pixel) {
  platform::Image image = Picture(width, height);
  image.pixels.assign(image.pixels.size(), pixel);
  return image;
}

// Paint runs on a 40 by 20 canvas with the 1014 background flag first on, then off. 1008 gives the
// fill, 1009 the border, and 1029 puts the 20 by 4 bar images at y 10.
TEST_F(InstallerBaseTest, PaintDrawsBackgroundAndBar) {
  for (const char* background : {"on", "false"}) {
    std::map<int32_t, std::string> values = {
        {1006, "40"},    {1007, "20"},       {1008, "1,2,3"},
        {1009, "4,5,6"}, {1014, background}, {1029, "10"}};
    InstallerResources resources = Resources(values);
    resources.images = [](uint32_t id) {
      if (id == 1033)
        return Filled(20, 4, 0xFF202020u);
      if (id == 1034)
        return Filled(20, 4, 0xFFF0F0F0u);
      return platform::Image();
    };
    Installer installer(resources);
    installer.ReadSettings();
    platform::FakeWindow window;
    installer.SetHandle(&window);
    // The bar is centred at (40 - 20) / 2 = 10. Half progress splits it at x 20: left of that is
    // drawn from image 1034, right of it from 1033.
    Internals(installer).progress = 0.5f;
    // The off case relies on this canvas holding 0 wherever Paint draws nothing.
    auto canvas = platform::SurfaceCanvas::Create(40, 20);
    installer.Paint(*canvas);
    if (std::string(background) == "on") {
      EXPECT_EQ(canvas->PixelAt(0, 0), 0xFF040506u);  // border 4,5,6
      EXPECT_EQ(canvas->PixelAt(5, 5), 0xFF010203u);  // fill 1,2,3
    } else {
      EXPECT_EQ(canvas->PixelAt(0, 0), 0u);  // nothing painted there
    }
    // The bar spans x 10..30 at y 10..14; half of it shows the fill.
    EXPECT_EQ(canvas->PixelAt(12, 11), 0xFFF0F0F0u) << background;
    EXPECT_EQ(canvas->PixelAt(27, 11), 0xFF202020u) << background;
  }
}

}  // namespace
