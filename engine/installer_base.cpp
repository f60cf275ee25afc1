/*
 * Prepares what every run needs before any installing starts: it reads the run's command line,
 * checks the embedded resources, loads the settings, derives every folder and shortcut path from
 * the common data, start menu and desktop folders, opens the log, and lays out the window's
 * drawing objects. Init fixes the order: resources, settings, the data folder's name, the folders,
 * the log, then the run mode. A check that fails leaves its text in startRefusal and
 * startRefusalCaption for the shell to show, and Init returns false. The window parts are built by
 * InitWindow whenever AttachWindow gets a window, and are cut loose from it when it gets null.
 */
#include "engine/installer_base.h"

#include <boost/filesystem.hpp>
#include <cctype>

#include "engine/report_gate.h"
#include "platform/command_line.h"
#include "platform/file_system.h"
#include "platform/plain_text.h"
#include "platform/special_folders.h"
#include "query/query_settings.h"
#include "support/basic_logger.h"
#include "support/command_line_parser.h"
#include "support/file_paths.h"
#include "support/report.h"
#include "support/text_utils.h"

namespace {

// A thread the engine stopped waiting for reports nothing (report_gate.h).
void LogHookPrint(const std::string& text) {
  // The text is captured by reference, so the lambda must not outlive this call.
  PassReport([&text] { LogMessage("%s", text.c_str()); });
}

void LogHookError(const std::string& text) {
  PassReport([&text] { LogError("%s", text.c_str()); });
}

// JoinPath changes the copy in place; the caller's folder string is never touched.
std::string Joined(std::string folder, const std::string& component) {
  JoinPath(folder, component);
  return folder;
}

// A folder path of thousands of characters would push the rest of the box
// off the screen; its start and its end are what a user recognises.
std::string FolderForBox(const std::string& folder) {
  // Paths of up to 260 bytes (120 + 100 + 40) are shown whole; a 300-byte path becomes its first
  // 120, an ellipsis, its last 100 and the count.
  constexpr size_t kHead = 120;
  constexpr size_t kTail = 100;
  const std::string shown = PathForDisplay(folder);
  if (shown.size() <= kHead + kTail + 40)
    return shown;
  // Cut between characters, never inside one.
  auto inside_character = [&shown](size_t at) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so a byte masked with 0xC0 that gives 0x80
    // sits inside a character.
    return (static_cast<unsigned char>(shown[at]) & 0xC0) == 0x80;
  };
  // substr(0, head) stops before byte `head`, so moving head back to a lead byte keeps whole
  // characters at the end of the first part.
  size_t head = kHead;
  while (head > 0 && inside_character(head))
    --head;
  // The tail moves forward to the next lead byte and stops at the end, so the second part starts
  // on a whole character.
  size_t tail = shown.size() - kTail;
  while (tail < shown.size() && inside_character(tail))
    ++tail;
  return FormatText("%s\u2026%s (%zu characters)",
                    shown.substr(0, head).c_str(), shown.substr(tail).c_str(),
                    folder.size());
}

}  // namespace

// Option names are matched in lower case, so -Update and -UPDATE both set update; a repeated
// option just sets its flag again; an unknown one keeps its own spelling, prefixed with "-", for
// the log.
RunCommands ReadRunCommands(const std::string& command_line) {
  RunCommands commands;
  VoCommandLineParser parser(command_line);
  for (int i = 0; i < parser.CommandCount(); ++i) {
    const VoCommand& command = parser.Command(i);
    std::string name = VoCommandLineParser::OptionName(command);
    for (char& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "update")
      commands.update = true;
    else if (name == "silent")
      commands.silent = true;
    else if (name == "nolaunch")
      commands.noLaunch = true;
    else if (name == "help" || name == "h")
      commands.help = true;
    else
      commands.unknown.push_back("-" + command.Name());
  }
  return commands;
}

// Built as <common data>/<MakerName>/<kInstallLogFileName> straight from the configuration,
// without reading the settings first.
std::string DefaultLogFilePath(const InstallerConfig& config) {
  return Joined(Joined(platform::GetSpecialFolder(
                           platform::SpecialFolder::kCommonAppData),
                       config.GetString("MakerName")),
                kInstallLogFileName);
}

InstallerBase::InstallerBase(InstallerResources resources)
    : config(resources.strings), resources_(std::move(resources)) {}

// The base's destructor runs after the derived engine's, so the log stays open through all of the
// engine's teardown.
InstallerBase::~InstallerBase() {
  BasicLogger::Close();
}

