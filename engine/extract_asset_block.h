// Installer::ExtractAssets: unpacks the asset block of the installer's own
// executable into the topic's temporary folder and moves the uninstaller
// from there to its place. Runs on the window thread; blocks on the file
// system; never throws.
#ifndef ENGINE_EXTRACT_ASSET_BLOCK_H_
#define ENGINE_EXTRACT_ASSET_BLOCK_H_

#include <string>

inline constexpr const char* kUninstallerFileName = "Uninstaller.exe";

// Extracts every entry of the block in `executable_path` (ModulePath() for
// the running installer) below `temp_dir`, then moves
// `temp_dir`/Uninstaller.exe to `uninstaller_path`, replacing an older one,
// and makes it executable.
//
// False only when the block cannot be opened ("Archive corrupt" in the
// log). Single entries never stop the run; each of these is reported and
// skipped: a name that is empty or would leave `temp_dir` (absolute, "..");
// a target path of kMaxPath characters or more; a folder or file that
// cannot be made; a damaged or short entry (its partial file is removed,
// so a damaged uninstaller never replaces a good one). A failed move is
// reported as "Could not copy uninstaller from %s to %s".
bool ExtractAssetBlock(const std::string& executable_path,
                       const std::string& temp_dir,
                       const std::string& uninstaller_path);

#endif  // ENGINE_EXTRACT_ASSET_BLOCK_H_
