// The version file that records which package version is installed:
// "version.txt" in the topic folder, holding exactly the decimal digits.
// Runs on the window thread; blocks on the file system; never throws.
#ifndef ENGINE_VERSION_FILE_H_
#define ENGINE_VERSION_FILE_H_

#include <cstdint>
#include <string>

inline constexpr const char* kVersionFileName = "version.txt";

// Installer::SaveVersion: writes `latest_version` to `topic_dir`/version.txt
// atomically, replacing any earlier content, and logs each step. A version of 0
// or less, a path of kMaxPath characters or more and a file that cannot be
// written are reported and answer false; no file is touched then.
bool SaveVersionFile(const std::string& topic_dir, int32_t latest_version);

// The version recorded in `topic_dir`/version.txt, or 0 when there is no
// file or it holds anything but a positive decimal number that fits.
int32_t ReadVersionFile(const std::string& topic_dir);

#endif  // ENGINE_VERSION_FILE_H_
