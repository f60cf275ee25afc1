// rc: compiles a resource script into a C++ source holding the resource
// directory that platform::FindResource walks, or with --section the
// resource block that a program reads from its own file's section (which
// tools/publish can replace).
//
//   rc [--depfile FILE] [--section] -o OUTPUT.cpp SCRIPT.rc [MORE.rc ...]
//
// Several scripts are compiled together, as one program's resources.
//
// Exit status 0 on success; 1 with "<file>:<line>: <what>" on standard
// error for a malformed script, 2 for a wrong command line.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/rc/rc_script.h"
#include "tools/rc/resource_source.h"

namespace {

std::string EscapeForMake(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#' || c == '\\')
      out += '\\';
    if (c == '$')
      out += '$';
    out += c;
  }
  return out;
}

// Written beside the target and renamed over it, so an interrupted build
// never leaves a half source that looks up to date.
void WriteFileAtomically(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
      throw rc::RcError(temp + ": cannot write");
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0)
    throw rc::RcError(path + ": cannot write");
}

int Usage() {
  std::cerr << "usage: rc [--depfile FILE] [--section] -o OUTPUT.cpp "
               "SCRIPT.rc [MORE.rc ...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output, depfile;
  std::vector<std::string> scripts;
  bool section = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--section")
      section = true;
    else if ((arg == "-o" || arg == "--depfile") && i + 1 < argc)
      (arg == "-o" ? output : depfile) = argv[++i];
    else if (!arg.empty() && arg[0] != '-')
      scripts.push_back(arg);
    else
      return Usage();
  }
  if (output.empty() || scripts.empty())
    return Usage();
  try {
    rc::CompiledScript compiled = rc::CompileScriptFiles(scripts);
    WriteFileAtomically(output, section ? rc::ResourceSectionSource(compiled)
                                        : rc::ResourceSource(compiled));
    if (!depfile.empty()) {
      std::string rule = EscapeForMake(output) + ":";
      for (const std::string& input : compiled.inputs)
        rule += " " + EscapeForMake(input);
      WriteFileAtomically(depfile, rule + "\n");
    }
  } catch (const rc::RcError& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
