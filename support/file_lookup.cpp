/*
 * Resolves names against a process-wide list of mounted archives and then the disk, all under one
 * mutex. The state is allocated once and never freed, so it stays usable during static
 * destruction. A hit in an archive returns a view that shares the archive's owner, which keeps its
 * bytes alive after UnmountAll.
 */
#include "support/file_lookup.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "support/file_paths.h"
#include "support/vo_mmap_file.h"
#include "support/vo_mmap_in_zip_file.h"

namespace {

struct LookupState {
  std::mutex lock;
  std::vector<MountedArchive> archives;  // in mounting order
};

LookupState& State() {
  static LookupState* state = new LookupState();  // lives until exit
  return *state;
}

std::shared_ptr<VoBaseFile> FindInArchives(
    const std::vector<MountedArchive>& archives,
    const std::string& name) {
  // Searching in reverse lets a later mount shadow a member of the same name in an earlier
  // archive. With the prefix "assets/", the name "a.txt" is matched against the member
  // "assets/a.txt".
  for (auto it = archives.rbegin(); it != archives.rend(); ++it) {
    auto member = it->members.find(it->prefix + name);
    if (member == it->members.end())
      continue;
    const MountedArchive::Member& found = member->second;
    return std::make_shared<VoMmapInZipFile>(found.stored_name, found.data,
                                             found.size, it->owner);
  }
  return nullptr;
}

}  // namespace

std::string FileLookup::NormalizeName(const std::string& name) {
  std::string normal = name;
  std::replace(normal.begin(), normal.end(), '\\', '/');
  // The size test leaves "./" itself unchanged, while "./x" becomes "x".
  if (normal.size() >= 3 && normal.compare(0, 2, "./") == 0)
    normal.erase(0, 2);
  return normal;
}

std::shared_ptr<VoBaseFile> FileLookup::OpenFile(const std::string& name) {
  const std::string normal = NormalizeName(name);
  LookupState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  if (auto view = FindInArchives(state.archives, normal))
    return view;
  if (!IsExistingFile(normal))
    return nullptr;
  return std::make_shared<VoMmapFile>(normal);
}

void FileLookup::Mount(MountedArchive archive) {
  LookupState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.archives.push_back(std::move(archive));
}

void FileLookup::UnmountAll() {
  LookupState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.archives.clear();
}
