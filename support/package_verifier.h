// Answers one question for the engine: is this package signed by the
// publisher's key, for this file name and this version? The signature is a
// minisign ".minisig" file (support/minisign_files.h); the checks are
// libsodium's Ed25519 and BLAKE2b-512.
//
// A signature is accepted only when all of these hold, checked in this
// order, and Verify names the first that fails:
//   "no public key"            SetPublicKey has not accepted a key;
//   "malformed signature: ..." the .minisig text does not parse;
//   "key id mismatch"          it was made by another key;
//   "package unreadable"       (legacy "Ed" only) the package file cannot
//                              be mapped;
//   "signature"                the signature over the package (its
//                              BLAKE2b-512 hash for "ED", the file itself
//                              for legacy "Ed") does not verify;
//   "global signature"         the signature over the signature and the
//                              trusted comment does not verify;
//   "trusted comment file"     the trusted comment, split at blanks, has no
//                              token "file:<file_name>", or a "file:" token
//                              naming another file;
//   "trusted comment version"  likewise for "version:<version>" (decimal,
//                              as std::to_string writes it).
// So a package signed for another name or version, or a signed package
// altered by one byte, is refused, and so is a signature whose trusted
// comment was edited.
//
// The "ED" form hashes the package as it arrives through Update, so the
// package is never read a second time; the legacy form needs the whole file
// and maps it read-only at Verify. One object serves one package; Restart
// lets a repeated transfer start the hash afresh. Used on one thread at a
// time; nothing throws; Verify blocks only on the legacy mapping.
#ifndef SUPPORT_PACKAGE_VERIFIER_H_
#define SUPPORT_PACKAGE_VERIFIER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class PackageVerifier {
 public:
  PackageVerifier();
  ~PackageVerifier();
  PackageVerifier(const PackageVerifier&) = delete;
  PackageVerifier& operator=(const PackageVerifier&) = delete;

  // The publisher's key: the base64 line of a minisign ".pub" file, or the
  // whole file. False, with the reason in `error` and no key kept, when it
  // is malformed.
  bool SetPublicKey(const std::string& key_text, std::string* error);
  bool HasPublicKey() const;

  // The package's bytes as they arrive, in order.
  void Update(const void* data, size_t size);
  // Forgets the bytes given so far (a transfer that starts over).
  void Restart();

  // Empty when `signature_text` is a valid signature by the key over the
  // package, for `file_name` and `version`; otherwise the failed check, as
  // listed above. `package_path` is read only for a legacy signature.
  // May be called again; the bytes given to Update stay.
  std::string Verify(const std::string& signature_text,
                     const std::string& package_path,
                     const std::string& file_name,
                     int64_t version) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

#endif  // SUPPORT_PACKAGE_VERIFIER_H_
