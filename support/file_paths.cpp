/*
 * Wraps Boost.Filesystem and the platform layer for building paths, checking them and showing
 * them. The checks pass an error_code, so a missing or unreadable path answers false instead of
 * throwing. Only JoinPath's length limit and EnsureDirectory's folder creation throw.
 */
#include "support/file_paths.h"

#include <boost/filesystem.hpp>
#include <cstdio>

#include "platform/file_system.h"
#include "platform/plain_text.h"
#include "platform/process.h"

namespace fs = boost::filesystem;

namespace {

bool IsSeparator(char c) {
  // Both the platform separator and '/' count here, so a folder ending in '/' gets no second
  // separator.
  return c == platform::kPathSeparator || c == '/';
}

}  // namespace

bool JoinPath(std::string& folder, const std::string& component) {
  if (component.empty())
    return true;
  std::string joined = folder;
  if (!joined.empty() && !IsSeparator(joined.back()) &&
      !IsSeparator(component.front()))
    joined += platform::kPathSeparator;
  joined += component;
  // The limit is tested on a copy, so `folder` is left as it was when the exception is thrown. A
  // result of exactly kMaxPath characters already throws.
  if (joined.size() >= kMaxPath)
    throw max_path_exception();
  folder = std::move(joined);
  return true;
}

bool EnsureDirectory(const std::string& path) {
  if (path.empty())
    return false;
  if (IsExistingFolder(path))
    return true;
  fs::create_directories(fs::path(path));
  return IsExistingFolder(path);
}

bool IsExistingFolder(const std::string& path) {
  boost::system::error_code error;
  return fs::is_directory(fs::path(path), error);
}

bool IsExistingFile(const std::string& path) {
  boost::system::error_code error;
  fs::file_status status = fs::status(fs::path(path), error);
  return fs::exists(status) && !fs::is_directory(status);
}

bool RemoveFile(const std::string& path) {
  boost::system::error_code error;
  fs::remove(fs::path(path), error);
  return !error;
}

bool CreateSecuredFile(const std::string& path) {
  // An existing file returns before the platform call, so nothing about it is changed.
  if (IsExistingFile(path))
    return true;
  return platform::CreateSecuredFile(path);
}

std::string CurrentFolder() {
  return platform::CurrentDirectory();
}

std::string FileNameOf(const std::string& path) {
  return fs::path(path).filename().string();
}

std::string ParentFolderText(const std::string& path) {
  if (path.size() < 2)
    return std::string();
  // Searching from size() - 2 skips a trailing separator: "C:\a\b\" gives "C:\a", and "a\b" gives
  // "a".
  size_t pos = path.find_last_of("\\/", path.size() - 2);
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::string FolderOfFile(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool AddTrailingBackslash(std::string& path) {
  if (path.empty())
    return false;
  if (path.back() != '\\' && path.back() != '/')
    path += platform::kPathSeparator;
  return true;
}

std::string PathForDisplay(const std::string& path) {
  std::string shown;
  for (size_t i = 0; i < path.size();) {
    uint32_t code = 0;
    size_t length = platform::Utf8CharacterLength(path, i, &code);
    // C0 controls, DEL and C1 controls count as control characters even when they are valid UTF-8,
    // so U+0085 (two bytes) is shown as "\xC2\x85".
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    if (length > 0 && !control) {
      shown.append(path, i, length);
      i += length;
      continue;
    }
    // A length of 0 makes that byte be escaped on its own, and the next byte is then read as a
    // fresh start.
    if (length == 0)
      length = 1;
    for (size_t end = i + length; i < end; ++i) {
      if (path[i] == '\n') {
        shown += "\\n";
      } else if (path[i] == '\t') {
        shown += "\\t";
      } else {
        char escape[8];
        std::snprintf(escape, sizeof(escape), "\\x%02X",
                      static_cast<unsigned char>(path[i]));
        shown += escape;
      }
    }
  }
  return shown;
}

std::string ModulePath(bool* ok) {
  std::optional<std::string> path = platform::ModuleFilePath();
  // A missing path and one that is too long both give empty text with *ok false; `ok` may be null.
  bool fits = path && path->size() < kMaxPath;
  if (ok != nullptr)
    *ok = fits;
  return fits ? *path : std::string();
}
