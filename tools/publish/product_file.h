// A publisher's product file: the plain text from which `publish installer`
// brands the shipped installer. One setting per line, named as the
// installer's configuration names it:
//
//   # comments start with '#' or ';', or with " #" after a value
//   TopicName = P_Acme_01
//   WindowBG = 20, 24, 40            # red, green, blue
//   SupportLine = "  quotes keep blanks at either end, and # signs  "
//
// Every value is checked for what the installer does with it (a folder
// name, a host and port, a colour, a picture that fits the window, a
// minisign public key file, ...); files are named relative to the product
// file's folder. Each fault becomes one message "FILE:LINE: what", a
// missing required setting "FILE: what"; every fault is found in one pass.
// Pure apart from reading the files named; any thread; nothing throws.
#ifndef TOOLS_PUBLISH_PRODUCT_FILE_H_
#define TOOLS_PUBLISH_PRODUCT_FILE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One setting as the file has it.
struct ProductSetting {
  std::string value;
  int line = 0;
};

struct ProductFile {
  std::string path;    // as given; names the file in messages
  std::string folder;  // where its file names start
  std::map<std::string, ProductSetting> settings;
};

// Reads the lines of `text` (the file at `path`). Faults of the syntax (a
// line without '=', an unknown or repeated name) are appended to `faults`.
ProductFile ParseProductFile(const std::string& text,
                             const std::string& path,
                             std::vector<std::string>* faults);

// The settings of kind "string" after their checks, by configuration id,
// in the form the installer reads them (colours "r,g,b", flags "true" or
// "false", the public key's base64 line); names of files for the others.
struct CheckedProduct {
  std::map<int32_t, std::string> strings;
  // Pictures and icons: configuration key and file path.
  std::map<std::string, std::string> files;
};

// Checks every setting and that the required ones are there. Faults are
// appended to `faults`; the result is complete only when none was added.
CheckedProduct CheckProductSettings(const ProductFile& file,
                                    std::vector<std::string>* faults);

// "FILE:LINE: what" for the setting `key` of `file`.
std::string ProductFault(const ProductFile& file,
                         const std::string& key,
                         const std::string& what);

#endif  // TOOLS_PUBLISH_PRODUCT_FILE_H_
