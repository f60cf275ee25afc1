/*
 * Rebuilds the process's command line as one string from the kernel's argument list. Each argument
 * that is empty or holds whitespace is quoted so it stays one word.
 */
#include "platform/command_line.h"

#include <fstream>
#include <iterator>

namespace platform {

namespace {

bool NeedsQuotes(const std::string& argument) {
  // An empty argument is quoted so that it is not lost between the spaces.
  if (argument.empty())
    return true;
  for (char c : argument) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
        c == '\r')
      return true;
  }
  return false;
}

}  // namespace

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    if (!text.empty())
      text += ' ';
    if (NeedsQuotes(argument))
      text += '"' + argument + '"';
    else
      text += argument;
  }
  return text;
}

std::string ProcessCommandLine() {
  // The kernel keeps the arguments NUL-separated, each NUL-terminated.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in)
    return std::string();
  const std::string raw((std::istreambuf_iterator<char>(in)),
                        std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos)
      end = raw.size();
    arguments.push_back(raw.substr(start, end - start));
    // Splitting "a\0b c\0\0" gives a, "b c" and an empty argument, which are joined as a "b c" "".
    start = end + 1;
  }
  return JoinCommandLine(arguments);
}

}  // namespace platform
