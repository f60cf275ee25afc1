// For the offline differential check (differential_check.py): says whether
// a ".minisig" file is a valid signature of a file by a key, in the sense
// the reference tool's -V gives it: the signature and the global signature
// verify. The installer's own rules about the trusted comment (file name
// and version) are not asked here; they have no counterpart in the
// reference. Exit status 0 valid, 1 refused (the reason on standard
// output), 2 on wrong usage.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "support/package_verifier.h"

namespace {

bool ReadWhole(const char* path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  text->assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string key;
  std::string package;
  std::string signature;
  if (argc != 4 || !ReadWhole(argv[2], &package) ||
      !ReadWhole(argv[3], &signature)) {
    std::fprintf(stderr, "usage: %s PUBLIC_KEY FILE SIGNATURE_FILE\n", argv[0]);
    return 2;
  }
  key = argv[1];
  PackageVerifier verifier;
  std::string error;
  if (!verifier.SetPublicKey(key, &error)) {
    std::printf("key: %s\n", error.c_str());
    return 2;
  }
  verifier.Update(package.data(), package.size());
  const std::string result = verifier.Verify(signature, argv[2], "", 0);
  // The checks before the trusted comment's are the reference's.
  if (result.rfind("trusted comment", 0) == 0)
    return 0;
  std::printf("%s\n", result.c_str());
  return result.empty() ? 0 : 1;
}
