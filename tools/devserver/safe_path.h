// Paths from requests joined below a folder of the server's, never outside
// it.
#ifndef TOOLS_DEVSERVER_SAFE_PATH_H_
#define TOOLS_DEVSERVER_SAFE_PATH_H_

#include <boost/filesystem.hpp>
#include <string>

// A path below `root` made of plain components only; false for anything
// that could climb out ("..", absolute paths, backslashes, NUL bytes) and
// for a path with no component at all.
bool SafeJoin(const std::string& root,
              const std::string& relative,
              boost::filesystem::path* joined);

#endif  // TOOLS_DEVSERVER_SAFE_PATH_H_
