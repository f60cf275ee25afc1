/*
 * Builds the version query's text reply by scanning a topic's folder for the highest numbered
 * version that holds a zip. It then formats the version, a percent-encoded package URL and the
 * file name, and a fault may replace each of these.
 */
#include "tools/devserver/version_reply.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cctype>
#include <vector>

#include "tools/devserver/decimal_number.h"
#include "tools/devserver/package_route.h"

namespace fs = boost::filesystem;

namespace {

// Percent-encodes a path segment for the package URL.
std::string EncodeSegment(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Letters, digits, '-', '.' and '_' pass unchanged; any other byte becomes %XX, so "a b" gives
    // "a%20b".
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

struct LatestPackage {
  long version = 0;
  std::string file;
};

// The highest numbered version folder of a topic that holds a zip file.
bool FindLatestPackage(const fs::path& topic_folder, LatestPackage* latest) {
  boost::system::error_code error;
  if (!fs::is_directory(topic_folder, error))
    return false;
  bool found = false;
  // Names ParseDecimal rejects, numbers below 1, and versions no higher than the best found so far
  // are skipped before their files are listed.
  for (fs::directory_iterator it(topic_folder, error), end; !error && it != end;
       it.increment(error)) {
    long version = 0;
    if (!fs::is_directory(it->path(), error) ||
        !ParseDecimal(it->path().filename().string(), &version) ||
        version < 1 || (found && version <= latest->version)) {
      continue;
    }
    std::vector<std::string> zips;
    for (fs::directory_iterator file(it->path(), error), last;
         !error && file != last; file.increment(error)) {
      if (fs::is_regular_file(file->path(), error) &&
          file->path().extension() == ".zip") {
        zips.push_back(file->path().filename().string());
      }
    }
    if (zips.empty())
      continue;
    // Of several zips in one version folder, the alphabetically first is taken.
    std::sort(zips.begin(), zips.end());
    latest->version = version;
    latest->file = zips.front();
    found = true;
  }
  return found;
}

}  // namespace

std::string VersionReply(const std::string& packages,
                         const std::string& topic,
                         const DevServerFaults& faults) {
  LatestPackage latest;
  // The topic must be one plain component, so the joined folder stays below the packages folder.
  if (topic.empty() || topic.find('/') != std::string::npos || topic == "." ||
      topic == ".." ||
      !FindLatestPackage(fs::path(packages) / topic, &latest)) {
    return "[ERROR: unknown topic " + topic + "]\n";
  }
  const std::string version = std::to_string(latest.version);
  // "version=none" leaves the value out, as a service that knows none.
  const std::string version_line =
      faults.set_version && faults.version == "none"
          ? std::string()
          : "package_version=" +
                (faults.set_version ? faults.version : version) + "\n";
  // Example: topic "maps" whose latest is 3/maps data.zip gives
  // package_url=<prefix>maps/3/maps%20data.zip; the URL keeps the real version even when a version
  // fault changes package_version.
  return "# latest package of topic " + topic +
         "\n[VALUES]\n"
         "get_package_version_success=1\n" +
         version_line + "package_url=" +
         (faults.set_url ? faults.url
                         : kPackagesPrefix + EncodeSegment(topic) + "/" +
                               version + "/" + EncodeSegment(latest.file)) +
         "\npackage_filename=" +
         (faults.set_filename ? faults.filename : latest.file) + "\n";
}
