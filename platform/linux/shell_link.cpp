#include "platform/shell_link.h"

#include "platform/linux/atomic_file.h"

namespace platform {

namespace {

constexpr const char* kLinkEnding = ".lnk";
constexpr const char* kEntryEnding = ".desktop";

bool EndsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() &&
         text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Escapes of the "string" value type; they apply to every value.
std::string EscapeValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// An Exec argument in double quotes, where '"', '`', '$' and '\' take a
// backslash; '%' would start a field code, so it is doubled.
std::string QuoteExecArgument(const std::string& argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      out += '\\';
    out += c;
    if (c == '%')
      out += '%';
  }
  return out + "\"";
}

std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ShellLinkFilePath(const std::string& link_path) {
  if (EndsWith(link_path, kEntryEnding))
    return link_path;
  if (EndsWith(link_path, kLinkEnding))
    return link_path.substr(0, link_path.size() - 4) + kEntryEnding;
  return link_path + kEntryEnding;
}

std::string DesktopEntryText(const std::string& target,
                             const std::string& name) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         EscapeValue(name) +
         "\n"
         "Exec=" +
         EscapeValue(QuoteExecArgument(target)) + "\n";
}

bool SaveShellLink(const std::string& target, const std::string& link_path) {
  std::string path = ShellLinkFilePath(link_path);
  std::string name = FileNameOf(path);
  name.resize(name.size() - std::string(kEntryEnding).size());
  return WriteFileAtomically(path, DesktopEntryText(target, name), 0755);
}

}  // namespace platform
