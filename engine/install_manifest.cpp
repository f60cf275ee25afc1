/*
 * Reads, writes and updates the install manifest. This is a text file in a topic folder that
 * records the files, folders and links a package placed below its core folder, the desktop entries
 * and icons it installed, and a version. Each line after a fixed header is a record word, one
 * space and an escaped path. Load parses these lines with ParseLine and gives either a complete
 * manifest or an error naming the line, and Text writes the same form back. RecordPackageItems
 * loads the old manifest if present, rebuilds it with Updated from what is on disk, sets the
 * version and saves atomically.
 */
#include "engine/install_manifest.h"

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/plain_text.h"
#include "platform/saved_file.h"
#include "platform/system_error.h"
#include "support/basic_logger.h"
#include "support/text_utils.h"

namespace fs = boost::filesystem;

namespace {

constexpr const char* kFileWord = "file";
constexpr const char* kFolderWord = "folder";
constexpr const char* kLinkWord = "link";
constexpr const char* kEntryWord = "entry";
constexpr const char* kIconWord = "icon";
constexpr const char* kVersionWord = "version";
constexpr const char* kNoVersionWord = "none";

bool ParseVersion(const std::string& text, int32_t* version) {
  if (text == kNoVersionWord) {
    *version = InstallManifest::kNoVersion;
    return true;
  }
  // At most ten digits keeps stoll within long long. "0012" reads as 12, while "4294967295" passes
  // this test and is refused by the INT32_MAX check.
  if (text.empty() || text.size() > 10 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const long long value = std::stoll(text);
  if (value > INT32_MAX)
    return false;
  *version = static_cast<int32_t>(value);
  return true;
}

// kFile, and any value outside the listed cases, is written as "file".
const char* WordOf(InstallManifest::ItemKind kind) {
  switch (kind) {
    case InstallManifest::ItemKind::kFolder:
      return kFolderWord;
    case InstallManifest::ItemKind::kLink:
      return kLinkWord;
    case InstallManifest::ItemKind::kFile:
      break;
  }
  return kFileWord;
}

// Splits a '/'-separated path; false when a component is empty, "." or
// "..".
bool SplitClean(const std::string& path,
                size_t start,
                std::vector<std::string>* parts) {
  std::string part;
  std::istringstream in(path.substr(start));
  // getline yields no part after a final '/', so a trailing slash is caught by the path.back()
  // check instead; "a/b/" and "a//b" are both refused.
  while (std::getline(in, part, '/')) {
    if (part.empty() || part == "." || part == "..")
      return false;
    parts->push_back(part);
  }
  return !parts->empty() && path.back() != '/';
}

bool IsCleanRelative(const std::string& path) {
  std::vector<std::string> parts;
  // The parts vector only serves SplitClean; callers need only the verdict.
  return !path.empty() && path[0] != '/' && SplitClean(path, 0, &parts);
}

bool IsCleanAbsolute(const std::string& path) {
  std::vector<std::string> parts;
  // A lone "/" is too short, and a path such as "/usr/share/x" is split from index 1.
  return path.size() > 1 && path[0] == '/' && SplitClean(path, 1, &parts);
}

bool ParseLine(const std::string& line,
               InstallManifest* manifest,
               std::string* why) {
  // The record word ends at the first space, and the rest of the line, spaces included, is the
  // escaped path.
  const size_t space = line.find(' ');
  const std::string word = line.substr(0, space);
  if (word == kVersionWord) {
    if (space == std::string::npos ||
        !ParseVersion(line.substr(space + 1), &manifest->version)) {
      *why = "not a version";
      return false;
    }
    return true;
  }
  std::string path;
  if (space == std::string::npos ||
      !UnescapeManifestPath(line.substr(space + 1), &path)) {
    *why = "not a record";
    return false;
  }
  if (word == kEntryWord || word == kIconWord) {
    if (!IsCleanAbsolute(path)) {
      *why = "not a plain absolute path";
      return false;
    }
    (word == kEntryWord ? manifest->desktopEntries : manifest->icons)
        .insert(path);
    return true;
  }
  if (!IsCleanRelative(path)) {
    *why = "not a plain relative path";
    return false;
  }
  // A repeated path keeps the kind from its last line.
  if (word == kFileWord)
    manifest->items[path] = InstallManifest::ItemKind::kFile;
  else if (word == kFolderWord)
    manifest->items[path] = InstallManifest::ItemKind::kFolder;
  else if (word == kLinkWord)
    manifest->items[path] = InstallManifest::ItemKind::kLink;
  else
    *why = "unknown record type \"" + word + "\"";
  // Load passes `why` in empty, so success means that no reason was set.
  return why->empty();
}

// What a name in the core folder is, without following a link; false when
// it is not there (or is something no package writes).
bool KindAt(const fs::path& path, InstallManifest::ItemKind* kind) {
  boost::system::error_code error;
  // symlink_status does not follow links, and errors stay in `error`. A missing path yields a
  // status that matches none of the tests, so the function returns false.
  const fs::file_status status = fs::symlink_status(path, error);
  if (fs::is_symlink(status))
    *kind = InstallManifest::ItemKind::kLink;
  else if (fs::is_directory(status))
    *kind = InstallManifest::ItemKind::kFolder;
  else if (fs::is_regular_file(status))
    *kind = InstallManifest::ItemKind::kFile;
  else
    return false;
  return true;
}

}  // namespace

std::string EscapeManifestPath(const std::string& path) {
  std::string out;
  for (size_t i = 0; i < path.size();) {
    uint32_t code = 0;
    size_t length = platform::Utf8CharacterLength(path, i, &code);
    // A whole valid UTF-8 character that is printable and not a backslash is copied as is;
    // everything else is escaped one byte at a time.
    if (length != 0 && code >= 0x20 && code != 0x7F && code != '\\') {
      out.append(path, i, length);
      i += length;
      continue;
    }
    if (path[i] == '\\') {
      out += "\\\\";
    } else {
      char escape[8];
      // Control bytes, DEL and bytes of invalid UTF-8 become \xHH; a tab, for example, becomes
      // \x09. This way a newline in a name cannot split a record.
      std::snprintf(escape, sizeof(escape), "\\x%02X",
                    static_cast<unsigned>(static_cast<unsigned char>(path[i])));
      out += escape;
    }
    ++i;
  }
  return out;
}

// Reverses EscapeManifestPath; `*path` is left untouched when the text fails.
bool UnescapeManifestPath(const std::string& text, std::string* path) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
      continue;
    }
    // A backslash must start either "\\" or "\x" followed by two hex digits. A lone or truncated
    // escape fails the whole text.
    if (i + 3 >= text.size() || text[i + 1] != 'x')
      return false;
    const int high = HexDigitValue(text[i + 2]);
    const int low = HexDigitValue(text[i + 3]);
    if (high < 0 || low < 0)
      return false;
    out += static_cast<char>(high * 16 + low);
    i += 3;
  }
  *path = out;
  return true;
}

