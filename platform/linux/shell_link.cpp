/*
 * Saves desktop entry files as this platform's shell links. A path ending in ".lnk", or in neither
 * ending, is given ".desktop", and the entry's Name is the file name without that ending. Exec
 * holds the target, quoted and then escaped. Target, name and icon must pass IsPlainText before
 * the entry is written atomically with mode 0755. DesktopEntryStarts reads an entry back and
 * compares its Exec value with the one this code would write.
 */
#include "platform/shell_link.h"

#include <cerrno>
#include <sstream>

#include "platform/linux/atomic_file.h"
#include "platform/plain_text.h"
#include "platform/special_folders.h"

namespace platform {

namespace {

constexpr const char* kLinkEnding = ".lnk";
constexpr const char* kEntryEnding = ".desktop";
constexpr const char* kEntryGroup = "[Desktop Entry]";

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

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return std::string();
  // The length runs from the first to the last character that is not a blank.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// "x.lnk" becomes "x.desktop", "x" becomes "x.desktop", and "x.desktop" stays as it is; the 4 is
// the length of ".lnk".
std::string ShellLinkFilePath(const std::string& link_path) {
  if (EndsWith(link_path, kEntryEnding))
    return link_path;
  if (EndsWith(link_path, kLinkEnding))
    return link_path.substr(0, link_path.size() - 4) + kEntryEnding;
  return link_path + kEntryEnding;
}

std::string DesktopEntryExec(const std::string& target) {
  // Quoting comes first, so the backslashes it adds are doubled again by EscapeValue: a"b is
  // written as "a\\"b".
  return EscapeValue(QuoteExecArgument(target));
}

std::string DesktopEntryText(const std::string& target,
                             const std::string& name,
                             const std::string& icon) {
  std::string text = std::string(kEntryGroup) +
                     "\n"
                     "Type=Application\n"
                     "Name=" +
                     EscapeValue(name) + "\nExec=" + DesktopEntryExec(target) +
                     "\n";
  if (!icon.empty())
    text += "Icon=" + EscapeValue(icon) + "\n";
  return text + "Terminal=false\n";
}

// Only keys inside the [Desktop Entry] group count, and the first Exec key there decides the
// result. Key and value are trimmed of spaces and tabs. The value is compared with the exact form
// written here, so the same target quoted differently does not match. An entry without Exec gives
// false.
bool DesktopEntryStarts(const std::string& entry_text,
                        const std::string& target) {
  std::istringstream lines(entry_text);
  std::string line;
  bool in_group = false;
  const std::string exec = DesktopEntryExec(target);
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] == '[') {
      in_group = line == kEntryGroup;
      continue;
    }
    const size_t equals = line.find('=');
    if (in_group && equals != std::string::npos &&
        Trimmed(line.substr(0, equals)) == "Exec")
      return Trimmed(line.substr(equals + 1)) == exec;
  }
  return false;
}

std::string ShortcutIconFolder() {
  const std::string data = GetSpecialFolder(SpecialFolder::kCommonAppData);
  // Empty when the data folder cannot be found.
  return data.empty() ? std::string() : data + "/icons";
}

bool SaveShellLink(const std::string& target,
                   const std::string& link_path,
                   const std::string& icon) {
  std::string path = ShellLinkFilePath(link_path);
  std::string name = FileNameOf(path);
  // After ShellLinkFilePath the path always ends in ".desktop", so the cut is safe: "/d/App.lnk"
  // gives the name "App".
  name.resize(name.size() - std::string(kEntryEnding).size());
  if (!IsPlainText(target, nullptr) || !IsPlainText(name, nullptr) ||
      !IsPlainText(icon, nullptr)) {
    // EINVAL tells the caller that the input was refused, not that writing failed.
    errno = EINVAL;
    return false;
  }
  return WriteFileAtomically(path, DesktopEntryText(target, name, icon), 0755);
}

}  // namespace platform
