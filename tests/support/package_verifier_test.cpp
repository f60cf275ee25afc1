/*
 * Tests PackageVerifier, which takes a minisign public key and hashes a package as its bytes
 * arrive through Update. It then checks a signature file against that hash, the package path, an
 * expected file name and a version. Verify returns an empty text on success and otherwise text
 * that starts with the failed check. The suite makes a real zip archive, a stored copy of it,
 * publisher and outsider key pairs, and minisign signatures once. It then covers both signature
 * forms, the trusted comment's tokens, each refusal, a missing or bad key, Restart and empty
 * packages.
 */
#include "support/package_verifier.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <string>

#include "support/minisign_files.h"

#include "tests/support/minisign_fixture.h"

namespace {

using minisign_fixture::KeyPair;
using minisign_fixture::MakeKeyPair;
using minisign_fixture::Quote;
using minisign_fixture::ReadFile;
using minisign_fixture::Shell;
using minisign_fixture::Sign;
using minisign_fixture::WriteFile;

constexpr char kName[] = "Lumenfield-3.zip";
// Verify expects the trusted comment to hold these two tokens exactly.
constexpr char kComment[] = "file:Lumenfield-3.zip version:3";

// Gives the verifier the bytes of `path` in pieces of `piece` bytes, as a
// transfer would.
void Feed(PackageVerifier* verifier, const std::string& path, size_t piece) {
  const std::string bytes = ReadFile(path);
  // The last piece takes what remains: 2500 bytes in pieces of 1000 go as 1000, 1000 and 500.
  for (size_t at = 0; at < bytes.size(); at += piece)
    verifier->Update(bytes.data() + at, std::min(piece, bytes.size() - at));
}

// `signature` with its key id replaced by the id of `key_line`: made by one
// key, claiming to be by another.
std::string WithKeyId(const std::string& signature,
                      const std::string& key_line) {
  MinisignPublicKey key;
  EXPECT_TRUE(ParseMinisignPublicKey(key_line, &key, nullptr));
  // The second line is the base64 signature line; start and end bound it without its newlines.
  const size_t start = signature.find('\n') + 1;
  const size_t end = signature.find('\n', start);
  const std::string line = signature.substr(start, end - start);
  unsigned char bytes[74];
  size_t size = 0;
  EXPECT_EQ(
      sodium_base642bin(bytes, sizeof bytes, line.data(), line.size(), nullptr,
                        &size, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  // Bytes 2 to 9, after the two algorithm bytes, hold the key id; only they change, so the
  // signature bytes stay the outsider's.
  std::copy(key.key_id.begin(), key.key_id.end(), bytes + 2);
  // The encoded length includes the terminating NUL that sodium_bin2base64 writes.
  char text[sodium_base64_ENCODED_LEN(74, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, bytes, sizeof bytes,
                    sodium_base64_VARIANT_ORIGINAL);
  // signature.substr(end) keeps the newline and the rest of the file.
  return signature.substr(0, start) + text + signature.substr(end);
}

// One publisher key pair, one outsider key pair and a real zip archive of a
// small tree, signed by the publisher in both forms.
class PackageVerifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    publisher_ = new KeyPair(MakeKeyPair(*folder_, "publisher"));
    outsider_ = new KeyPair(MakeKeyPair(*folder_, "outsider"));
    const std::string tree = folder_->Join("tree");
    ASSERT_TRUE(Shell("mkdir -p " + Quote(tree + "/data")));
    std::string text;
    for (int i = 0; i < 4000; ++i)
      text += "line " + std::to_string(i) + " of the program\n";
    WriteFile(tree + "/lumenfield", text);
    WriteFile(tree + "/data/version-name.txt", "Lumenfield 3\n");
    // zip runs inside the tree folder, so members are stored as "lumenfield" and "data/..."
    // without the folder's own path.
    ASSERT_TRUE(Shell("cd " + Quote(tree) + " && zip -q -r -X " +
                      Quote(Path(kName)) + " lumenfield data"));
    // The same files packed again, stored instead of deflated: a valid
    // archive of the same content that the publisher never signed.
    ASSERT_TRUE(Shell("cd " + Quote(tree) + " && zip -q -r -X -0 " +
                      Quote(Path("rezipped.zip")) + " lumenfield data"));
    // ".ED" is the prehashed form and ".Ed", made with -l, the legacy form; both carry kComment.
    Sign(*publisher_, Path(kName), Path("good.ED"), kComment);
    Sign(*publisher_, Path(kName), Path("good.Ed"), kComment, true);
  }
  static void TearDownTestSuite() {
    delete publisher_;
    delete outsider_;
    delete folder_;
  }

  static std::string Path(const std::string& name) {
    return folder_->Join(name);
  }

  // Verifies `signature` over the package at `package` (fed in pieces)
  // with the publisher's key, for kName version 3 unless told otherwise.
  static std::string Check(const std::string& signature,
                           const std::string& package,
                           const std::string& name = kName,
                           int64_t version = 3) {
    // A fresh verifier per call, with the key given as its base64 line and the package fed in
    // 1000-byte pieces.
    PackageVerifier verifier;
    std::string error;
    EXPECT_TRUE(verifier.SetPublicKey(publisher_->public_line, &error))
        << error;
    Feed(&verifier, package, 1000);
    return verifier.Verify(signature, package, name, version);
  }

  static TempFolder* folder_;
  static KeyPair* publisher_;
  static KeyPair* outsider_;
};

TempFolder* PackageVerifierTest::folder_ = nullptr;
KeyPair* PackageVerifierTest::publisher_ = nullptr;
KeyPair* PackageVerifierTest::outsider_ = nullptr;

TEST_F(PackageVerifierTest, SignaturesMadeByMinisignVerifyInBothForms) {
  for (const char* form : {"good.ED", "good.Ed"}) {
    const std::string signature = ReadFile(Path(form));
    // Any split of the transfer into pieces gives the same hash.
    for (size_t piece :
         {size_t{1}, size_t{7}, size_t{16384}, size_t{1} << 20}) {
      PackageVerifier verifier;
      // Here the key is given as the whole .pub file, comment line included.
      ASSERT_TRUE(verifier.SetPublicKey(publisher_->public_file, nullptr));
      Feed(&verifier, Path(kName), piece);
      EXPECT_EQ(verifier.Verify(signature, Path(kName), kName, 3), "")
          << form << " in pieces of " << piece;
    }
  }
}

TEST_F(PackageVerifierTest, CommentTokensMaySitAnywhereAndBeTabSeparated) {
  struct Case {
    const char* comment;
    const char* result;
  } cases[] = {
      {"version:3 file:Lumenfield-3.zip", ""},
      {"timestamp:1700000000\tfile:Lumenfield-3.zip\tversion:3\thashed", ""},
      {"release notes: file:Lumenfield-3.zip and version:3", ""},
      // minisign's own comment names the file but no version.
      {"", "trusted comment version"},
      {"file:Lumenfield-3.zip", "trusted comment version"},
      {"version:3", "trusted comment file"},
      {"file:Lumenfield-3.zip.old version:3", "trusted comment file"},
      {"file:lumenfield-3.zip version:3", "trusted comment file"},
      {"xfile:Lumenfield-3.zip version:3", "trusted comment file"},
      {"file:Lumenfield-3.zip version:30", "trusted comment version"},
      {"file:Lumenfield-3.zip version:03", "trusted comment version"},
      // Two names or versions: the signature is for neither.
      {"file:Lumenfield-3.zip file:Other.zip version:3",
       "trusted comment file"},
      {"file:Lumenfield-3.zip version:3 version:4", "trusted comment version"},
  };
  // Each comment is signed into its own file, numbered by index.
  int index = 0;
  for (const Case& c : cases) {
    const std::string path = Path("comment-" + std::to_string(index++));
    Sign(*publisher_, Path(kName), path, c.comment);
    // Tokens may sit anywhere, separated by spaces or tabs, but must match whole and exactly: a
    // suffix, another case, a letter in front, "30" or "03" each fail, and a repeated token fails
    // even when one copy matches.
    EXPECT_EQ(Check(ReadFile(path), Path(kName)), c.result)
        << "\"" << c.comment << "\"";
  }
}

TEST_F(PackageVerifierTest, RefusalsNameTheFailedCheck) {
  // One byte of the package changed.
  std::string changed = ReadFile(Path(kName));
  // Flips the lowest bit of the middle byte.
  changed[changed.size() / 2] ^= 0x01;
  WriteFile(Path("changed.zip"), changed);
  // Signatures by another key, and by another key under the publisher's id.
  const std::string outsider =
      Sign(*outsider_, Path(kName), Path("outsider.ED"), kComment);
  // The forged signature carries the publisher's id, so it passes the id check and fails only at
  // the signature itself.
  const std::string forged_id = WithKeyId(outsider, publisher_->public_line);
  Sign(*publisher_, Path(kName), Path("other-file.ED"),
       "file:Other-3.zip version:3");
  Sign(*publisher_, Path(kName), Path("other-version.ED"),
       "file:Lumenfield-3.zip version:2");
  const std::string good = ReadFile(Path("good.ED"));
  const std::string legacy = ReadFile(Path("good.Ed"));
  std::string edited_comment = good;
  // Changes the trusted comment without signing again; the global signature covers it, so that
  // check fails.
  edited_comment.replace(edited_comment.find("version:3"), 9, "version:4");
  // This is the second newline, so keeping up to it leaves only the first two lines.
  const size_t third_line = good.find('\n', good.find('\n') + 1);

  struct Case {
    const char* what;
    std::string signature;
    std::string package;
    std::string name;
    int64_t version;
    const char* result;
  } cases[] = {
      {"one byte changed", good, Path("changed.zip"), kName, 3, "signature"},
      {"one byte changed, legacy", legacy, Path("changed.zip"), kName, 3,
       "signature"},
      {"re-zipped archive", good, Path("rezipped.zip"), kName, 3, "signature"},
      {"re-zipped archive, legacy", legacy, Path("rezipped.zip"), kName, 3,
       "signature"},
      {"another key", outsider, Path(kName), kName, 3, "key id mismatch"},
      {"another key under our id", forged_id, Path(kName), kName, 3,
       "signature"},
      {"garbage", "<html><body>Not Found</body></html>\n", Path(kName), kName,
       3, "malformed signature: "},
      {"empty", "", Path(kName), kName, 3, "malformed signature: "},
      {"truncated", good.substr(0, third_line + 1), Path(kName), kName, 3,
       "malformed signature: "},
      {"two returns after the signature line",
       good.substr(0, good.find('\n', good.find('\n') + 1)) + "\r\r" +
           good.substr(good.find('\n', good.find('\n') + 1)),
       Path(kName), kName, 3, "malformed signature: "},
      {"edited trusted comment", edited_comment, Path(kName), kName, 3,
       "global signature"},
      {"signed for another file", ReadFile(Path("other-file.ED")), Path(kName),
       kName, 3, "trusted comment file"},
      {"signed for another version", ReadFile(Path("other-version.ED")),
       Path(kName), kName, 3, "trusted comment version"},
      {"replayed under another name", good, Path(kName), "Lumenfield-4.zip", 3,
       "trusted comment file"},
      {"replayed under another version", good, Path(kName), kName, 4,
       "trusted comment version"},
      {"empty file name", good, Path(kName), "", 3, "trusted comment file"},
      {"legacy, package missing", legacy, Path("missing.zip"), kName, 3,
       "package unreadable"},
  };
  // The legacy form needs the file at `package`: with it missing, the result names the package
  // unreadable.
  for (const Case& c : cases) {
    const std::string result = Check(c.signature, c.package, c.name, c.version);
    // Only the start is compared, since a refusal may add detail after the check's name; an empty
    // result would be a pass.
    EXPECT_EQ(result.substr(0, std::string(c.result).size()), c.result)
        << c.what << ": " << result;
    EXPECT_NE(result, "") << c.what;
  }
}

TEST_F(PackageVerifierTest, NoKeyOrABadKeyVerifiesNothing) {
  const std::string good = ReadFile(Path("good.ED"));
  PackageVerifier verifier;
  // A new verifier has no key and refuses any signature until SetPublicKey succeeds.
  EXPECT_FALSE(verifier.HasPublicKey());
  Feed(&verifier, Path(kName), 4096);
  EXPECT_EQ(verifier.Verify(good, Path(kName), kName, 3), "no public key");

  ASSERT_TRUE(verifier.SetPublicKey(publisher_->public_line, nullptr));
  EXPECT_EQ(verifier.Verify(good, Path(kName), kName, 3), "");
  // A malformed key replaces the good one rather than leaving it in place.
  std::string error;
  EXPECT_FALSE(verifier.SetPublicKey("not a key", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(verifier.HasPublicKey());
  EXPECT_EQ(verifier.Verify(good, Path(kName), kName, 3), "no public key");
}

TEST_F(PackageVerifierTest, RestartForgetsEarlierBytesAndVerifyRepeats) {
  const std::string good = ReadFile(Path("good.ED"));
  PackageVerifier verifier;
  ASSERT_TRUE(verifier.SetPublicKey(publisher_->public_line, nullptr));
  verifier.Update("a transfer that broke off", 25);
  // The 25 bytes of text are all that was hashed, so the real signature does not match.
  EXPECT_EQ(verifier.Verify(good, Path(kName), kName, 3), "signature");
  // Restart drops the hash so far, and the package is then fed from its first byte.
  verifier.Restart();
  Feed(&verifier, Path(kName), 333);
  EXPECT_EQ(verifier.Verify(good, Path(kName), kName, 3), "");
  // A second Verify on the same bytes passes again, and Update may still follow it.
  EXPECT_EQ(verifier.Verify(good, Path(kName), kName, 3), "");
  // Bytes after the verified ones make it another package.
  verifier.Update("x", 1);
  EXPECT_EQ(verifier.Verify(good, Path(kName), kName, 3), "signature");
}

TEST_F(PackageVerifierTest, EmptyPackagesVerifyInBothForms) {
  // A zero-byte package still has a hash to sign and check in either form.
  WriteFile(Path("empty.zip"), "");
  const std::string comment = "file:empty.zip version:1";
  const std::string prehashed =
      Sign(*publisher_, Path("empty.zip"), Path("empty.ED"), comment);
  const std::string legacy =
      Sign(*publisher_, Path("empty.zip"), Path("empty.Ed"), comment, true);
  EXPECT_EQ(Check(prehashed, Path("empty.zip"), "empty.zip", 1), "");
  EXPECT_EQ(Check(legacy, Path("empty.zip"), "empty.zip", 1), "");
}

}  // namespace
