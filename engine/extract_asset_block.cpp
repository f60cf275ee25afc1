/*
 * Unpacks every entry of the asset block in an executable into a temporary folder, then moves the
 * uninstaller out of that folder. ExtractAssetBlock opens the archive and walks its entries with
 * FirstEntry and NextEntry, handing each sound entry to ExtractOne. ExtractOne cleans the stored
 * name with SafeRelativeName, creates the entry's folder, removes any leftover file and asks the
 * archive to write the entry. Every per-entry failure is logged and skipped, so only a failed open
 * stops the run. The archive is closed before MoveUninstaller runs, and the move is tried whether
 * or not any entry was extracted.
 */
#include "engine/extract_asset_block.h"

#include <boost/filesystem.hpp>
#include <memory>
#include <vector>

#include "engine/asset_archive.h"
#include "platform/file_system.h"
#include "support/basic_logger.h"
#include "support/file_paths.h"
#include "support/system_error_text.h"

namespace {

// The stored name as a path below the extraction folder: separators become
// '/', empty and "." steps are dropped. Empty when the name is empty, is
// absolute or climbs out with "..".
std::string SafeRelativeName(const std::string& stored) {
  // A leading separator marks an absolute name, which is refused rather than stripped, so "/etc/x"
  // gives empty instead of "etc/x".
  if (stored.empty() || stored[0] == '/' || stored[0] == '\\')
    return std::string();
  std::string result;
  size_t start = 0;
  // The loop runs once past the last separator so that the final step is read. A trailing
  // separator yields an empty step that is dropped, so "a\\.\\b/" gives "a/b".
  while (start <= stored.size()) {
    size_t end = stored.find_first_of("/\\", start);
    if (end == std::string::npos)
      end = stored.size();
    std::string step = stored.substr(start, end - start);
    // Any ".." step refuses the whole name, even one that would stay inside the folder, such as
    // "a/../b".
    if (step == "..")
      return std::string();
    if (!step.empty() && step != ".")
      result += (result.empty() ? "" : "/") + step;
    start = end + 1;
  }
  return result;
}

// Log text for a failed extraction. kDone, and any value outside the listed cases, falls through
// to "done".
const char* ResultText(AssetExtractResult result) {
  switch (result) {
    case AssetExtractResult::kNotOpen:
      return "archive not open";
    case AssetExtractResult::kCannotCreate:
      return "could not create it";
    case AssetExtractResult::kDamaged:
      return "entry is damaged";
    case AssetExtractResult::kWriteFailed:
      return "could not write it";
    case AssetExtractResult::kDone:
      break;
  }
  return "done";
}

// Ensures the entry's folder part below `temp_dir`; false when reported.
bool EnsureEntryFolder(const std::string& temp_dir, const std::string& name) {
  // An entry that sits directly in the folder has no folder part, so nothing needs to be created.
  std::string folder_part = ParentFolderText(name);
  if (folder_part.empty())
    return true;
  std::string folder = temp_dir;
  AddTrailingBackslash(folder);
  folder += folder_part;
  // A thrown filesystem_error is handled like a false return: both reach the same log line.
  try {
    if (EnsureDirectory(folder))
      return true;
  } catch (const boost::filesystem::filesystem_error&) {
  }
  LogError("ExtractAssets(): Could not create folder %s for %s", folder.c_str(),
           name.c_str());
  return false;
}

void ExtractOne(AssetArchive& archive,
                const AssetEntry& entry,
                const std::string& temp_dir) {
  LogMessage(" Extracting %s...", entry.name.c_str());
  // The check runs on the stored name, and only the cleaned name is used from here on, so the
  // written path never holds "..", an absolute start or backslashes.
  std::string name = SafeRelativeName(entry.name);
  if (name.empty()) {
    LogError("ExtractAssets(): Refused entry name \"%s\" outside %s",
             entry.name.c_str(), temp_dir.c_str());
    return;
  }
  if (!EnsureEntryFolder(temp_dir, name))
    return;
  std::string target = temp_dir;
  try {
    // JoinPath throws max_path_exception when the joined path is too long; the entry is then
    // skipped.
    JoinPath(target, name);
  } catch (const max_path_exception&) {
    LogError("ExtractAssets(): Path of %s in %s is too long, skipped",
             name.c_str(), temp_dir.c_str());
    return;
  }
  // A file already at the target has its attributes reset to normal and is deleted before
  // ExtractEntry writes the new one.
  if (IsExistingFile(target)) {
    platform::SetFileAttributes(target, platform::kAttributeNormal);
    RemoveFile(target);
  }
  // Any result other than kDone is only logged; the caller goes on with the next entry.
  AssetExtractResult result = archive.ExtractEntry(entry, target);
  if (result != AssetExtractResult::kDone)
    LogError("ExtractAssets(): Could not extract %s: %s", target.c_str(),
             ResultText(result));
}

void MoveUninstaller(const std::string& temp_dir,
                     const std::string& uninstaller_path) {
  std::string source = temp_dir;
  try {
    // The same log text covers both a source path too long to build and a failed move.
    JoinPath(source, kUninstallerFileName);
  } catch (const max_path_exception&) {
    LogError("Could not copy uninstaller from %s to %s", temp_dir.c_str(),
             uninstaller_path.c_str());
    return;
  }
  // MoveFileReplace replaces an uninstaller already at the destination. When the move fails, the
  // executable-bit step is skipped.
  if (!platform::MoveFileReplace(source, uninstaller_path)) {
    LogError("Could not copy uninstaller from %s to %s", source.c_str(),
             uninstaller_path.c_str());
    return;
  }
  // The block keeps no file modes; a program needs its execute bits here.
  if (!platform::SetExecutable(uninstaller_path))
    LogError("ExtractAssets(): Could not make %s executable %s",
             uninstaller_path.c_str(), LastSystemErrorText().c_str());
}

}  // namespace

bool ExtractAssetBlock(const std::string& executable_path,
                       const std::string& temp_dir,
                       const std::string& uninstaller_path) {
  LogMessage("Extract assets...");
  AssetArchive archive;
  // An empty path is refused before Open is tried. This is the only case that returns false.
  if (executable_path.empty() || !archive.Open(executable_path)) {
    LogError("Archive corrupt");
    return false;
  }
  // Without a usable folder no entry can land anywhere sensible; the
  // uninstaller move below then reports the missing file.
  bool folder_set = !temp_dir.empty() && temp_dir.size() <= kMaxPath;
  if (!folder_set)
    LogError("ExtractAssets(): No usable extraction folder \"%s\"",
             temp_dir.c_str());
  std::unique_ptr<AssetEntry> entry =
      folder_set ? archive.FirstEntry() : nullptr;
  while (entry != nullptr) {
    // An entry whose recorded offset differs from the position its header was read at is logged
    // and not extracted, but NextEntry still moves past it.
    if (entry->offset != entry->position)
      LogError("ExtractAssets(): Entry header at %llu is damaged",
               static_cast<unsigned long long>(entry->position));
    else
      ExtractOne(archive, *entry, temp_dir);
    // NextEntry takes ownership of the current entry and returns the following one, or null at the
    // end of the block.
    entry = archive.NextEntry(std::move(entry));
  }
  archive.Close();
  // Runs even when the folder was unusable or entries failed; the return value stays true.
  MoveUninstaller(temp_dir, uninstaller_path);
  return true;
}