std::string InstallManifest::PathIn(const std::string& topic_dir) {
  return (fs::path(topic_dir) / kFileName).string();
}

bool InstallManifest::Load(const std::string& path,
                           InstallManifest* manifest,
                           std::string* error) {
  // Binary mode keeps line bytes as stored; getline splits on '\n' only.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  InstallManifest loaded;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string why;
    // The first line must match kHeader exactly; later blank lines are skipped.
    if (number == 1) {
      if (line != kHeader) {
        *error = path + ":1: not an install manifest";
        return false;
      }
    } else if (!line.empty() && !ParseLine(line, &loaded, &why)) {
      *error = path + ":" + std::to_string(number) + ": " + why;
      return false;
    }
  }
  // A file with no lines at all is not a manifest, and a read error is reported the same way as an
  // unreadable file.
  if (in.bad() || number == 0) {
    *error = path + ": cannot be read";
    return false;
  }
  *manifest = std::move(loaded);
  return true;
}

std::string InstallManifest::Text() const {
  std::string text = std::string(kHeader) + "\n";
  // A version line is written only for kNoVersion or a positive number; any other value is left
  // out.
  if (version == kNoVersion)
    text += std::string(kVersionWord) + " " + kNoVersionWord + "\n";
  else if (version > 0)
    text += std::string(kVersionWord) + " " + std::to_string(version) + "\n";
  // Records are written in this order: items, then desktop entries, then icons, each path escaped.
  for (const auto& item : items)
    text += std::string(WordOf(item.second)) + " " +
            EscapeManifestPath(item.first) + "\n";
  for (const std::string& entry : desktopEntries)
    text += std::string(kEntryWord) + " " + EscapeManifestPath(entry) + "\n";
  for (const std::string& icon : icons)
    text += std::string(kIconWord) + " " + EscapeManifestPath(icon) + "\n";
  return text;
}

