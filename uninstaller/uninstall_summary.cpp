/*
 * Builds the text shown after a removal: optional "removed" lines, the verdict with each failed
 * path, then the kept items grouped by kind and folder. The map keyed by (kind, folder) sets the
 * group order, and items within a group keep the order they were found. Each group gets a counted
 * heading from Heading and its names from NameOf, and Names trims every list to the limit in
 * SummaryOptions.
 */
#include "uninstaller/uninstall_summary.h"

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <map>
#include <utility>
#include <vector>

namespace {

using Kind = KeptItem::Kind;

// Only a count of exactly one takes the singular: 1 gives "1 file", while 0 and 2 give "0 files"
// and "2 files".
std::string Counted(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Heading(Kind kind,
                    const std::string& folder,
                    const std::vector<const KeptItem*>& items) {
  const size_t count = items.size();
  // The verb follows the same rule as Counted, so it agrees with the number.
  const std::string were = count == 1 ? " was" : " were";
  switch (kind) {
    case Kind::kSaved: {
      // One folder among the saved items is enough to word the whole group as "files and folders".
      bool folders = false;
      for (const KeptItem* item : items)
        folders = folders || item->isFolder;
      return (folders ? Counted(count, "file or folder", "files and folders")
                      : Counted(count, "file", "files")) +
             " you saved in " + folder + were + " kept.";
    }
    case Kind::kReplaced:
      return Counted(count, "installed item", "installed items") +
             " replaced since the installation" + were + " kept.";
    case Kind::kForeignEntry:
      return Counted(count, "menu or desktop entry that does not",
                     "menu or desktop entries that do not") +
             " start this installation" + were + " left alone.";
    case Kind::kUnmadeEntry:
      return Counted(count, "menu or desktop entry",
                     "menu or desktop entries") +
             " this installation did not make" + were + " left alone.";
    case Kind::kOther:
      break;
  }
  // kOther, and any kind value the switch does not name, ends here with the generic heading.
  return Counted(count, "other thing", "other things") + were + " left alone.";
}

// The name a person looks for: below the folder the heading names, or
// the path with the reason.
std::string NameOf(const KeptItem& item) {
  // A saved item is named relative to its group's folder, so /c/core/notes/a.txt under /c/core
  // shows as notes/a.txt; a folder gets a trailing slash.
  switch (item.kind) {
    case Kind::kSaved:
      return boost::filesystem::path(item.path)
                 .lexically_relative(item.folder)
                 .string() +
             (item.isFolder ? "/" : "");
    case Kind::kReplaced:
    case Kind::kForeignEntry:
    case Kind::kUnmadeEntry:
      return item.path;
    case Kind::kOther:
      break;
  }
  return item.Text();
}

std::string Names(const std::vector<std::string>& names,
                  const SummaryOptions& options) {
  std::string text;
  // mostNames 0 means no limit; for example, 10 names with mostNames 3 show three lines and end
  // with "and 7 more".
  const size_t shown = options.mostNames == 0
                           ? names.size()
                           : std::min(names.size(), options.mostNames);
  for (size_t i = 0; i < shown; ++i)
    text += "  " + names[i] + "\n";
  if (shown < names.size()) {
    text += "  and " + std::to_string(names.size() - shown) + " more";
    // The log is named only when logPath is set; otherwise the line just ends with a full stop.
    text += options.logPath.empty()
                ? ".\n"
                : ", all listed in " + options.logPath + ".\n";
  }
  return text;
}

}  // namespace

std::string UninstallSummary(const UninstallOutcome& outcome,
                             const std::string& product,
                             const SummaryOptions& options) {
  std::string text;
  // The removed paths come before the verdict, one line each.
  if (options.listRemoved) {
    for (const std::string& path : outcome.removed)
      text += "removed " + path + "\n";
  }
  if (outcome.Complete()) {
    text += product + " is removed.\n";
  } else {
    text += product + " is not fully removed. Still there:\n";
    // Each failed entry already holds its path and reason, and it is trimmed by the same limit as
    // the groups.
    text += Names(outcome.failed, options);
    // Its entry stays for just that.
    text += "What to do: Close any program that uses them, then run the "
            "uninstaller again.\n";
  }
  // Groups in a fixed order, the user's files first; each in the order
  // its items were found.
  std::map<std::pair<Kind, std::string>, std::vector<const KeptItem*>> groups;
  // The group holds pointers into outcome.keptAlone, which does not change during this call.
  for (const KeptItem& item : outcome.keptAlone)
    groups[{item.kind, item.folder}].push_back(&item);
  for (const auto& [key, items] : groups) {
    std::vector<std::string> names;
    for (const KeptItem* item : items)
      names.push_back(NameOf(*item));
    // Heading counts all items in the group, so the number it gives stays true when Names shows
    // fewer of them.
    text +=
        Heading(key.first, key.second, items) + "\n" + Names(names, options);
  }
  return text;
}
