// The two minisign file formats a publisher hands out: the public key (the
// ".pub" file, or just its base64 line) and the signature (".minisig").
// Parsing only; PackageVerifier (support/package_verifier.h) checks.
//
// A public key is the base64 of "Ed", an 8-byte key id and the 32-byte
// Ed25519 key. A signature file has four lines:
//   untrusted comment: <anything>
//   <base64 of "ED" or "Ed", the 8-byte key id, the 64-byte signature>
//   trusted comment: <text>
//   <base64 of the 64-byte global signature>
// "ED" signs the BLAKE2b-512 hash of the file, legacy "Ed" the file itself;
// the global signature covers the signature bytes followed by the trusted
// comment's text.
//
// A signature file is read as the reference tool (minisign -V) reads it,
// so that both call the same files well formed: "\r\n" line ends (the
// signature line may end in one "\r", the other lines in any number), a
// missing last line end, and any lines after the fourth (ignored) are
// accepted; white space around a base64 line is not. A key may have white
// space around it and "\r\n" line ends. Everything else is refused with
// a short reason: a wrong prefix, base64 that is not exactly the expected
// length (with its padding), an unknown algorithm, a missing line, a NUL
// byte anywhere in a signature. Plain functions; nothing throws, no state.
#ifndef SUPPORT_MINISIGN_FILES_H_
#define SUPPORT_MINISIGN_FILES_H_

#include <array>
#include <cstdint>
#include <string>

struct MinisignPublicKey {
  // In file order (minisign prints it reversed, as a hexadecimal number).
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  // True for "ED" (the signed message is the BLAKE2b-512 hash of the file),
  // false for the legacy "Ed" (the file itself).
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  // The text after "trusted comment: ", without the line end.
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// `text` is either the base64 line alone or a whole ".pub" file (an
// "untrusted comment: " line, then the base64 line). False with a reason in
// `error` when malformed; `key` is then unchanged.
bool ParseMinisignPublicKey(const std::string& text,
                            MinisignPublicKey* key,
                            std::string* error);

// `text` is a whole ".minisig" file. False with a reason in `error` when
// malformed; `signature` is then unchanged.
bool ParseMinisignSignature(const std::string& text,
                            MinisignSignature* signature,
                            std::string* error);

#endif  // SUPPORT_MINISIGN_FILES_H_
