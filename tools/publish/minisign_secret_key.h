// A publisher's minisign secret key file, and the signatures made with it
// in the form the installer checks (support/package_verifier.h) and
// `minisign -V` verifies: the default "ED" form, which signs the
// BLAKE2b-512 hash of the file.
//
// The key file is an "untrusted comment: " line and the base64 of 158
// bytes: "Ed", the key derivation ("Sc" for scrypt, two NUL bytes for a key
// without a password), "B2" (the checksum's BLAKE2b), a 32-byte salt, the
// scrypt operations and memory limits (8 bytes each, little-endian), then
// 104 bytes XORed with the scrypt output of the password (nothing for a
// key without one): the 8-byte key id, the 64-byte Ed25519 secret key and
// a 32-byte checksum, the BLAKE2b-256 of "Ed", the key id and the secret
// key. A key without a password may carry a checksum of zeros.
//
// Parse refuses any other layout; Unlock refuses a password whose result
// fails the checksum. The secret bytes are wiped when the object goes.
// MakeKeyPair writes a new pair in these formats, as `minisign -G` does.
// Not thread-safe; nothing throws; Unlock and MakeKeyPair block for the key
// derivation (about a second and up to the key's memory limit, 1 GB by
// default).
#ifndef TOOLS_PUBLISH_MINISIGN_SECRET_KEY_H_
#define TOOLS_PUBLISH_MINISIGN_SECRET_KEY_H_

#include <array>
#include <cstdint>
#include <string>

// A new key pair's files: the ".pub" text (a comment naming the key id,
// then the base64 of "Ed", the key id and the 32-byte Ed25519 public key)
// and the secret key text that Parse reads.
struct MinisignKeyFiles {
  std::string public_text;
  std::string secret_text;
  // The key id as minisign prints it (16 hexadecimal digits).
  std::string key_id;
};

class MinisignSecretKey {
 public:
  using FileHash = std::array<uint8_t, 64>;

  MinisignSecretKey() = default;
  ~MinisignSecretKey();
  MinisignSecretKey(const MinisignSecretKey&) = delete;
  MinisignSecretKey& operator=(const MinisignSecretKey&) = delete;

  // Reads the key file's text. False with the reason in `error`.
  bool Parse(const std::string& text, std::string* error);
  // Whether Unlock needs the password.
  bool encrypted() const { return encrypted_; }
  // Derives the secret key (the password is ignored for a key without
  // one). False with the reason in `error` (a wrong password shows as a
  // failed checksum).
  bool Unlock(const std::string& password, std::string* error);

  // The ".minisig" text for a file whose BLAKE2b-512 hash is `file_hash`,
  // with `trusted_comment` (one line). Only after a successful Unlock.
  std::string Sign(const FileHash& file_hash,
                   const std::string& trusted_comment) const;

  // BLAKE2b-512 of the file at `path`, read in pieces. False when it
  // cannot be read.
  static bool HashFile(const std::string& path, FileHash* hash);

  // A new key pair; with a `password` (not null) its secret part is
  // encrypted with the scrypt output of it at minisign's own cost, without
  // one stored as it is (`minisign -G -W`). False with the reason in
  // `error` when the cryptography library cannot start or derive the key.
  static bool MakeKeyPair(const std::string* password,
                          MinisignKeyFiles* files,
                          std::string* error);

 private:
  static constexpr size_t kSecretSize = 104;

  bool encrypted_ = false;
  std::array<uint8_t, 32> salt_{};
  uint64_t ops_limit_ = 0;
  uint64_t mem_limit_ = 0;
  // Key id, secret key, checksum: encrypted until Unlock.
  std::array<uint8_t, kSecretSize> secret_{};
  bool unlocked_ = false;
};

#endif  // TOOLS_PUBLISH_MINISIGN_SECRET_KEY_H_
