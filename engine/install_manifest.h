// The record of what an installation put on the computer, so that the
// uninstaller removes exactly that and keeps what the user added: the
// files, folders and links its packages wrote into the core folder, the
// desktop entries it wrote and the icon files of the user's icon theme.
//
// Stored as "manifest.txt" in the product's data folder (beside
// "version.txt"), UTF-8 text, one record a line, each line ending in "\n":
//
//   installer manifest 1
//   version 3
//   folder data
//   file data/levels.dat
//   link lib/libfoo.so
//   entry /home/ann/.local/share/applications/Lumenfield/Lumenfield.desktop
//   icon /home/ann/.local/share/icons/hicolor/48x48/apps/Maker-Topic.png
//
// The first line is exactly "installer manifest 1". "version" records the
// version of the package last committed ("version none" for a package that
// came without one); manifests written before it have no such line. Every
// other line is a
// type word, one space and a path: "file", "folder" and "link" take a path
// relative to the core folder, '/'-separated, with no empty, "." or ".."
// component; "entry" (a desktop entry as saved) and "icon" take an
// absolute path without "." or ".." components. In a path, '\' is written
// "\\" and every byte that is a control character (0x00-0x1F, 0x7F) or not
// part of well-formed UTF-8 is written "\xHH" (two hex digits), so every
// name a file system allows fits on one line. Records are sorted by type
// and path; blank lines are ignored, anything else is refused by Load.
//
// Thread rules: a value type, no shared state. Load and Save block on the
// file system. Nothing throws.
#ifndef ENGINE_INSTALL_MANIFEST_H_
#define ENGINE_INSTALL_MANIFEST_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class InstallManifest {
 public:
  enum class ItemKind { kFile, kFolder, kLink };

  static constexpr const char* kFileName = "manifest.txt";
  static constexpr const char* kHeader = "installer manifest 1";

  // `topic_dir` joined with kFileName.
  static std::string PathIn(const std::string& topic_dir);

  // Reads the manifest at `path` into `manifest`. False, with `error`
  // saying why (and on which line), when the file cannot be read or a line
  // is not a record as above; `manifest` is then unchanged. A missing file
  // is an error too: callers that allow one check for the file first.
  static bool Load(const std::string& path,
                   InstallManifest* manifest,
                   std::string* error);

  // Writes the manifest atomically (a crash leaves the old one or the new
  // one). False, reported to the log, with the system's code as the last
  // error, when it cannot be written.
  bool Save(const std::string& path) const;

  // The manifest after a package has written `written` into `core_dir`:
  // names as the unzip reports them, relative to the core folder,
  // '/'-separated, a folder possibly ending in '/'. Each name that exists
  // in the core folder is recorded with its kind as found there (a link is
  // never followed), with every folder on its way; names with "." or ".."
  // components are ignored. The previous records stay while their path
  // still exists in the core folder, since an update keeps the files its
  // package no longer names; entries and icons stay as they were.
  static InstallManifest Updated(const InstallManifest& previous,
                                 const std::vector<std::string>& written,
                                 const std::string& core_dir);

  // Every name below `core_dir` (links not followed), as Updated would
  // take them.
  static std::vector<std::string> NamesBelow(const std::string& core_dir);

  // The text Save writes.
  std::string Text() const;

  static constexpr int32_t kVersionUnknown = -1;
  static constexpr int32_t kNoVersion = 0;
  // The installed package's version, kNoVersion, or kVersionUnknown (no
  // record).
  int32_t version = kVersionUnknown;
  // Relative path -> kind.
  std::map<std::string, ItemKind> items;
  // Absolute paths of the desktop entries written (an entry whose folder
  // did not exist was never made and is not here).
  std::set<std::string> desktopEntries;
  // Absolute paths of the icon files written.
  std::set<std::string> icons;
};

// What the run sequence calls once a package's items are in the core
// folder (at the commit): the manifest in `topic_dir` becomes
// InstallManifest::Updated of the previous one (none, or a damaged one,
// which is reported, counts as empty) with `written`, and is saved. False
// when it cannot be saved (reported).
bool RecordPackageItems(const std::string& topic_dir,
                        const std::string& core_dir,
                        const std::vector<std::string>& written,
                        int32_t version);

// The version the manifest in `topic_dir` records; kVersionUnknown when it
// has none or cannot be read.
int32_t RecordedVersion(const std::string& topic_dir);

// The one-line form of a path in the manifest, and back. UnescapeManifestPath
// answers false for a malformed escape.
std::string EscapeManifestPath(const std::string& path);
bool UnescapeManifestPath(const std::string& text, std::string* path);

#endif  // ENGINE_INSTALL_MANIFEST_H_
