// What the zip targets check about an unpacked tree beyond "no crash": the
// rules Unzip promises for whatever it writes, and the facts two unpacks
// of the same bytes are compared by. A broken rule aborts (see Check in
// fuzz_scratch.h), so the fuzzer keeps the input.
#ifndef FUZZ_TREE_ORACLE_H_
#define FUZZ_TREE_ORACLE_H_

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_scratch.h"

namespace tree_oracle {

struct Entry {
  mode_t mode = 0;       // type and permission bits, as lstat gives them
  std::string content;   // a file's bytes or a link's target
  int64_t modified = 0;  // seconds, for files
};

using Tree = std::map<std::string, Entry>;

inline Tree List(const std::string& root) {
  namespace fs = boost::filesystem;
  Tree tree;
  boost::system::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end;
       it != end && !error; it.increment(error)) {
    const std::string path = it->path().string();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
      continue;
    Entry entry;
    entry.mode = st.st_mode;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      entry.content.assign(std::istreambuf_iterator<char>(in), {});
      entry.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
    } else if (S_ISLNK(st.st_mode)) {
      entry.content = fs::read_symlink(it->path(), error).string();
    }
    tree[path.substr(root.size() + 1)] = entry;
  }
  return tree;
}

inline std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t start = 0, slash = 0; start <= path.size(); start = slash + 1) {
    slash = path.find('/', start);
    if (slash == std::string::npos)
      slash = path.size();
    parts.push_back(path.substr(start, slash - start));
  }
  return parts;
}

// Whether a link at `relative` whose content is `target` leads to a place
// inside the root, following the links of `tree` on the way; a way that
// loops counts as leading out.
inline bool StaysInside(const Tree& tree,
                        const std::string& relative,
                        const std::string& target) {
  std::vector<std::string> place = Split(relative);
  place.pop_back();  // the link's own name
  std::deque<std::string> pending;
  std::string next = target;
  for (int links = 0; links <= 40; ++links) {
    if (next.empty() || next[0] == '/')
      return false;
    std::vector<std::string> parts = Split(next);
    pending.insert(pending.begin(), parts.begin(), parts.end());
    next.clear();
    while (!pending.empty() && next.empty()) {
      const std::string part = pending.front();
      pending.pop_front();
      if (part.empty() || part == ".")
        continue;
      if (part == "..") {
        if (place.empty())
          return false;
        place.pop_back();
        continue;
      }
      place.push_back(part);
      std::string walked;
      for (const std::string& p : place)
        walked += (walked.empty() ? "" : "/") + p;
      auto found = tree.find(walked);
      if (found != tree.end() && S_ISLNK(found->second.mode)) {
        place.pop_back();
        next = found->second.content;
      }
    }
    if (next.empty())
      return true;
  }
  return false;
}

// Every link leads inside, no set-id or sticky bit, the owner may write
// every file and folder, and (unless `temporaries`) no unpacker's
// temporary file is left.
inline void CheckRules(const Tree& tree, bool temporaries = false) {
  for (const auto& [path, entry] : tree) {
    const std::string leaf = path.substr(path.rfind('/') + 1);
    Check(temporaries || leaf.rfind(".unzip-", 0) != 0);
    if (S_ISLNK(entry.mode)) {
      Check(StaysInside(tree, path, entry.content));
      continue;
    }
    Check((entry.mode & 07000) == 0);
    Check((entry.mode & S_IWUSR) != 0);
  }
}

// Every file and link in the tree is an item Unzip listed as written; with
// `exactly`, the tree is those items and their folders and nothing else.
inline void CheckListed(const Tree& tree,
                        const std::vector<std::string>& extracted,
                        bool exactly) {
  std::set<std::string> listed(extracted.begin(), extracted.end());
  std::set<std::string> folders;
  for (const std::string& name : listed) {
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
      folders.insert(name.substr(0, slash));
  }
  for (const auto& [path, entry] : tree) {
    if (S_ISDIR(entry.mode))
      Check(!exactly || listed.count(path) || folders.count(path));
    else
      Check(listed.count(path) == 1);
  }
  if (exactly) {
    for (const std::string& name : listed)
      Check(tree.count(name) == 1);
  }
}

// Two unpacks of the same bytes: the same names, types, bits, contents,
// link targets and file times.
inline void CheckSame(const Tree& a, const Tree& b) {
  Check(a.size() == b.size());
  for (const auto& [path, entry] : a) {
    auto other = b.find(path);
    Check(other != b.end());
    Check(other->second.mode == entry.mode);
    Check(other->second.content == entry.content);
    Check(other->second.modified == entry.modified);
  }
}

// Empties `folder`, also of read-only items.
inline void Empty(const std::string& folder) {
  namespace fs = boost::filesystem;
  boost::system::error_code ignored;
  for (fs::recursive_directory_iterator it(folder, ignored), end; it != end;
       it.increment(ignored)) {
    if (!fs::is_symlink(it->path()))
      fs::permissions(it->path(), fs::add_perms | fs::owner_all, ignored);
  }
  fs::remove_all(folder, ignored);
  fs::create_directories(folder, ignored);
}

}  // namespace tree_oracle

#endif  // FUZZ_TREE_ORACLE_H_
