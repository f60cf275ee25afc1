/*
 * Reads a publisher's folder into a PublishedRelease and copies it into the store.
 * ReadPublishedRelease lists the folder's .zip and .index files. It then checks the single
 * package's name and the trusted comments of its signature and of an optional index signature,
 * which must agree on the version. AddToStore checks the topic, and the version against the
 * topic's recorded releases. It copies each file into the version folder, or into a fresh rN
 * generation beside it, through a partial name and a rename. It records the release in storage and
 * only then removes older generations; a failed copy or record removes what this run created.
 */
#include "service/published_release.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/package_offer.h"
#include "support/minisign_files.h"

namespace fs = boost::filesystem;

namespace {

// Upper bound for a signature file read by ReadSmallFile; CheckSignature's refusal quotes it as 4
// KB.
constexpr size_t kMaxSignatureFile = 4096;

// Refuses a missing path, a non-regular file, a file larger than kMaxSignatureFile and any
// file-system error before reading, so a big file is never loaded. A read that stopped at end of
// file counts as success.
bool ReadSmallFile(const fs::path& path, std::string* text) {
  boost::system::error_code error;
  if (!fs::is_regular_file(path, error) ||
      fs::file_size(path, error) > kMaxSignatureFile || error) {
    return false;
  }
  std::ifstream in(path.string(), std::ios::binary);
  text->assign(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
  return static_cast<bool>(in) || in.eof();
}

// The value of the trusted comment's token "<key>:"; false when absent or
// given twice.
bool CommentToken(const std::string& comment,
                  const std::string& key,
                  std::string* value) {
  // The comment is split at whitespace. Example: "timestamp:1 file:app.zip version:7" with key
  // "file" matches "file:app.zip" and yields "app.zip"; a second "file:" word makes the result
  // false.
  std::istringstream words(comment);
  std::string word;
  bool found = false;
  while (words >> word) {
    // Compares only the first key-size-plus-one characters, so "file:" must open the word;
    // "profile:x" does not match the key "file".
    if (word.compare(0, key.size() + 1, key + ":") != 0)
      continue;
    if (found)
      return false;
    *value = word.substr(key.size() + 1);
    found = true;
  }
  return found;
}

// Reads `file`'s signature and checks its trusted comment names `file`;
// the version it names goes to `version`.
bool CheckSignature(const fs::path& folder,
                    const std::string& file,
                    int32_t* version,
                    std::string* error) {
  const std::string name = file + ".minisig";
  std::string text;
  if (!ReadSmallFile(folder / name, &text)) {
    *error = "no readable signature " + name + " (at most 4 KB)";
    return false;
  }
  MinisignSignature signature;
  std::string why;
  if (!ParseMinisignSignature(text, &signature, &why)) {
    *error = name + " is no signature: " + why;
    return false;
  }
  std::string named;
  std::string version_text;
  // An empty value or another name fails the comparison with `file`, so a signature that belongs
  // to a different file is refused.
  if (!CommentToken(signature.trusted_comment, "file", &named) ||
      named != file) {
    *error = "the trusted comment of " + name + " does not name " + file +
             ": " + QuoteForLog(signature.trusted_comment);
    return false;
  }
  if (!CommentToken(signature.trusted_comment, "version", &version_text) ||
      !ParseOfferVersion(version_text, version)) {
    *error = "the trusted comment of " + name + " names no valid version: " +
             QuoteForLog(signature.trusted_comment);
    return false;
  }
  return true;
}

// Collects the names of regular files by extension, case-sensitively, so "APP.ZIP" is not a
// package. A failure while listing or checking a file's type ends the loop and is reported.
bool ListFiles(const std::string& folder,
               std::vector<std::string>* packages,
               std::vector<std::string>* indexes,
               std::string* error) {
  boost::system::error_code failure;
  if (!fs::is_directory(folder, failure)) {
    *error = folder + " is not a folder";
    return false;
  }
  for (fs::directory_iterator it(folder, failure), end; !failure && it != end;
       it.increment(failure)) {
    const std::string name = it->path().filename().string();
    const std::string extension = it->path().extension().string();
    if (!fs::is_regular_file(it->path(), failure))
      continue;
    if (extension == ".zip")
      packages->push_back(name);
    else if (extension == ".index")
      indexes->push_back(name);
  }
  if (failure) {
    *error = "cannot list " + folder + ": " + failure.message();
    return false;
  }
  return true;
}

// Copies to ".NAME.partial" in the target folder, then renames it onto NAME, so the final name
// appears only with complete contents. Overwriting reuses a partial left by a killed run; on
// failure the partial is removed.
bool CopyThrough(const fs::path& from,
                 const fs::path& folder,
                 const std::string& name,
                 std::string* error) {
  const fs::path partial = folder / ("." + name + ".partial");
  boost::system::error_code failure;
  fs::copy_file(from, partial, fs::copy_options::overwrite_existing, failure);
  if (!failure)
    fs::rename(partial, folder / name, failure);
  if (failure) {
    fs::remove(partial, failure);
    *error = "cannot copy " + from.string() + " into " + folder.string();
    return false;
  }
  return true;
}

// Removes the copies of a version other than the one just recorded and the
// one it replaced (a client that read the earlier reply may still be
// fetching that one).
void RemoveOlderCopies(const fs::path& version_folder,
                       const std::string& current,
                       const std::string& previous) {
  // A folder survives when its name is one of the two generations. Files directly in the version
  // folder belong to generation "" and survive only when one of the two is "". Example: with
  // current "r2" and previous "r1", the top-level files and any other rN folder are removed.
  const auto kept = [&](const std::string& generation) {
    return generation == current || generation == previous;
  };
  boost::system::error_code failure;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(version_folder, failure), end;
       !failure && it != end; it.increment(failure)) {
    const std::string name = it->path().filename().string();
    const bool folder = fs::is_directory(it->path(), failure);
    if (folder ? !kept(name) : !kept(""))
      stale.push_back(it->path());
  }
  // Paths are gathered first and removed after the listing ends. Removal errors are ignored.
  for (const fs::path& path : stale)
    fs::remove_all(path, failure);
}

}  // namespace

