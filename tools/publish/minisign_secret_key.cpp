/*
 * Reads, unlocks and uses a minisign secret key, and makes new pairs in the same format. Parse
 * decodes the 158-byte file into fields and keeps the 104-byte secret part as stored. Unlock
 * decrypts a copy, verifies its checksum, and only then replaces secret_ and sets unlocked_; Sign
 * needs that state. Parse resets unlocked_, so every Parse needs a new Unlock. HashFile and
 * MakeKeyPair are static and share only the constants and helpers.
 */
#include "tools/publish/minisign_secret_key.h"

#include <sodium.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr size_t kKeyFileSize = 158;
constexpr size_t kKeyIdSize = 8;
constexpr size_t kEd25519SecretSize = 64;
constexpr size_t kChecksumSize = 32;
constexpr size_t kSaltOffset = 6;
constexpr size_t kLimitsOffset = 38;
constexpr size_t kSecretOffset = 54;

// Strips spaces, tabs, CR and LF at both ends; an all-blank text gives an empty string.
std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos)
    return std::string();
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

uint64_t LittleEndian64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | bytes[i];
  return value;
}

std::string Base64(const uint8_t* bytes, size_t size) {
  std::vector<char> text(
      sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(text.data(), text.size(), bytes, size,
                    sodium_base64_VARIANT_ORIGINAL);
  return std::string(text.data());
}

// The checksum of a secret part (key id, then secret key): BLAKE2b-256 of
// "Ed", the key id and the secret key.
void Checksum(const uint8_t* id_and_key, uint8_t* checksum) {
  // Unkeyed BLAKE2b with a 32-byte output over "Ed" followed by the 72 bytes of id and key.
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kChecksumSize);
  const uint8_t algorithm[2] = {'E', 'd'};
  crypto_generichash_update(&state, algorithm, sizeof algorithm);
  crypto_generichash_update(&state, id_and_key,
                            kKeyIdSize + kEd25519SecretSize);
  crypto_generichash_final(&state, checksum, kChecksumSize);
}

void PutLe64(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i)
    at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// minisign prints the id as one little-endian number.
std::string KeyIdText(const uint8_t* id) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIX64, LittleEndian64(id));
  return text;
}

// A null `error` is allowed; every refusal is a single return.
bool Fail(std::string* error, const char* why) {
  if (error != nullptr)
    *error = why;
  return false;
}

}  // namespace

// After Unlock the secret part holds the decrypted key.
MinisignSecretKey::~MinisignSecretKey() {
  sodium_memzero(secret_.data(), secret_.size());
}

bool MinisignSecretKey::Parse(const std::string& text, std::string* error) {
  if (sodium_init() < 0)
    return Fail(error, "the cryptography library cannot start");
  const std::string trimmed = Trim(text);
  const size_t newline = trimmed.find('\n');
  // Only the prefix of the first line is checked. Trimming first lets leading blank lines and a
  // final newline pass.
  if (trimmed.compare(0, sizeof kUntrustedPrefix - 1, kUntrustedPrefix) != 0 ||
      newline == std::string::npos) {
    return Fail(error, "not a minisign secret key file (no comment line)");
  }
  const std::string line = Trim(trimmed.substr(newline + 1));
  if (line.find('\n') != std::string::npos)
    return Fail(error, "not a minisign secret key file (more than two lines)");
  // The buffer has one spare byte, so the decoded length decides, and any length but 158 is
  // refused. The spare byte is dropped again when the secret part is copied.
  std::vector<uint8_t> bytes(kKeyFileSize + 1);
  size_t decoded = 0;
  const char* end = nullptr;
  // `end` must reach the line's end, so trailing characters that are not base64 are refused rather
  // than ignored.
  if (sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(),
                        nullptr, &decoded, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != line.data() + line.size() || decoded != kKeyFileSize) {
    // The decoded bytes may hold a key, so every exit wipes them.
    sodium_memzero(bytes.data(), bytes.size());
    return Fail(error, "the key line is not the base64 of 158 bytes");
  }
  const bool signs_ed25519 = bytes[0] == 'E' && bytes[1] == 'd';
  const bool scrypt = bytes[2] == 'S' && bytes[3] == 'c';
  const bool plain = bytes[2] == 0 && bytes[3] == 0;
  const bool blake2b = bytes[4] == 'B' && bytes[5] == '2';
  if (!signs_ed25519 || !(scrypt || plain) || !blake2b) {
    sodium_memzero(bytes.data(), bytes.size());
    return Fail(error, "the key's algorithms are not Ed25519, scrypt, BLAKE2b");
  }
  encrypted_ = scrypt;
  std::copy(bytes.begin() + kSaltOffset, bytes.begin() + kLimitsOffset,
            salt_.begin());
  // The limits are taken as stored and later passed to scrypt unchanged. A value scrypt cannot use
  // makes Unlock fail.
  ops_limit_ = LittleEndian64(&bytes[kLimitsOffset]);
  mem_limit_ = LittleEndian64(&bytes[kLimitsOffset + 8]);
  // Bytes 54 to 157: the 104-byte secret part, still encrypted for an "Sc" key.
  std::copy(bytes.begin() + kSecretOffset, bytes.end() - 1, secret_.begin());
  sodium_memzero(bytes.data(), bytes.size());
  unlocked_ = false;
  return true;
}

