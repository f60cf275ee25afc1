#include "engine/partial_record.h"

#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "support/basic_logger.h"
#include "support/zip_item_reader.h"

namespace fs = boost::filesystem;

namespace {

constexpr char kRecordSuffix[] = ".partial";
constexpr char kFirstLine[] = "partial download 2";
constexpr size_t kHeaderKeys = 5;
// A record's header is a few short lines and a chunk line is 18 bytes: a
// 64 GB package's record stays below this. Anything larger is not ours.
constexpr std::streamsize kMaxRecordBytes = 2 * 1024 * 1024;
constexpr platform::FileTime kTicksPerSecond = 10000000;
// The check at a resume reads one chunk at a time into memory.
constexpr int64_t kMaxChunkBytes = 64 * 1024 * 1024;

// Accepts only 1 to 18 decimal digits, so std::stoll can neither throw nor overflow: the largest
// accepted value, 999999999999999999, is below INT64_MAX. Signs, spaces and an empty value are
// refused.
bool ParseNumber(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *value = std::stoll(text);
  return true;
}

// Exactly eight lowercase hex digits, the form %08x produces, so "0010000" (seven digits) or
// "0010000A" is refused, and the value always fits in 32 bits.
bool ParseHex32(const std::string& text, uint32_t* value) {
  if (text.size() != 8 ||
      text.find_first_not_of("0123456789abcdef") != std::string::npos)
    return false;
  *value = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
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

bool ParseHeaderLine(const std::string& line,
                     std::set<std::string>* seen,
                     PartialRecord* parsed) {
  // Splits at the first '=', so a URL or validator may itself hold '='. A repeated key, an unknown
  // key, or a number that fails its check (version up to INT32_MAX, chunk 1 to 64 MiB) makes the
  // whole header invalid.
  const size_t equals = line.find('=');
  if (equals == std::string::npos)
    return false;
  const std::string key = line.substr(0, equals);
  const std::string value = line.substr(equals + 1);
  if (!seen->insert(key).second)
    return false;
  int64_t number = 0;
  if (key == "url")
    parsed->url = value;
  else if (key == "validator")
    parsed->validator = value;
  else if (key == "size" && ParseNumber(value, &number))
    parsed->size = number;
  else if (key == "version" && ParseNumber(value, &number) &&
           number <= INT32_MAX)
    parsed->version = static_cast<int32_t>(number);
  else if (key == "chunk" && ParseNumber(value, &number) && number > 0 &&
           number <= kMaxChunkBytes)
    parsed->chunkBytes = number;
  else
    return false;
  return true;
}

// A chunk line as ChunkLine writes it; false for a torn or foreign one.
bool ParseChunkLine(const std::string& line, int64_t chunk, ChunkSum* sum) {
  return line.size() == kPartialChunkLineBytes - 1 && line[8] == ' ' &&
         ParseHex32(line.substr(0, 8), &sum->length) &&
         ParseHex32(line.substr(9), &sum->crc) && sum->length > 0 &&
         sum->length <= chunk;
}

}  // namespace

bool PartialRecord::Usable() const {
  return !url.empty() && !validator.empty() && size > 0 && bytes > 0 &&
         bytes <= size;
}

std::string PartialRecord::Header() const {
  std::ostringstream text;
  text << kFirstLine << "\n"
       << "url=" << url << "\n"
       << "validator=" << validator << "\n"
       << "size=" << size << "\n"
       << "version=" << version << "\n"
       << "chunk=" << chunkBytes << "\n";
  return text.str();
}

std::string PartialRecord::ChunkLine(const ChunkSum& sum) {
  // Room for 17 characters, the line end and snprintf's terminator: a length of 1048576 prints as
  // 00100000.
  char line[kPartialChunkLineBytes + 1];
  std::snprintf(line, sizeof line, "%08x %08x\n",
                static_cast<unsigned>(sum.length),
                static_cast<unsigned>(sum.crc));
  return line;
}

std::string PartialRecord::Format() const {
  std::string text = Header();
  for (const ChunkSum& sum : chunks)
    text += ChunkLine(sum);
  return text;
}

bool PartialRecord::Parse(const std::string& text, PartialRecord* record) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kFirstLine)
    return false;
  PartialRecord parsed;
  std::set<std::string> seen;
  // Header keys may come in any order. Reading stops once five distinct keys are seen, so the
  // first chunk line is never taken for a header line.
  while (seen.size() < kHeaderKeys && std::getline(lines, line)) {
    if (!ParseHeaderLine(line, &seen, &parsed))
      return false;
  }
  // A record cut by a crash misses its last header lines.
  if (seen.size() != kHeaderKeys)
    return false;
  ChunkSum sum;
  // The eof test drops a final line with no line end, which is how a half-written chunk line
  // looks. With chunks of 1048576, 1048576 and 500 bytes, bytes becomes 2097652, and reading stops
  // after the short chunk even if more lines follow.
  while (std::getline(lines, line) && !lines.eof() &&
         ParseChunkLine(line, parsed.chunkBytes, &sum)) {
    parsed.chunks.push_back(sum);
    parsed.bytes += sum.length;
    if (sum.length < parsed.chunkBytes)
      break;
  }
  *record = parsed;
  return true;
}