bool InstallerBase::Init() {
  LogMessage("Initializing InstallerBase...");
  std::string damage;
  // Runs before the settings are read, so nothing taken from damaged strings (folders, host, key)
  // is ever used.
  if (!ResourcesIntact(&damage)) {
    // Its folders, host and key may be anybody's: nothing is made or asked.
    DebugTrace("Installer::Init(): Damaged resources: %s\n", damage.c_str());
    startRefusalCaption = "Error";
    startRefusal = FormatText(
        "This installer is damaged: its resources (names, pictures, key) do "
        "not match their hash, so it cannot tell what to install or where.  "
        "Nothing was changed.  Download the installer again.\n\n%s",
        damage.c_str());
    return false;
  }
  // The log name and the host need the settings, so they follow ReadSettings.
  ReadSettings();
  BasicLogger::SetLogName(FormatText(
      " - %s - %s.txt", settings.topicName.c_str(), settings.coreName.c_str()));
  SetInetHost(settings.inetHost);
  SetRegistryName(settings.titleText);
  const std::string data_folder =
      platform::GetSpecialFolder(platform::SpecialFolder::kCommonAppData);
  // Checked before anything is made: an installation its entries cannot
  // name would fail at the end of every run, after the download.
  if (!IsNameableDataFolder(data_folder))
    return false;
  bool folders = false;
  // A path at the length limit or a folder that cannot be made ends the
  // program cleanly; nothing can be installed without the folders.
  try {
    // InitFolders is virtual; both handlers leave `folders` false, so a thrown failure ends in the
    // same return as a refusal.
    folders = InitFolders();
  } catch (const max_path_exception&) {
    LogError("Installer::Init(): A folder path reaches %zu characters",
             kMaxPath);
    RefuseDataFolder(
        data_folder,
        {FormatText("The paths of the installation below it would be longer "
                    "than the system allows (%zu characters).  Nothing was "
                    "changed.",
                    kMaxPath - 1),
         "Use a shorter data folder, then try again."});
  } catch (const boost::filesystem::filesystem_error& error) {
    LogError("Installer::Init(): Could not create folder %s: %s",
             error.path1().string().c_str(), error.code().message().c_str());
    RefuseDataFolder(
        error.path1().string(),
        FileFailure(shownPaths, error.path1().string(), error.code().value()));
  }
  // startRefusal may be empty here when the override refused without setting it; the trace below
  // is then the only record.
  if (!folders) {
    LogError("Installer::Init(): Could not init folders");
    // The log is not open yet; the trace is the only place this shows.
    DebugTrace("Installer::Init(): Could not init folders\n");
    return false;
  }
  // Needs logFilePath, which InitFolders sets, so it cannot come earlier.
  SetUpLog();
  // The run mode is read last, after the log opens, so unknown options end up in the log.
  SetRunMode(platform::ProcessCommandLine());
  return true;
}

bool InstallerBase::ResourcesIntact(std::string* why) const {
  // Resources without an intact check count as intact.
  return !resources_.intact || resources_.intact(why);
}

void InstallerBase::ReadSettings() {
  settings = LoadSettings(config);
}

bool InstallerBase::IsNameableDataFolder(const std::string& folder) {
  std::string why;
  if (platform::IsPlainText(folder, &why))
    return true;
  LogError("Installer::Init(): Entries cannot name the data folder %s: %s",
           FolderForBox(folder).c_str(), why.c_str());
  RefuseDataFolder(
      folder,
      {FormatText("Menu entries and the uninstall entry cannot name a folder "
                  "whose path is not UTF-8 text or holds a control character "
                  "such as a line break (%s).  Nothing was changed.",
                  why.c_str()),
       "Use a data folder whose path is plain text, then try again."});
  return false;
}

void InstallerBase::RefuseDataFolder(const std::string& folder,
                                     const FailureReason& why) {
  // Only the first refusal is kept; later causes in the same Init are not shown.
  if (!startRefusal.empty())
    return;
  startRefusalCaption = "Error";
  // The folder is first put in its shown form (shownPaths), then shortened for the box.
  startRefusal = FormatText(
      "We're sorry, but the installer cannot use its data folder:\n%s\n\n%s",
      FolderForBox(shownPaths.Path(folder)).c_str(),
      ReasonParagraphs(why).c_str());
}