bool MinisignSecretKey::Unlock(const std::string& password,
                               std::string* error) {
  // Once unlocked, the password is not checked again.
  if (unlocked_)
    return true;
  // Decrypted aside, so a wrong password leaves the key as read.
  std::array<uint8_t, kSecretSize> plain = secret_;
  if (encrypted_) {
    std::array<uint8_t, kSecretSize> stream{};
    // The same derivation that sealed the key, so XOR restores the plain bytes. A wrong password
    // is not caught here; it only shows as a failed checksum.
    if (crypto_pwhash_scryptsalsa208sha256(
            stream.data(), stream.size(), password.data(), password.size(),
            salt_.data(), ops_limit_, static_cast<size_t>(mem_limit_)) != 0) {
      return Fail(error, "the key's scrypt parameters cannot be used");
    }
    for (size_t i = 0; i < kSecretSize; ++i)
      plain[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  }
  std::array<uint8_t, kChecksumSize> checksum{};
  Checksum(plain.data(), checksum.data());
  const uint8_t* stored = plain.data() + kKeyIdSize + kEd25519SecretSize;
  // sodium_memcmp takes the same time wherever the bytes differ.
  const bool matches =
      sodium_memcmp(checksum.data(), stored, kChecksumSize) == 0;
  // minisign leaves the checksum of a key without a password empty.
  const bool accepted =
      matches || (!encrypted_ && sodium_is_zero(stored, kChecksumSize));
  if (accepted)
    secret_ = plain;
  // Wiped on both paths; when accepted, it was copied into secret_ first.
  sodium_memzero(plain.data(), plain.size());
  if (!accepted) {
    return Fail(error, encrypted_ ? "wrong password (the key's checksum fails)"
                                  : "the key's checksum fails");
  }
  unlocked_ = true;
  return true;
}

std::string MinisignSecretKey::Sign(const FileHash& file_hash,
                                    const std::string& trusted_comment) const {
  // Before Unlock secret_ may still be ciphertext; the empty string is the only failure signal.
  if (!unlocked_)
    return std::string();
  const uint8_t* key_id = secret_.data();
  const uint8_t* secret_key = secret_.data() + kKeyIdSize;
  // "ED", the key id and the signature of the file's hash.
  std::array<uint8_t, 2 + kKeyIdSize + crypto_sign_BYTES> line{};
  line[0] = 'E';
  line[1] = 'D';
  std::copy(key_id, key_id + kKeyIdSize, line.begin() + 2);
  uint8_t* signature = line.data() + 2 + kKeyIdSize;
  // The secret key is bytes 8 to 71 of the secret part.
  crypto_sign_detached(signature, nullptr, file_hash.data(), file_hash.size(),
                       secret_key);
  // The global signature binds the trusted comment to that signature.
  std::vector<uint8_t> global_message(signature, signature + crypto_sign_BYTES);
  global_message.insert(global_message.end(), trusted_comment.begin(),
                        trusted_comment.end());
  std::array<uint8_t, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, global_message.data(),
                       global_message.size(), secret_key);
  // Four lines: comment, signature, trusted comment, global signature. The trusted comment is
  // inserted as given, which is why it must be a single line.
  return std::string(kUntrustedPrefix) + "signature from publish secret key\n" +
         Base64(line.data(), line.size()) +
         "\ntrusted comment: " + trusted_comment + "\n" +
         Base64(global.data(), global.size()) + "\n";
}

