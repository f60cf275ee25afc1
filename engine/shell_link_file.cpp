/*
 * Saves the shortcut, and on failure sorts the platform error into a missing folder or any other
 * failure, logging each case.
 */
#include "engine/shell_link_file.h"

#include <boost/filesystem/path.hpp>

#include "platform/shell_link.h"
#include "platform/system_error.h"
#include "support/basic_logger.h"
#include "support/file_paths.h"
#include "support/system_error_text.h"

ShellLinkResult CreateShellLinkFile(const std::string& target,
                                    const std::string& link_path,
                                    const std::string& icon) {
  if (platform::SaveShellLink(target, link_path, icon))
    return ShellLinkResult::kSaved;
  const int error = platform::LastErrorCode();
  // The path the platform actually saves under, which may differ from link_path. It is used for
  // the folder check and for both messages.
  const std::string saved_as = platform::ShellLinkFilePath(link_path);
  // A missing-file error counts as a missing folder only when the parent folder really is absent;
  // otherwise it falls through to kFailed.
  if (platform::IsMissingError(error) &&
      !IsExistingFolder(
          boost::filesystem::path(saved_as).parent_path().string())) {
    LogMessage(
        "Installer::CreateShellLink(): Skipped %s: its folder does "
        "not exist",
        saved_as.c_str());
    return ShellLinkResult::kFolderMissing;
  }
  // The plain-text error gets a readable reason; any other error uses the system's own text.
  const std::string reason = error == platform::NotPlainTextError()
                                 ? std::string(
                                       "the target, name or icon is not UTF-8 "
                                       "text without control characters")
                                 : LastSystemErrorText();
  LogError("Installer::CreateShellLink(): Could not save %s: %s",
           saved_as.c_str(), reason.c_str());
  return ShellLinkResult::kFailed;
}