void InstallerBase::SetUpLog() {
  // Opens logFilePath, so this must follow InitFolders.
  BasicLogger::Open(logFilePath);
  const std::string folder =
      FormatText("Logs/Installer/%s/ErrorLogs", componentName.c_str());
  BasicLogger::SetUploadEnabled(true);
  if (logUpload != nullptr)
    BasicLogger::SetUploadHook(logUpload);
  BasicLogger::SetErrorLogFolder(folder, "");
  // Print, error and warning output all pass through PassReport; warnings are logged as errors.
  PrintHook = &LogHookPrint;
  ErrorHook = &LogHookError;
  WarningHook = &LogHookError;
}

bool InstallerBase::InitFolders() {
  // Example layout: <common data>/<maker>/<topic>/Cores/<core>/<app>, with Temp beside Cores and
  // the uninstaller in the topic folder.
  dataRoot = Joined(
      platform::GetSpecialFolder(platform::SpecialFolder::kCommonAppData),
      settings.makerName);
  logFilePath = Joined(dataRoot, logFileName);
  topicDir = Joined(dataRoot, settings.topicName);
  tempDir = Joined(topicDir, "Temp");
  coresDir = Joined(topicDir, "Cores");
  coreDir = Joined(coresDir, settings.coreName);
  appPath = Joined(coreDir, settings.appFilename);
  // The install folder is the core folder itself, which also makes it the live folder an update
  // replaces.
  installDir = coreDir;
  startMenuDir = Joined(
      Joined(platform::GetSpecialFolder(platform::SpecialFolder::kStartMenu),
             platform::kProgramsMenuName),
      settings.shortcutFolderName);
  startMenuShortcutPath = Joined(startMenuDir, settings.shortcutName);
  uninstallerShortcutPath =
      Joined(startMenuDir, settings.uninstallerShortcutName);
  desktopDir = platform::GetSpecialFolder(platform::SpecialFolder::kDesktop);
  desktopShortcutPath = Joined(desktopDir, settings.shortcutName);
  uninstallerDir = topicDir;
  uninstallerPath = Joined(uninstallerDir, "Uninstaller.exe");
  // The key lives under the standard Windows uninstall list, named after the product.
  uninstallKeyBase =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  uninstallKeyPath = uninstallKeyBase + settings.productName;
  shownPaths = ShownPaths(ShownPlaces{
      platform::GetSpecialFolder(platform::SpecialFolder::kProfile), dataRoot,
      topicDir, coreDir, ProductName()});
  // installDir equals coreDir, so that folder is ensured twice; parents come before children in
  // this list.
  for (const std::string* folder :
       {&dataRoot, &topicDir, &tempDir, &coresDir, &coreDir, &installDir,
        &startMenuDir, &uninstallerDir})
    EnsureDirectory(*folder);
  // Reaching this line means every folder was ensured; Init catches a failure thrown on the way as
  // a filesystem_error or max_path_exception.
  return true;
}

std::string InstallerBase::ProductName() const {
  // An empty uninstall name falls back to the window title.
  return settings.uninstallName.empty() ? settings.titleText
                                        : settings.uninstallName;
}

InstallFolders InstallerBase::Folders() const {
  InstallFolders folders;
  folders.dataRoot = dataRoot;
  folders.topicDir = topicDir;
  folders.coresDir = coresDir;
  folders.coreDir = coreDir;
  folders.tempDir = tempDir;
  folders.logFilePath = logFilePath;
  folders.appPath = appPath;
  folders.installDir = installDir;
  folders.startMenuDir = startMenuDir;
  folders.startMenuShortcutPath = startMenuShortcutPath;
  folders.uninstallerShortcutPath = uninstallerShortcutPath;
  folders.desktopDir = desktopDir;
  folders.desktopShortcutPath = desktopShortcutPath;
  folders.uninstallerDir = uninstallerDir;
  folders.uninstallerPath = uninstallerPath;
  folders.uninstallKeyPath = uninstallKeyPath;
  return folders;
}

void InstallerBase::SetRunMode(const std::string& command_line) {
  const RunCommands commands = ReadRunCommands(command_line);
  for (const std::string& unknown : commands.unknown)
    LogMessage("Unknown command ignored: %s", unknown.c_str());
  noLaunch = commands.noLaunch;
  // Without -update the run is a fresh installation.
  if (commands.update) {
    mode = kInstallModeUpdate;
    modeNoun = "update";
  } else {
    mode = kInstallModeInstall;
    modeNoun = "installation";
  }
  modeNounCap = modeNoun;
  // modeNoun is never empty here, so [0] exists; "update" becomes "Update".
  modeNounCap[0] = static_cast<char>(
      std::toupper(static_cast<unsigned char>(modeNounCap[0])));
}

