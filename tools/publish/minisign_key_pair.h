// A new publisher key pair in minisign's file formats, as `minisign -G`
// makes it: the ".pub" text (a comment naming the key id, then the base64
// of "Ed", the 8-byte key id and the 32-byte Ed25519 public key) and the
// secret key text that MinisignSecretKey reads (see its header for the
// layout). With a password the secret part is encrypted with the scrypt
// output of it, at minisign's own cost (about a second and 1 GB of
// memory); without one it is stored as it is, as `minisign -G -W` does.
//
// Main thread; blocks for the key derivation; nothing throws.
#ifndef TOOLS_PUBLISH_MINISIGN_KEY_PAIR_H_
#define TOOLS_PUBLISH_MINISIGN_KEY_PAIR_H_

#include <string>

struct MinisignKeyFiles {
  std::string public_text;
  std::string secret_text;
  // The key id as minisign prints it (16 hexadecimal digits).
  std::string key_id;
};

// `password` null for a key without one. False with the reason in
// `error` when the cryptography library cannot start or derive the key.
bool MakeMinisignKeyPair(const std::string* password,
                         MinisignKeyFiles* files,
                         std::string* error);

#endif  // TOOLS_PUBLISH_MINISIGN_KEY_PAIR_H_