bool MinisignSecretKey::HashFile(const std::string& path, FileHash* hash) {
  if (sodium_init() < 0)
    return false;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, hash->size());
  std::vector<char> buffer(1 << 16);
  // The last read sets failbit at end of file, but gcount still reports its partial bytes, so they
  // are hashed before the loop ends.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) {
      crypto_generichash_update(&state,
                                reinterpret_cast<const uint8_t*>(buffer.data()),
                                static_cast<size_t>(got));
    }
  }
  // Reaching end of file sets eof and fail; only bad() marks a read error.
  if (in.bad())
    return false;
  crypto_generichash_final(&state, hash->data(), hash->size());
  return true;
}

namespace {

// Encrypts the secret part of `file` (a whole key file) with `password`.
bool Seal(const std::string& password, uint8_t* file, std::string* error) {
  constexpr uint64_t kOps =
      crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE;
  constexpr uint64_t kMemory =
      crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE;
  constexpr size_t kSecretSize =
      kKeyIdSize + kEd25519SecretSize + kChecksumSize;
  file[2] = 'S';
  file[3] = 'c';
  // kLimitsOffset - kSaltOffset is the 32-byte salt, fresh for each key.
  randombytes_buf(file + kSaltOffset, kLimitsOffset - kSaltOffset);
  PutLe64(file + kLimitsOffset, kOps);
  PutLe64(file + kLimitsOffset + 8, kMemory);
  std::array<uint8_t, kSecretSize> stream{};
  if (crypto_pwhash_scryptsalsa208sha256(
          stream.data(), stream.size(), password.data(), password.size(),
          file + kSaltOffset, kOps, static_cast<size_t>(kMemory)) != 0) {
    return Fail(error, "the key derivation failed (it needs 1 GB of memory)");
  }
  for (size_t i = 0; i < kSecretSize; ++i)
    file[kSecretOffset + i] ^= stream[i];
  sodium_memzero(stream.data(), stream.size());
  return true;
}

}  // namespace

bool MinisignSecretKey::MakeKeyPair(const std::string* password,
                                    MinisignKeyFiles* files,
                                    std::string* error) {
  if (sodium_init() < 0)
    return Fail(error, "the cryptography library cannot start");
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<uint8_t, kKeyFileSize> file{'E', 'd', 0, 0, 'B', '2'};
  uint8_t* secret = file.data() + kSecretOffset;
  // The id and the Ed25519 secret key go straight into the file buffer, so no separate secret copy
  // needs wiping.
  randombytes_buf(secret, kKeyIdSize);
  crypto_sign_keypair(public_key.data(), secret + kKeyIdSize);
  // The checksum is computed over the plain bytes, and Seal then encrypts it with them. This
  // matches what Unlock checks after decrypting.
  Checksum(secret, secret + kKeyIdSize + kEd25519SecretSize);
  // Before sealing, which encrypts the key id with the rest.
  std::array<uint8_t, 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES> line{'E',
                                                                        'd'};
  std::copy(secret, secret + kKeyIdSize, line.begin() + 2);
  std::copy(public_key.begin(), public_key.end(),
            line.begin() + 2 + kKeyIdSize);
  // Taken before sealing, for the same reason as the public line.
  const std::string key_id = KeyIdText(secret);
  // A null password skips Seal, leaving bytes 2 and 3, the salt and the limits zero.
  const bool sealed =
      password == nullptr || Seal(*password, file.data(), error);
  if (sealed) {
    files->key_id = key_id;
    files->public_text = "untrusted comment: minisign public key " + key_id +
                         "\n" + Base64(line.data(), line.size()) + "\n";
    files->secret_text = std::string(kUntrustedPrefix) + "minisign " +
                         (password ? "encrypted " : "") + "secret key\n" +
                         Base64(file.data(), file.size()) + "\n";
  }
  // Wiped on both outcomes; `files` is written only on success.
  sodium_memzero(file.data(), file.size());
  return sealed;
}