namespace {

// The picture as the layout draws it: its own pixels at scale 1, else
// resampled smoothly once, here, rather than stretched at every paint.
platform::Image AtScale(platform::Image image, double scale) {
  // An empty image, or one already at scale 1, is returned as it came, without resampling.
  if (scale == 1 || image.Empty())
    return image;
  return platform::ScaleImage(image, Scaled(image.width, scale),
                              Scaled(image.height, scale));
}

}  // namespace

bool InstallerBase::InitWindow() {
  // Without a window the layout uses scale 1.
  const double scale = window != nullptr ? window->Scale() : 1.0;
  platform::Image image =
      resources_.images(static_cast<uint32_t>(config.GetResourceId("Image")));
  platform::Image bar_bg = resources_.images(
      static_cast<uint32_t>(config.GetResourceId("ProgBarBG")));
  // The layout reads the pictures' sizes before the pictures are moved into their drawing objects
  // below.
  layout = LayOutWindow(settings, image.width, image.height, bar_bg.width,
                        bar_bg.height, scale);

  productImage.SetWindow(window);
  productImage.SetImage(AtScale(std::move(image), scale));
  productImage.SetPosition(layout.image.left, layout.image.top);

  progressBar.SetWindow(window);
  progressBar.SetImages(
      AtScale(std::move(bar_bg), scale),
      AtScale(resources_.images(static_cast<uint32_t>(
                  config.GetResourceId("ProgBarFill"))),
              scale));
  progressBar.SetRect(layout.bar);
  progressBar.Invalidate();
  progressBar.SetColours(settings.emptyBG, settings.emptyBorder,
                         settings.filledBG, settings.filledBorder);

  statusLine.SetWindow(window);
  statusLine.SetRect(layout.status);
  statusLine.Invalidate();
  statusLine.SetFontHeight(layout.statusFontHeight);
  statusLine.SetFormat(platform::kTextCenter | platform::kTextWordBreak);
  statusLine.Invalidate();
  statusLine.SetText("");

  closeControl.SetWindow(window);
  closeControl.SetRect(layout.close);
  closeControl.SetColours({settings.windowBG, settings.windowBorder,
                           statusLine.Colour(), settings.filledBG,
                           settings.filledBorder, settings.windowBG});
  return true;
}

void InstallerBase::AttachWindow(platform::Window* handle) {
  window = handle;
  // A non-null window gets a full new layout each time it is attached.
  if (handle != nullptr) {
    InitWindow();
    return;
  }
  // The drawing objects would otherwise invalidate a window that is gone.
  productImage.SetWindow(nullptr);
  progressBar.SetWindow(nullptr);
  statusLine.SetWindow(nullptr);
  closeControl.SetWindow(nullptr);
}

void InstallerBase::ShowStatus(const std::string& text) {
  statusLine.SetText(text);
}

void InstallerBase::ShowBar(float fraction) {
  // A negative shownBar_ means the bar was never shown, so its first showing repaints it whole;
  // later moves repaint only when InvalidateIfMoved finds a change.
  if (shownBar_ < 0)
    progressBar.Invalidate();
  shownBar_ = fraction;
  progressBar.InvalidateIfMoved(fraction);
}

void InstallerBase::PaintBar(platform::Canvas& canvas) const {
  // Until ShowBar is called the bar is not drawn at all.
  if (shownBar_ >= 0)
    progressBar.Paint(canvas, shownBar_);
}

bool InstallerBase::IsControlAt(int32_t x, int32_t y) const {
  return closeControl.Contains(x, y);
}

void InstallerBase::FollowPointer(int32_t x, int32_t y) {
  closeControl.FollowPointer(x, y);
}

void InstallerBase::Paint(platform::Canvas& canvas) {
  if (settings.windowBackground) {
    // Before the window is laid out, its configured size.
    const bool laid_out = layout.width > 0;
    canvas.Rectangle(
        platform::Rect{0, 0, laid_out ? layout.width : settings.width,
                       laid_out ? layout.height : settings.height},
        settings.windowBorder, settings.windowBG);
  }
  // The progress bar is not drawn here; PaintBar does that separately.
  productImage.Paint(canvas);
  statusLine.Paint(canvas);
  closeControl.Paint(canvas);
}