bool InstallManifest::Save(const std::string& path) const {
  if (platform::SaveFileAtomically(path, Text()))
    return true;
  const int code = platform::LastErrorCode();
  LogError("InstallManifest::Save(): Could not write %s: %s", path.c_str(),
           platform::SystemMessage(code).c_str());
  // The error code is set again after LogError so that the caller reads the code of the failed
  // save.
  platform::SetLastErrorCode(code);  // for the caller's reason
  return false;
}

InstallManifest InstallManifest::Updated(
    const InstallManifest& previous,
    const std::vector<std::string>& written,
    const std::string& core_dir) {
  // Desktop entries, icons and the version are carried over unchanged; only the items are rebuilt.
  InstallManifest next;
  next.desktopEntries = previous.desktopEntries;
  next.icons = previous.icons;
  next.version = previous.version;
  const fs::path core(core_dir);
  ItemKind kind = ItemKind::kFile;
  for (const auto& item : previous.items) {
    // A previous item stays only if something is still at its path, and it is recorded with the
    // kind found now.
    if (KindAt(core / item.first, &kind))
      next.items[item.first] = kind;
  }
  for (std::string name : written) {
    // Trailing slashes are stripped so that "lib/" matches "lib". Names that are not clean or not
    // present are skipped.
    while (!name.empty() && name.back() == '/')
      name.pop_back();
    if (!IsCleanRelative(name) || !KindAt(core / name, &kind))
      continue;
    next.items[name] = kind;
    // The folders on the way were made for it (or already recorded).
    for (size_t slash = name.rfind('/'); slash != std::string::npos;
         slash = name.rfind('/', slash - 1)) {
      const std::string folder = name.substr(0, slash);
      if (KindAt(core / folder, &kind) && kind == ItemKind::kFolder)
        next.items[folder] = kind;
      if (slash == 0)
        break;
    }
  }
  return next;
}

std::vector<std::string> InstallManifest::NamesBelow(
    const std::string& core_dir) {
  std::vector<std::string> names;
  boost::system::error_code error;
  const fs::path core(core_dir);
  // Iteration stops at the first error and returns the names gathered so far; a missing core
  // folder gives an empty list.
  for (fs::recursive_directory_iterator it(core, error), end;
       !error && it != end; it.increment(error)) {
    // Names are relative to the core folder with '/' separators, the form Updated accepts.
    names.push_back(it->path().lexically_relative(core).generic_string());
  }
  return names;
}

int32_t RecordedVersion(const std::string& topic_dir) {
  const std::string path = InstallManifest::PathIn(topic_dir);
  InstallManifest manifest;
  std::string error;
  boost::system::error_code status_error;
  // A missing manifest and one that fails to load both give kVersionUnknown.
  if (!fs::exists(fs::symlink_status(path, status_error)) ||
      !InstallManifest::Load(path, &manifest, &error))
    return InstallManifest::kVersionUnknown;
  return manifest.version;
}

bool RecordPackageItems(const std::string& topic_dir,
                        const std::string& core_dir,
                        const std::vector<std::string>& written,
                        int32_t version) {
  const std::string path = InstallManifest::PathIn(topic_dir);
  InstallManifest previous;
  std::string error;
  boost::system::error_code status_error;
  // A manifest that fails to load is logged and replaced: `previous` stays empty, so only the
  // items on disk now are recorded.
  if (fs::exists(fs::symlink_status(path, status_error)) &&
      !InstallManifest::Load(path, &previous, &error))
    LogError("InstallManifest::Load(): %s; starting a new record",
             error.c_str());
  InstallManifest next = InstallManifest::Updated(previous, written, core_dir);
  // The new version replaces the carried-over one.
  next.version = version;
  return next.Save(path);
}
