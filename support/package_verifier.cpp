#include "support/package_verifier.h"

#include <sodium.h>

#include <boost/filesystem.hpp>
#include <vector>

#include "support/minisign_files.h"
#include "support/vo_mmap_file.h"

namespace {

constexpr size_t kHashSize = crypto_generichash_BYTES_MAX;  // 64: BLAKE2b-512

// Every token of `comment` (split at spaces and tabs) that starts with
// `prefix` must be `prefix` + `expected`, and there must be at least one;
// minisign's own default comment separates its fields with tabs.
bool CommentNames(const std::string& comment,
                  const std::string& prefix,
                  const std::string& expected) {
  bool found = false;
  size_t start = 0;
  while (start < comment.size()) {
    const size_t end = comment.find_first_of(" \t", start);
    const std::string token = comment.substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    if (token.compare(0, prefix.size(), prefix) == 0) {
      if (token.size() != prefix.size() + expected.size() ||
          token.compare(prefix.size(), std::string::npos, expected) != 0) {
        return false;
      }
      found = true;
    }
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return found;
}

bool IsUsableFileName(const std::string& name) {
  return !name.empty() && name.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

struct PackageVerifier::State {
  bool has_key = false;
  MinisignPublicKey key;
  crypto_generichash_state hash;
};

PackageVerifier::PackageVerifier() : state_(std::make_unique<State>()) {
  // Safe to repeat and thread-safe; a failure leaves every check failing.
  if (sodium_init() < 0)
    return;
  Restart();
}

PackageVerifier::~PackageVerifier() = default;

bool PackageVerifier::SetPublicKey(const std::string& key_text,
                                   std::string* error) {
  state_->has_key = false;
  MinisignPublicKey key;
  if (!ParseMinisignPublicKey(key_text, &key, error))
    return false;
  state_->key = key;
  state_->has_key = true;
  return true;
}

bool PackageVerifier::HasPublicKey() const {
  return state_->has_key;
}

void PackageVerifier::Update(const void* data, size_t size) {
  if (size == 0)
    return;
  crypto_generichash_update(&state_->hash,
                            static_cast<const unsigned char*>(data), size);
}

void PackageVerifier::Restart() {
  crypto_generichash_init(&state_->hash, nullptr, 0, kHashSize);
}

std::string PackageVerifier::Verify(const std::string& signature_text,
                                    const std::string& package_path,
                                    const std::string& file_name,
                                    int64_t version) const {
  if (!state_->has_key || sodium_init() < 0)
    return "no public key";
  MinisignSignature signature;
  std::string error;
  if (!ParseMinisignSignature(signature_text, &signature, &error))
    return "malformed signature: " + error;
  if (signature.key_id != state_->key.key_id)
    return "key id mismatch";

  const unsigned char* key = state_->key.key.data();
  if (signature.prehashed) {
    // A copy, so the running hash stays open for another Verify.
    crypto_generichash_state hash = state_->hash;
    unsigned char digest[kHashSize];
    crypto_generichash_final(&hash, digest, sizeof digest);
    if (crypto_sign_verify_detached(signature.signature.data(), digest,
                                    sizeof digest, key) != 0) {
      return "signature";
    }
  } else {
    boost::system::error_code size_error;
    const uintmax_t size =
        boost::filesystem::file_size(package_path, size_error);
    VoMmapFile file(package_path);
    // The view of an empty file and of one that cannot be mapped look
    // alike; the size on disk tells them apart.
    if (size_error || file.Size() != size)
      return "package unreadable";
    // An empty file maps to no address; libsodium still wants one.
    static const unsigned char kNothing = 0;
    const unsigned char* message = file.Size() == 0 ? &kNothing : file.Data();
    if (crypto_sign_verify_detached(signature.signature.data(), message,
                                    file.Size(), key) != 0) {
      return "signature";
    }
  }

  std::vector<unsigned char> signed_comment(signature.signature.begin(),
                                            signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  signed_comment.data(), signed_comment.size(),
                                  key) != 0) {
    return "global signature";
  }

  if (!IsUsableFileName(file_name) ||
      !CommentNames(signature.trusted_comment, "file:", file_name)) {
    return "trusted comment file";
  }
  if (!CommentNames(signature.trusted_comment,
                    "version:", std::to_string(version))) {
    return "trusted comment version";
  }
  return std::string();
}
