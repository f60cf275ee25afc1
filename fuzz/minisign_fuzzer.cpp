// Feeds arbitrary bytes to the minisign parsers and the verifier, in two
// ways chosen by the first byte:
// - a printable first byte: the input is a ".minisig" file (and a public
//   key), checked through PackageVerifier with the key of the seed corpus
//   (fuzz/corpus/minisign), whose signatures are valid, so mutations of
//   them reach every check;
// - a first byte below 0x20: the rest is a trusted comment (up to the
//   first line end) and a package, which the harness signs with its own
//   key made from a fixed seed (legacy or prehashed and the version asked
//   for come from that byte). Every such comment thus reaches the file and
//   version rule, and the verdict must be the one an independent
//   restatement of that rule gives.
// Beyond memory errors it also checks that parsing and the verdict agree
// (only a signature that parses can pass, only for its own name), and
// that a parsed signature written out again parses to the same values.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

std::string Base64(const std::vector<uint8_t>& bytes) {
  std::string text(
      sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL),
      '\0');
  sodium_bin2base64(&text[0], text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

// The harness's own key, the same in every run.
struct HarnessKey {
  HarnessKey() {
    std::array<uint8_t, crypto_sign_SEEDBYTES> seed;
    seed.fill(0x5a);
    Check(sodium_init() >= 0);
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    std::vector<uint8_t> line = {'E', 'd'};
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), public_key.begin(), public_key.end());
    text = Base64(line);
  }
  std::array<uint8_t, 8> id = {1, 2, 3, 4, 5, 6, 7, 8};
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
  std::string text;
};

const HarnessKey& Key() {
  static const HarnessKey* key = new HarnessKey();
  return *key;
}

std::string Write(const MinisignSignature& signature) {
  std::vector<uint8_t> line = {
      'E', signature.prehashed ? uint8_t{'D'} : uint8_t{'d'}};
  line.insert(line.end(), signature.key_id.begin(), signature.key_id.end());
  line.insert(line.end(), signature.signature.begin(),
              signature.signature.end());
  std::vector<uint8_t> global(signature.global_signature.begin(),
                              signature.global_signature.end());
  return "untrusted comment: written again\n" + Base64(line) +
         "\ntrusted comment: " + signature.trusted_comment + "\n" +
         Base64(global) + "\n";
}

MinisignSignature Sign(const std::string& package,
                       const std::string& comment,
                       bool prehashed) {
  const HarnessKey& key = Key();
  MinisignSignature signature;
  signature.prehashed = prehashed;
  signature.key_id = key.id;
  signature.trusted_comment = comment;
  std::vector<uint8_t> message(package.begin(), package.end());
  if (prehashed) {
    std::vector<uint8_t> digest(crypto_generichash_BYTES_MAX);
    crypto_generichash(digest.data(), digest.size(), message.data(),
                       message.size(), nullptr, 0);
    message = digest;
  }
  crypto_sign_detached(signature.signature.data(), nullptr, message.data(),
                       message.size(), key.secret_key.data());
  std::vector<uint8_t> global(signature.signature.begin(),
                              signature.signature.end());
  global.insert(global.end(), comment.begin(), comment.end());
  crypto_sign_detached(signature.global_signature.data(), nullptr,
                       global.data(), global.size(), key.secret_key.data());
  return signature;
}

// The rule, said again apart from the verifier: split at spaces and tabs,
// some token is exactly prefix + expected, and no token with the prefix
// is anything else.
bool Names(const std::string& comment,
           const std::string& prefix,
           const std::string& expected) {
  std::vector<std::string> tokens(1);
  for (char c : comment) {
    if (c == ' ' || c == '\t')
      tokens.emplace_back();
    else
      tokens.back() += c;
  }
  bool named = false;
  for (const std::string& token : tokens) {
    if (token.rfind(prefix, 0) != 0)
      continue;
    if (token != prefix + expected)
      return false;
    named = true;
  }
  return named;
}

void CheckWrittenAgain(const MinisignSignature& signature) {
  MinisignSignature again;
  std::string error;
  Check(ParseMinisignSignature(Write(signature), &again, &error));
  Check(again.prehashed == signature.prehashed);
  Check(again.key_id == signature.key_id);
  Check(again.signature == signature.signature);
  Check(again.trusted_comment == signature.trusted_comment);
  Check(again.global_signature == signature.global_signature);
}

void SignedByTheHarness(const uint8_t* data, size_t size) {
  const bool prehashed = (data[0] & 1) != 0;
  const int version = data[0] >> 1;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t newline = rest.find('\n');
  std::string comment = rest.substr(0, newline);
  const std::string package =
      newline == std::string::npos ? "" : rest.substr(newline + 1);
  // A comment's trailing "\r"s belong to its line end.
  while (!comment.empty() && comment.back() == '\r')
    comment.pop_back();
  const MinisignSignature signature = Sign(package, comment, prehashed);
  const std::string text = Write(signature);

  Package().Write(reinterpret_cast<const uint8_t*>(package.data()),
                  package.size());
  PackageVerifier verifier;
  Check(verifier.SetPublicKey(Key().text, nullptr));
  verifier.Update(package.data(), package.size());
  const std::string result =
      verifier.Verify(text, Package().path(), kName, version);
  if (comment.find('\0') != std::string::npos) {
    Check(result.rfind("malformed signature", 0) == 0);
  } else {
    CheckWrittenAgain(signature);
    const bool file = Names(comment, "file:", kName);
    const bool named =
        file && Names(comment, "version:", std::to_string(version));
    Check(result.empty() == named);
    if (!named)
      Check(result ==
            (file ? "trusted comment version" : "trusted comment file"));
  }
  Package().Remove();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] < 0x20) {
    SignedByTheHarness(data, size);
    return 0;
  }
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
    CheckWrittenAgain(signature);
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
