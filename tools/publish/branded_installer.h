// Brands a shipped installer for another product without relinking it:
// the resource block of the installer and of the uninstaller it carries
// is replaced by the product's, the carried files are packed again, and
// the result is written as one new executable.
//
// `from` must be an installer built here (a resource section, an asset
// block carrying "Uninstaller.exe"); anything else is refused with the
// reason. `out` is written under a temporary name in its folder and
// renamed into place at the end, executable, so a failure leaves whatever
// was there before. Blocks on the file system; main thread; nothing
// throws.
#ifndef TOOLS_PUBLISH_BRANDED_INSTALLER_H_
#define TOOLS_PUBLISH_BRANDED_INSTALLER_H_

#include <cstdint>
#include <string>
#include <vector>

bool WriteBrandedInstaller(const std::string& from,
                           const std::string& out,
                           const std::vector<uint8_t>& block,
                           std::string* why);

#endif  // TOOLS_PUBLISH_BRANDED_INSTALLER_H_
