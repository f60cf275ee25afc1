// Feeds arbitrary bytes to the minisign parsers, as a ".minisig" file and
// as a public key, and through PackageVerifier with the key of the seed
// corpus (fuzz/corpus/minisign), whose signatures are valid: mutations of
// them reach every check, not only the parsing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "support/minisign_files.h"
#include "support/package_verifier.h"

namespace {

// The seed corpus's key; its signatures sign kPackage for kName, version 3.
constexpr char kKey[] =
    "RWToyhLN7WA+EPmqvV7HKdJWu/dFvsXtcI6nWPv6zBpi5/b5Bv2K3B+S";
constexpr char kPackage[] = "package bytes";
constexpr char kName[] = "Lumenfield-3.zip";

// The legacy form maps the package file; written for every input and
// removed after it, as libFuzzer may end without exit handlers.
const ScratchFile& Package() {
  static const ScratchFile* file = new ScratchFile("minisign-fuzz-%%%%-%%%%");
  return *file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  MinisignSignature signature;
  std::string error;
  const bool parsed = ParseMinisignSignature(text, &signature, &error);
  Check(parsed == error.empty());
  if (parsed) {
    // The comment is one line, and what is signed is exactly that line.
    Check(signature.trusted_comment.find('\n') == std::string::npos);
    Check(signature.trusted_comment.empty() ||
          signature.trusted_comment.back() != '\r');
  }

  MinisignPublicKey key;
  error.clear();
  Check(ParseMinisignPublicKey(text, &key, &error) == error.empty());

  Package().Write(reinterpret_cast<const uint8_t*>(kPackage),
                  sizeof kPackage - 1);
  PackageVerifier verifier;
  Check(verifier.SetPublicKey(kKey, nullptr));
  verifier.Update(kPackage, sizeof kPackage - 1);
  const std::string result = verifier.Verify(text, Package().path(), kName, 3);
  // Only a signature that parses can pass, and only for its own name.
  Check(result.empty() ? parsed : !result.empty());
  if (result.empty()) {
    Check(signature.trusted_comment.find("file:Lumenfield-3.zip") !=
          std::string::npos);
    Check(!verifier.Verify(text, Package().path(), "Other-3.zip", 3).empty());
  }
  Package().Remove();
  return 0;
}