// The character set excludes '/' and '\\', so a topic is always one path component under the
// store. "." and ".." are refused because they would name the store itself or its parent.
bool IsTopicName(const std::string& topic) {
  if (topic.empty() || topic.size() > 100 || topic == "." || topic == "..")
    return false;
  for (char c : topic) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                       c == '-';
    if (!plain)
      return false;
  }
  return true;
}

bool ReadPublishedRelease(const std::string& folder,
                          PublishedRelease* release,
                          std::string* error) {
  std::vector<std::string> packages;
  std::vector<std::string> indexes;
  if (!ListFiles(folder, &packages, &indexes, error))
    return false;
  // Zero packages and several packages are both refused, and the message gives the count found.
  if (packages.size() != 1) {
    *error = folder + " must hold exactly one .zip package, not " +
             std::to_string(packages.size());
    return false;
  }
  release->folder = folder;
  release->package = packages.front();
  if (!IsPlainFileName(release->package) ||
      release->package.size() > kMaxOfferFileName) {
    *error = "the installer would refuse the file name " +
             QuoteForLog(release->package);
    return false;
  }
  int32_t version = 0;
  // The version named by the package's signature becomes the release version; an index must carry
  // the same one.
  if (!CheckSignature(folder, release->package, &version, error))
    return false;
  release->version = version;
  boost::system::error_code failure;
  release->size = static_cast<int64_t>(
      fs::file_size(fs::path(folder) / release->package, failure));
  if (failure) {
    *error = "cannot read the size of " + release->package;
    return false;
  }
  if (indexes.size() > 1) {
    *error = folder + " holds more than one .index file";
    return false;
  }
  // Without an index file, an index signature alone is refused, so both are present or neither.
  if (indexes.empty()) {
    if (fs::exists(fs::path(folder) / (release->package + ".index.minisig"),
                   failure)) {
      *error = "an index signature without its index";
      return false;
    }
    return true;
  }
  release->index = indexes.front();
  int32_t index_version = 0;
  if (!CheckSignature(folder, release->index, &index_version, error))
    return false;
  if (index_version != version) {
    *error = "the index is signed for version " +
             std::to_string(index_version) + ", the package for " +
             std::to_string(version);
    return false;
  }
  return true;
}

