/*
 * Joins a request path onto a root one component at a time, refusing anything that could lead
 * outside it.
 */
#include "tools/devserver/safe_path.h"

#include <sstream>

bool SafeJoin(const std::string& root,
              const std::string& relative,
              boost::filesystem::path* joined) {
  if (relative.empty() || relative[0] == '/' ||
      relative.find('\\') != std::string::npos ||
      relative.find('\0') != std::string::npos) {
    return false;
  }
  boost::filesystem::path path(root);
  std::stringstream parts(relative);
  std::string part;
  int components = 0;
  // Empty parts are dropped, so "a//b/" joins as root/a/b.
  while (std::getline(parts, part, '/')) {
    if (part.empty())
      continue;
    if (part == "." || part == "..")
      return false;
    path /= part;
    ++components;
  }
  *joined = path;
  return components > 0;
}
