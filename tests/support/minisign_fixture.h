// Test helpers around Debian's `minisign`, the reference the signature code
// must agree with: key pairs without a password and signatures in both
// forms, made by the real tool in a temporary folder.
#ifndef TESTS_SUPPORT_MINISIGN_FIXTURE_H_
#define TESTS_SUPPORT_MINISIGN_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/common/temp_folder.h"

namespace minisign_fixture {

inline std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs a shell command quietly; true when it exited with 0.
inline bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

struct KeyPair {
  std::string public_path;
  std::string secret_path;
  // The whole ".pub" file and its second (base64) line.
  std::string public_file;
  std::string public_line;
};

// A key pair without a password at `<folder>/<name>.pub` and `.key`.
inline KeyPair MakeKeyPair(const TempFolder& folder, const std::string& name) {
  KeyPair pair;
  pair.public_path = folder.Join(name + ".pub");
  pair.secret_path = folder.Join(name + ".key");
  EXPECT_TRUE(Shell("minisign -G -W -p " + Quote(pair.public_path) + " -s " +
                    Quote(pair.secret_path)))
      << "minisign -G failed (is Debian's minisign installed?)";
  pair.public_file = ReadFile(pair.public_path);
  const size_t newline = pair.public_file.find('\n');
  if (newline != std::string::npos) {
    const size_t end = pair.public_file.find('\n', newline + 1);
    pair.public_line = pair.public_file.substr(
        newline + 1, end == std::string::npos ? end : end - newline - 1);
  }
  return pair;
}

// Signs `file` into `signature` ("ED", or "Ed" with `legacy`) with the
// given trusted comment; an empty comment leaves minisign's own.
inline std::string Sign(const KeyPair& key,
                        const std::string& file,
                        const std::string& signature,
                        const std::string& trusted_comment,
                        bool legacy = false) {
  std::string command = "minisign -S" + std::string(legacy ? " -l" : "") +
                        " -s " + Quote(key.secret_path) + " -m " + Quote(file) +
                        " -x " + Quote(signature);
  if (!trusted_comment.empty())
    command += " -t " + Quote(trusted_comment);
  EXPECT_TRUE(Shell(command)) << command;
  return ReadFile(signature);
}

}  // namespace minisign_fixture

#endif  // TESTS_SUPPORT_MINISIGN_FIXTURE_H_