bool AddToStore(const PublishedRelease& published,
                const std::string& store,
                const std::string& topic,
                bool replace,
                int64_t now,
                Storage* storage,
                std::string* error) {
  if (!IsTopicName(topic)) {
    *error = "the topic must be 1 to 100 of A-Z a-z 0-9 . _ -: " +
             QuoteForLog(topic);
    return false;
  }
  std::vector<Release> releases;
  if (!storage->ListReleases(topic, &releases, error))
    return false;
  // Checked before any copy, with the first listed release taken as the latest. Example: if the
  // latest is 7, publishing 7 or 6 without --replace is refused and 8 passes; with --replace any
  // version passes this check.
  if (!replace && !releases.empty() &&
      published.version <= releases.front().version) {
    *error = "version " + std::to_string(published.version) + " of topic " +
             topic + " is not higher than the latest, " +
             std::to_string(releases.front().version) +
             "; a re-release is a new, higher version (or use --replace)";
    return false;
  }
  // The recorded release with the same version, if any; RemoveOlderCopies keeps its folder.
  const Release* replaced = nullptr;
  for (const Release& release : releases) {
    if (release.version == published.version)
      replaced = &release;
  }
  const fs::path version_folder =
      fs::path(store) / topic / std::to_string(published.version);
  boost::system::error_code failure;
  // A version the store holds already gets a new folder beside the old
  // files: they stay as they are while a client may still fetch them.
  std::string generation;
  // A version folder on disk without a recorded release, such as one left by a killed run, also
  // gets a new generation, so its files are not overwritten. Names are tried as r1, r2 and so on
  // until one is unused: with r1 present, the generation becomes r2.
  if (replaced != nullptr || fs::exists(version_folder, failure)) {
    for (int next = 1;
         generation.empty() || fs::exists(version_folder / generation, failure);
         ++next) {
      generation = "r" + std::to_string(next);
    }
  }
  const fs::path folder =
      generation.empty() ? version_folder : version_folder / generation;
  fs::create_directories(folder, failure);
  if (failure) {
    *error = "cannot create " + folder.string() + ": " + failure.message();
    return false;
  }
  std::vector<std::string> names = {published.package,
                                    published.package + ".minisig"};
  if (!published.index.empty()) {
    names.push_back(published.index);
    names.push_back(published.index + ".minisig");
  }
  for (const std::string& name : names) {
    if (!CopyThrough(fs::path(published.folder) / name, folder, name, error)) {
      // With no generation, the version folder was created by this run, so all of it goes.
      // Otherwise only the new generation folder is removed and the older files stay.
      fs::remove_all(generation.empty() ? version_folder : folder, failure);
      return false;
    }
  }
  // Only now, with every file in place, is the release switched, in one
  // transaction: a reply names either the old files or the new.
  Release release{
      topic, published.version,        published.package, published.size,
      now,   !published.index.empty(), generation};
  if (!storage->AddRelease(release, replace, error)) {
    fs::remove_all(generation.empty() ? version_folder : folder, failure);
    return false;
  }
  // Runs only after storage has switched the release; the current generation and the replaced one
  // are kept.
  RemoveOlderCopies(version_folder, generation,
                    replaced ? replaced->folder : std::string());
  return true;
}
