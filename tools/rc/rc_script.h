// Compiles a resource script (a windres-compatible subset) into the
// resources that a program carries: string tables in their Windows block
// layout, bitmaps, icons and user types such as "PNG".
//
// Supported: LANGUAGE primary, sub; STRINGTABLE [LANGUAGE ..] [options]
// BEGIN id[,] "text" ... END; id BITMAP|ICON|<user type> [options] "file";
// // and /* */ comments; numeric ids only. Preprocessor lines are refused.
// Files named by the script are read relative to the script's folder.
//
// Errors throw RcError with "<file>:<line>: <what>"; nothing is written
// for a script with an error.
#ifndef TOOLS_RC_RC_SCRIPT_H_
#define TOOLS_RC_RC_SCRIPT_H_

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace rc {

class RcError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CompiledResource {
  uint16_t type = 0;      // numeric type, 0 for a named type
  std::string type_name;  // upper-case user type name, empty for numeric
  uint32_t id = 0;
  uint16_t language = 0;
  std::vector<uint8_t> data;
};

struct CompiledScript {
  std::vector<CompiledResource> resources;
  // Every file the script read, for build-system dependencies.
  std::vector<std::string> inputs;
};

// Language and id of a string.
using StringTableKey = std::pair<uint16_t, uint32_t>;

// The string-table resources (type 6) that hold `strings`, in the Windows
// block layout: block id / 16 + 1 holds the string at entry id % 16.
std::vector<CompiledResource> StringTableResources(
    const std::map<StringTableKey, std::u16string>& strings);

// `text` is the script; `path` names it in errors and anchors file names.
CompiledScript CompileScript(const std::string& text, const std::string& path);
// Reads a whole regular file into `text`. A folder, a FIFO, a device or a
// file that cannot be read answers false with the reason in `why`, without
// blocking on it.
bool ReadRegularFile(const std::string& path,
                     std::string* text,
                     std::string* why);

CompiledScript CompileScriptFile(const std::string& path);
// Several scripts compiled as one program's resources, for a product whose
// script is completed by a generated one (a key made at build time): ids
// must be unique across them, each script starts in the default language
// and reads its files beside itself.
CompiledScript CompileScriptFiles(const std::vector<std::string>& paths);

}  // namespace rc

#endif  // TOOLS_RC_RC_SCRIPT_H_
