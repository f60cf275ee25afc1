// Path and folder helpers. Paths are narrow (UTF-8) texts; most are limited
// to kMaxPath characters, the platform's own limit, so any path the system
// can open is one the installer can build.
// Existence checks follow symbolic links, as the file status does.
#ifndef SUPPORT_FILE_PATHS_H_
#define SUPPORT_FILE_PATHS_H_

#include <exception>
#include <string>

#include "platform/file_system.h"

inline constexpr size_t kMaxPath = platform::kMaxPathBytes;

// Raised by JoinPath when the joined path would reach kMaxPath characters.
class max_path_exception : public std::exception {
 public:
  const char* what() const noexcept override { return "max_path_exception"; }
};

// Appends `component` to `folder` with one separator between them (none when
// the folder is empty or already ends in a separator, or the component
// starts with one); an empty component changes nothing. Throws
// max_path_exception, leaving `folder` unchanged, when the result would have
// kMaxPath or more characters. Returns true.
bool JoinPath(std::string& folder, const std::string& component);

// False for an empty path; true for an existing folder; otherwise creates
// the folder and its missing parents and answers whether it now is a folder.
// Throws boost::filesystem::filesystem_error when creation fails.
bool EnsureDirectory(const std::string& path);

bool IsExistingFolder(const std::string& path);
// True when the path exists and is not a folder.
bool IsExistingFile(const std::string& path);
// Removes a file; a missing file counts as removed. False only on an error.
bool RemoveFile(const std::string& path);
// True at once for an existing file; otherwise creates it new and empty,
// replaceable by every local user. Reports nothing.
bool CreateSecuredFile(const std::string& path);

std::string CurrentFolder();
// The last element of a path; "." when the path ends in a separator that is
// not the root.
std::string FileNameOf(const std::string& path);
// The text before the last '\' or '/' that is not the path's last character;
// empty when there is none.
std::string ParentFolderText(const std::string& path);
// The folder a file's path names it in: the text before its last '\' or
// '/', "." when there is none.
std::string FolderOfFile(const std::string& path);
// False for an empty path; otherwise appends the platform separator unless
// the path already ends in '\' or '/'.
bool AddTrailingBackslash(std::string& path);
// `path` as it may be shown to a user: well-formed UTF-8 without control
// characters stays as it is; a line break or tab becomes "\n" or "\t", and
// every other byte that is not such text becomes "\xNN".
std::string PathForDisplay(const std::string& path);
// The running executable's path; `ok` tells whether it could be read (a path
// of kMaxPath characters or more does not fit and fails).
std::string ModulePath(bool* ok = nullptr);

#endif  // SUPPORT_FILE_PATHS_H_
