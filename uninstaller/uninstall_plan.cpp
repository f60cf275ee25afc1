/*
 * Maps a shortcut path ending in ".lnk", in any letter case, to the same stem plus ".desktop";
 * other paths come back unchanged.
 */
#include "uninstaller/uninstall_plan.h"

#include <boost/algorithm/string/predicate.hpp>

std::string DesktopEntryPathOf(const std::string& link_path) {
  constexpr const char kLink[] = ".lnk";
  if (!boost::algorithm::iends_with(link_path, kLink))
    return link_path;
  return link_path.substr(0, link_path.size() - (sizeof kLink - 1)) +
         ".desktop";
}
