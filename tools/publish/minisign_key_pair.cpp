/*
 * Builds a new minisign key pair and renders it as public and secret key texts.
 * MakeMinisignKeyPair generates the Ed25519 pair and a random key id, then lays out the 158-byte
 * secret key file in a local buffer, where FillSecret writes the id, key and checksum at
 * kSecretOffset. Only when a password is given does Encrypt stamp the scrypt fields and XOR the
 * secret part in place. The public line and the key id text come from copies kept outside that
 * buffer, so encryption leaves them alone, and the secret buffers are wiped before returning.
 */
#include "tools/publish/minisign_key_pair.h"

#include <sodium.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t kKeyIdSize = 8;
constexpr size_t kSaltSize = 32;
constexpr size_t kChecksumSize = 32;
// "Ed", key derivation, "B2", salt, two limits, key id, secret key,
// checksum.
constexpr size_t kSecretFileSize = 158;
// The 2+2+2 header bytes put the salt at 6, and its 32 bytes put the two 8-byte limits at 38.
// Those end at 54, where the 104-byte secret part starts and runs to byte 157.
constexpr size_t kSaltOffset = 6;
constexpr size_t kLimitsOffset = 38;
constexpr size_t kSecretOffset = 54;
constexpr size_t kSecretSize =
    kKeyIdSize + crypto_sign_SECRETKEYBYTES + kChecksumSize;

std::string Base64(const uint8_t* bytes, size_t size) {
  std::vector<char> text(
      sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL));
  // sodium_base64_encoded_len counts the terminating NUL, so the buffer reads back as a C string.
  sodium_bin2base64(text.data(), text.size(), bytes, size,
                    sodium_base64_VARIANT_ORIGINAL);
  return std::string(text.data());
}

void PutLe64(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i)
    at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// minisign prints the id as one little-endian number.
std::string KeyIdText(const uint8_t* id) {
  uint64_t value = 0;
  // Reads from the last byte down, so id[0] is least significant: bytes 01 02 03 04 05 06 07 08
  // print as "0807060504030201".
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | id[i];
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIX64, value);
  return text;
}

// The secret part: key id, secret key and their BLAKE2b-256 checksum (of
// "Ed", the key id and the secret key).
void FillSecret(const uint8_t* key_id,
                const uint8_t* secret_key,
                uint8_t* secret) {
  std::copy(key_id, key_id + kKeyIdSize, secret);
  std::copy(secret_key, secret_key + crypto_sign_SECRETKEYBYTES,
            secret + kKeyIdSize);
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kChecksumSize);
  const uint8_t algorithm[2] = {'E', 'd'};
  crypto_generichash_update(&state, algorithm, sizeof algorithm);
  crypto_generichash_update(&state, secret,
                            kKeyIdSize + crypto_sign_SECRETKEYBYTES);
  crypto_generichash_final(&state,
                           secret + kKeyIdSize + crypto_sign_SECRETKEYBYTES,
                           kChecksumSize);
}

bool Encrypt(const std::string& password, uint8_t* file, std::string* error) {
  const uint64_t ops = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE;
  const uint64_t memory =
      crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE;
  // Bytes 2 and 3 name the key derivation; they stay zero for a key without a password.
  file[2] = 'S';
  file[3] = 'c';
  randombytes_buf(file + kSaltOffset, kSaltSize);
  PutLe64(file + kLimitsOffset, ops);
  PutLe64(file + kLimitsOffset + 8, memory);
  std::array<uint8_t, kSecretSize> stream{};
  // The scrypt output is exactly as long as the secret part and is XORed over it. It is derived
  // from the salt just written, which the file carries so the stream can be derived again.
  if (crypto_pwhash_scryptsalsa208sha256(
          stream.data(), stream.size(), password.data(), password.size(),
          file + kSaltOffset, ops, static_cast<size_t>(memory)) != 0) {
    *error = "the key derivation failed (it needs 1 GB of memory)";
    return false;
  }
  for (size_t i = 0; i < kSecretSize; ++i)
    file[kSecretOffset + i] ^= stream[i];
  sodium_memzero(stream.data(), stream.size());
  return true;
}

}  // namespace

bool MakeMinisignKeyPair(const std::string* password,
                         MinisignKeyFiles* files,
                         std::string* error) {
  if (sodium_init() < 0) {
    *error = "the cryptography library cannot start";
    return false;
  }
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
  std::array<uint8_t, kKeyIdSize> key_id{};
  crypto_sign_keypair(public_key.data(), secret_key.data());
  randombytes_buf(key_id.data(), key_id.size());

  std::array<uint8_t, kSecretFileSize> file{'E', 'd', 0, 0, 'B', '2'};
  FillSecret(key_id.data(), secret_key.data(), file.data() + kSecretOffset);
  // The secret key now lives only in the file buffer, so this copy is wiped at once.
  sodium_memzero(secret_key.data(), secret_key.size());
  // With a null password the derivation bytes, salt and limits stay zero (the plain layout). A
  // failing Encrypt makes the whole call fail without touching `files`.
  const bool sealed = password == nullptr || Encrypt(*password, file.data(), error);
  if (sealed) {
    std::array<uint8_t, 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES> line{
        'E', 'd'};
    std::copy(key_id.begin(), key_id.end(), line.begin() + 2);
    std::copy(public_key.begin(), public_key.end(),
              line.begin() + 2 + kKeyIdSize);
    files->key_id = KeyIdText(key_id.data());
    files->public_text = "untrusted comment: minisign public key " +
                         files->key_id + "\n" +
                         Base64(line.data(), line.size()) + "\n";
    files->secret_text =
        std::string("untrusted comment: minisign ") +
        (password ? "encrypted " : "") + "secret key\n" +
        Base64(file.data(), file.size()) + "\n";
  }
  // Wiped on success and failure alike; the texts hold their own base64 copies.
  sodium_memzero(file.data(), file.size());
  return sealed;
}
