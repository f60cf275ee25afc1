#include "uninstaller/uninstaller.h"

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <utility>

namespace fs = boost::filesystem;

namespace {

// How a path can appear in an Exec line: as is, escaped once inside quotes
// ("\", "\"", "`" and "$" take a backslash) and escaped again as a string
// value (every backslash doubled).
std::vector<std::string> ExecForms(const std::string& path) {
  std::string quoted;
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  std::string doubled;
  for (char c : quoted) {
    if (c == '\\')
      doubled += '\\';
    doubled += c;
  }
  return {path, quoted, doubled};
}

bool MentionsTarget(const std::string& entry_path, const std::string& target) {
  if (target.empty())
    return false;
  std::ifstream in(entry_path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  for (const std::string& form : ExecForms(target)) {
    if (text.find("Exec=\"" + form + "\"") != std::string::npos ||
        text.find("Exec=" + form) != std::string::npos)
      return true;
  }
  return false;
}

std::string WithReason(const std::string& path, const std::string& reason) {
  return path + ": " + reason;
}

}  // namespace

Uninstaller::Uninstaller(UninstallPlan plan, RegistryKeyRemover remove_key)
    : plan_(std::move(plan)), remove_key_(std::move(remove_key)) {}

UninstallOutcome Uninstaller::Run() {
  outcome_ = UninstallOutcome();
  const std::string data_base = fs::path(plan_.dataRoot).parent_path().string();
  RemoveDesktopEntry(plan_.startMenuShortcutPath, plan_.programsMenuDir,
                     plan_.appPath);
  RemoveDesktopEntry(plan_.desktopShortcutPath, plan_.desktopDir,
                     plan_.appPath);
  RemoveDesktopEntry(plan_.uninstallerShortcutPath, plan_.programsMenuDir,
                     plan_.uninstallerPath);
  RemoveFile(plan_.versionFilePath, data_base);
  RemoveTree(plan_.coreDir, data_base);
  RemoveTree(plan_.tempDir, data_base);
  // Without these two a half-removed product could not be found again.
  if (outcome_.Complete())
    RemoveRegistryKey();
  if (outcome_.Complete())
    RemoveFile(plan_.uninstallerPath, data_base);
  RemoveIfEmpty(plan_.coresDir, data_base);
  RemoveIfEmpty(plan_.topicDir, data_base);
  RemoveIfEmpty(plan_.dataRoot, data_base);
  if (plan_.startMenuDir != plan_.programsMenuDir)
    RemoveIfEmpty(plan_.startMenuDir, plan_.programsMenuDir);
  return outcome_;
}

bool Uninstaller::IsSafe(const std::string& path, const std::string& base) {
  if (path.empty())
    return false;
  const fs::path relative =
      fs::path(path).lexically_normal().lexically_relative(
          fs::path(base).lexically_normal());
  bool below = !base.empty() && !relative.empty() && relative != ".";
  for (const fs::path& part : relative)
    below = below && part != "..";
  if (!below) {
    outcome_.keptAlone.push_back(
        WithReason(path, "outside " + (base.empty() ? "its folder" : base)));
    return false;
  }
  // The base itself may be a link (a home folder often is); what the
  // product made below it may not.
  fs::path walk(base);
  boost::system::error_code error;
  for (auto it = relative.begin(); std::next(it) != relative.end(); ++it) {
    walk /= *it;
    if (fs::is_symlink(fs::symlink_status(walk, error))) {
      outcome_.keptAlone.push_back(
          WithReason(path, "reached through the link " + walk.string()));
      return false;
    }
  }
  return true;
}

void Uninstaller::RemoveDesktopEntry(const std::string& path,
                                     const std::string& base,
                                     const std::string& target) {
  boost::system::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (!fs::exists(status) || !IsSafe(path, base))
    return;
  if (!fs::is_regular_file(status) || !MentionsTarget(path, target)) {
    outcome_.keptAlone.push_back(
        WithReason(path, "does not start " + target + "; not ours"));
    return;
  }
  RemoveFile(path, base);
}

void Uninstaller::RemoveFile(const std::string& path, const std::string& base) {
  boost::system::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (!fs::exists(status) || !IsSafe(path, base))
    return;
  if (fs::is_directory(status)) {
    outcome_.keptAlone.push_back(WithReason(path, "a folder, expected a file"));
    return;
  }
  if (fs::remove(path, error))
    outcome_.removed.push_back(path);
  else
    outcome_.failed.push_back(WithReason(path, error.message()));
}

void Uninstaller::RemoveTree(const std::string& path, const std::string& base) {
  boost::system::error_code error;
  if (!fs::exists(fs::symlink_status(path, error)) || !IsSafe(path, base))
    return;
  if (fs::is_directory(fs::symlink_status(path, error)) &&
      fs::is_empty(path, error)) {
    RemoveIfEmpty(path, base);
    return;
  }
  // remove_all unlinks links without following them, the folder itself
  // included.
  fs::remove_all(path, error);
  if (error)
    outcome_.failed.push_back(WithReason(path, error.message()));
  else
    outcome_.removed.push_back(path);
}

void Uninstaller::RemoveRegistryKey() {
  if (plan_.uninstallKeyPath.empty() || !remove_key_)
    return;
  bool existed = false;
  const std::string name = "registry key " + plan_.uninstallKeyPath;
  if (!remove_key_(plan_.uninstallKeyPath, &existed))
    outcome_.failed.push_back(WithReason(name, "could not be removed"));
  else if (existed)
    outcome_.removed.push_back(name);
}

void Uninstaller::RemoveIfEmpty(const std::string& path,
                                const std::string& base) {
  boost::system::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (!fs::is_directory(status) || !fs::is_empty(path, error) || error)
    return;
  if (!IsSafe(path, base))
    return;
  // Empty folders are tidied, not reported: the folder code creates the
  // product's folders even when nothing is installed.
  if (!fs::remove(path, error))
    outcome_.failed.push_back(WithReason(path, error.message()));
}