std::string PartialRecordPath(const std::string& download_path) {
  return download_path + kRecordSuffix;
}

bool LoadPartialRecord(const std::string& download_path,
                       PartialRecord* record) {
  std::ifstream file(PartialRecordPath(download_path),
                     std::ios::binary | std::ios::ate);
  if (!file)
    return false;
  const std::streamoff size = file.tellg();
  // The stream was opened at its end, so tellg gives the file's size. An empty file or one over 2
  // MiB is refused before anything is read.
  if (size <= 0 || size > kMaxRecordBytes || !file.seekg(0))
    return false;
  std::string text(static_cast<size_t>(size), '\0');
  if (!file.read(&text[0], size))
    return false;
  return PartialRecord::Parse(text, record);
}

int64_t CheckKeptBytes(
    const std::string& download_path,
    PartialRecord* record,
    const std::function<void(const char* data, size_t size)>& good) {
  std::ifstream file(download_path, std::ios::binary);
  std::vector<char> block(static_cast<size_t>(record->chunkBytes));
  size_t checked = 0;
  int64_t bytes = 0;
  // Stops at the first chunk whose bytes are short on disk or whose CRC differs. If the file
  // cannot be opened, no chunk is checked and zero chunks remain. The buffer holds one chunk, and
  // Parse keeps every length within chunkBytes.
  for (; checked < record->chunks.size() && file; ++checked) {
    const ChunkSum& sum = record->chunks[checked];
    file.read(block.data(), sum.length);
    if (file.gcount() != static_cast<std::streamsize>(sum.length) ||
        ZipCrc32(0, reinterpret_cast<const unsigned char*>(block.data()),
                 sum.length) != sum.crc)
      break;
    if (good)
      good(block.data(), sum.length);
    bytes += sum.length;
  }
  // Drops the failed chunk and every one after it, so the record describes only verified bytes.
  record->chunks.resize(checked);
  record->bytes = bytes;
  return bytes;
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
    // symlink_status does not follow links, so a download that is a link, a folder or missing is
    // not kept. The age is taken from the download's modification time, not the record's.
    if (!fs::is_regular_file(fs::symlink_status(download, code)) ||
        !LoadPartialRecord(download, &record) || !record.Usable() ||
        !platform::GetModificationTime(download, &modified))
      continue;
    // An old or outdated pair is only logged here. It is deleted in the final loop because it
    // never enters keep.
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
  // Every entry not kept is removed, including unrelated files and folders and records whose
  // download is gone.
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
    // Only the exact path string counts as the same download. A record there for another URL or
    // version is removed along with its file.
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
