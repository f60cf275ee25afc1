#include "engine/partial_record.h"

#include <boost/filesystem/operations.hpp>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "platform/saved_file.h"
#include "platform/system_error.h"
#include "support/basic_logger.h"

namespace fs = boost::filesystem;

namespace {

constexpr char kRecordSuffix[] = ".partial";
constexpr char kFirstLine[] = "partial download 1";
// A record is a few short lines; anything larger is not one of ours.
constexpr std::streamsize kMaxRecordBytes = 8192;
constexpr platform::FileTime kTicksPerSecond = 10000000;

bool ParseNumber(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *value = std::stoll(text);
  return true;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void RemoveLogged(const fs::path& path) {
  boost::system::error_code code;
  if (fs::remove_all(path, code) > 0 && !code)
    LogMessage(" Removed %s", path.string().c_str());
}

}  // namespace

bool PartialRecord::Usable() const {
  return !url.empty() && !validator.empty() && size > 0 && bytes > 0 &&
         bytes <= size;
}

std::string PartialRecord::Format() const {
  std::ostringstream text;
  text << kFirstLine << "\n"
       << "url=" << url << "\n"
       << "validator=" << validator << "\n"
       << "size=" << size << "\n"
       << "version=" << version << "\n"
       << "bytes=" << bytes << "\n";
  return text.str();
}

bool PartialRecord::Parse(const std::string& text, PartialRecord* record) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kFirstLine)
    return false;
  PartialRecord parsed;
  std::set<std::string> seen;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
      return false;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (!seen.insert(key).second)
      return false;
    int64_t number = 0;
    if (key == "url") {
      parsed.url = value;
    } else if (key == "validator") {
      parsed.validator = value;
    } else if (key == "size" && ParseNumber(value, &number)) {
      parsed.size = number;
    } else if (key == "version" && ParseNumber(value, &number) &&
               number <= INT32_MAX) {
      parsed.version = static_cast<int32_t>(number);
    } else if (key == "bytes" && ParseNumber(value, &number)) {
      parsed.bytes = number;
    } else {
      return false;
    }
  }
  // A record cut short by a crash misses its last lines.
  if (seen.size() != 5)
    return false;
  *record = parsed;
  return true;
}

std::string PartialRecordPath(const std::string& download_path) {
  return download_path + kRecordSuffix;
}

bool SavePartialRecord(const std::string& download_path,
                       const PartialRecord& record) {
  const std::string path = PartialRecordPath(download_path);
  if (platform::SaveFileAtomically(path, record.Format()))
    return true;
  LogError("Could not record the partial download in %s: %s", path.c_str(),
           platform::SystemMessage(platform::LastErrorCode()).c_str());
  return false;
}

bool LoadPartialRecord(const std::string& download_path,
                       PartialRecord* record) {
  std::ifstream file(PartialRecordPath(download_path), std::ios::binary);
  if (!file)
    return false;
  std::string text(static_cast<size_t>(kMaxRecordBytes), '\0');
  file.read(&text[0], kMaxRecordBytes);
  const std::streamsize got = file.gcount();
  if (got <= 0 || got >= kMaxRecordBytes)
    return false;
  text.resize(static_cast<size_t>(got));
  return PartialRecord::Parse(text, record);
}

void RemovePartial(const std::string& download_path) {
  RemoveLogged(download_path);
  RemoveLogged(PartialRecordPath(download_path));
}

void TidyTempFolder(const std::string& temp_folder,
                    platform::FileTime now,
                    int32_t installed_version) {
  std::set<std::string> keep;
  std::vector<fs::path> entries;
  boost::system::error_code code;
  for (fs::directory_iterator it(temp_folder, code), end; !code && it != end;
       it.increment(code))
    entries.push_back(it->path());
  const platform::FileTime oldest =
      now -
      static_cast<platform::FileTime>(kPartialMaxAgeSeconds) * kTicksPerSecond;
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    if (!EndsWith(name, kRecordSuffix))
      continue;
    const std::string download =
        entry.string().substr(0, entry.string().size() - strlen(kRecordSuffix));
    PartialRecord record;
    platform::FileTime modified = 0;
    if (!fs::is_regular_file(fs::symlink_status(download, code)) ||
        !LoadPartialRecord(download, &record) || !record.Usable() ||
        !platform::GetModificationTime(download, &modified))
      continue;
    if (modified < oldest) {
      LogMessage("Removing the partial download %s: older than %lld days",
                 download.c_str(),
                 static_cast<long long>(kPartialMaxAgeSeconds / 86400));
      continue;
    }
    if (record.version < installed_version) {
      LogMessage("Removing the partial download %s of version %d",
                 download.c_str(), static_cast<int>(record.version));
      continue;
    }
    LogMessage("Keeping the partial download %s (%lld of %lld bytes)",
               download.c_str(), static_cast<long long>(record.bytes),
               static_cast<long long>(record.size));
    keep.insert(download);
    keep.insert(entry.string());
  }
  for (const fs::path& entry : entries) {
    if (keep.count(entry.string()) == 0) {
      boost::system::error_code ignored;
      fs::remove_all(entry, ignored);
    }
  }
}

void DropOtherPartials(const std::string& temp_folder,
                       const std::string& download_path,
                       const std::string& url,
                       int32_t version) {
  std::vector<std::string> downloads;
  boost::system::error_code code;
  for (fs::directory_iterator it(temp_folder, code), end; !code && it != end;
       it.increment(code)) {
    const std::string path = it->path().string();
    if (EndsWith(path, kRecordSuffix))
      downloads.push_back(path.substr(0, path.size() - strlen(kRecordSuffix)));
  }
  for (const std::string& download : downloads) {
    PartialRecord record;
    const bool ours = download == download_path &&
                      LoadPartialRecord(download, &record) &&
                      record.url == url && record.version == version;
    if (!ours) {
      LogMessage("The partial download %s is not of this package",
                 download.c_str());
      RemovePartial(download);
    }
  }
}
