#include "engine/shell_link_file.h"

#include "platform/shell_link.h"
#include "support/report.h"
#include "support/system_error_text.h"

bool CreateShellLinkFile(const std::string& target,
                         const std::string& link_path) {
  if (platform::SaveShellLink(target, link_path))
    return true;
  // A missing shortcut does not fail the installation, so it stays out of
  // the log's error count.
  DebugTrace("Installer::CreateShellLink(): Could not save %s %s\n",
             link_path.c_str(), LastSystemErrorText().c_str());
  return false;
}
