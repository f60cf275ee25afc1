/*
 * Checks the readers of minisign public keys and signature files against files made by the real
 * minisign tool. One key pair and two signatures of a small package, one in each form, are made
 * once for the suite and shared through static pointers. The tests check that both spellings of a
 * key agree, that both signature forms parse with their trusted comment, and which line-end and
 * blank variations are tolerated. They also check that refusals name a reason and leave the output
 * untouched, and that acceptance matches minisign's own verification case by case.
 */
#include "support/minisign_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/package_verifier.h"
#include "tests/support/minisign_fixture.h"

namespace {

using minisign_fixture::KeyPair;
using minisign_fixture::MakeKeyPair;
using minisign_fixture::Sign;
using minisign_fixture::WriteFile;

// minisign prints the key id as a hexadecimal number, the bytes reversed.
// minisign prints the key id as a 64-bit number without leading zeros.
std::string PrintedKeyId(const std::array<uint8_t, 8>& id) {
  // Walks the eight bytes from last to first as two uppercase hex digits each, then strips leading
  // zeros: {0xAB, 0, 0, 0, 0, 0, 0, 0} gives "00000000000000AB" and then "AB"; text of only zeros
  // gives "0".
  std::string text;
  for (size_t i = id.size(); i-- > 0;) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", id[i]);
    text += digits;
  }
  const size_t first = text.find_first_not_of('0');
  return first == std::string::npos ? "0" : text.substr(first);
}

std::string Replace(std::string text,
                    const std::string& from,
                    const std::string& to) {
  // Replaces only the first match; a missing pattern fails the test and returns the text
  // unchanged.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

class MinisignFilesTest : public ::testing::Test {
 protected:
  // minisign runs only here, once per suite: the ".ED" file is the default prehashed form and
  // ".Ed" the legacy form made with the extra true argument. TearDownTestSuite deletes what is
  // created here.
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    key_ = new KeyPair(MakeKeyPair(*folder_, "publisher"));
    package_ = folder_->Join("Lumenfield-3.zip");
    WriteFile(package_, "package bytes");
    prehashed_ = new std::string(Sign(*key_, package_, package_ + ".ED",
                                      "file:Lumenfield-3.zip version:3"));
    legacy_ = new std::string(Sign(*key_, package_, package_ + ".Ed",
                                   "file:Lumenfield-3.zip version:3", true));
  }
  static void TearDownTestSuite() {
    delete prehashed_;
    delete legacy_;
    delete key_;
    delete folder_;
  }

  static TempFolder* folder_;
  static KeyPair* key_;
  static std::string package_;
  static std::string* prehashed_;
  static std::string* legacy_;
};

TempFolder* MinisignFilesTest::folder_ = nullptr;
KeyPair* MinisignFilesTest::key_ = nullptr;
std::string MinisignFilesTest::package_;
std::string* MinisignFilesTest::prehashed_ = nullptr;
std::string* MinisignFilesTest::legacy_ = nullptr;

TEST_F(MinisignFilesTest, KeyFilesWrittenByMinisignParse) {
  MinisignPublicKey from_file, from_line;
  std::string error;
  ASSERT_TRUE(ParseMinisignPublicKey(key_->public_file, &from_file, &error))
      << error;
  ASSERT_TRUE(ParseMinisignPublicKey(key_->public_line, &from_line, &error))
      << error;
  // The whole .pub file and its base64 line alone must give the same id and key.
  EXPECT_EQ(from_file.key_id, from_line.key_id);
  EXPECT_EQ(from_file.key, from_line.key);
  // The comment line names the same key id.
  EXPECT_NE(key_->public_file.find("minisign public key " +
                                   PrintedKeyId(from_file.key_id) + "\n"),
            std::string::npos)
      << key_->public_file;
}

TEST_F(MinisignFilesTest, SignaturesWrittenByMinisignParseInBothForms) {
  MinisignPublicKey key;
  ASSERT_TRUE(ParseMinisignPublicKey(key_->public_line, &key, nullptr));
  struct Case {
    const std::string* text;
    bool prehashed;
  } cases[] = {{prehashed_, true}, {legacy_, false}};
  for (const Case& c : cases) {
    MinisignSignature signature;
    std::string error;
    ASSERT_TRUE(ParseMinisignSignature(*c.text, &signature, &error))
        << error << "\n"
        << *c.text;
    // The prehashed flag follows the form each file was made in.
    EXPECT_EQ(signature.prehashed, c.prehashed);
    EXPECT_EQ(signature.key_id, key.key_id);
    EXPECT_EQ(signature.trusted_comment, "file:Lumenfield-3.zip version:3");
  }
}

TEST_F(MinisignFilesTest, LineEndsAndTrailingBlanksAreTolerated) {
  std::string crlf;
  for (char c : *prehashed_)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string unterminated = *prehashed_;
  // Drops the final newline, leaving the last line unterminated.
  unterminated.pop_back();
  // minisign itself drops every "\r" before a line end.
  const std::string many_returns =
      Replace(*prehashed_, "version:3\n", "version:3\r\r\r\n");
  const std::string variants[] = {crlf, unterminated, *prehashed_ + "\n\n",
                                  *prehashed_ + "  \n", many_returns};
  for (const std::string& text : variants) {
    MinisignSignature signature;
    std::string error;
    EXPECT_TRUE(ParseMinisignSignature(text, &signature, &error)) << error;
    EXPECT_EQ(signature.trusted_comment, "file:Lumenfield-3.zip version:3");
  }
  MinisignPublicKey key;
  EXPECT_TRUE(
      ParseMinisignPublicKey("  " + key_->public_line + "\r\n", &key, nullptr));
}

TEST_F(MinisignFilesTest, MalformedSignaturesAreRefusedWithAReason) {
  const std::string& good = *prehashed_;
  const size_t first = good.find('\n');
  const size_t second = good.find('\n', first + 1);
  const size_t third = good.find('\n', second + 1);
  // first, second and third are the offsets of the first three newlines, and line2 is the second
  // line, the base64 signature.
  const std::string line2 = good.substr(first + 1, second - first - 1);
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  } cases[] = {
      {"empty", "", "fewer than four lines"},
      {"garbage", "<html>not found</html>\n", "fewer than four lines"},
      {"three lines", good.substr(0, third + 1), "fewer than four lines"},
      {"two returns after the signature line",
       Replace(good, line2 + "\n", line2 + "\r\r\n"), "more than one"},
      {"a blank after the signature line",
       Replace(good, line2 + "\n", line2 + " \n"), "74 bytes"},
      {"no untrusted comment", good.substr(first + 1) + "x\n",
       "untrusted comment"},
      {"trusted comment prefix",
       Replace(good, "trusted comment: ", "comment: "), "trusted comment"},
      {"signature line cut", Replace(good, line2, line2.substr(0, 40)),
       "74 bytes"},
      {"signature line not base64", Replace(good, line2, "!!" + line2),
       "74 bytes"},
      {"padding missing", Replace(good, line2, line2.substr(0, 99)),
       "74 bytes"},
      {"NUL in the trusted comment",
       Replace(good, "version:3", std::string("version:3\0x", 11)), "NUL byte"},
      {"unknown algorithm", Replace(good, line2, "RV" + line2.substr(2)),
       "neither ED nor Ed"},
      {"global signature cut", good.substr(0, good.size() - 10) + "\n",
       "64 bytes"},
  };
  // One CR after the signature line is tolerated, but two, or a trailing blank, make its base64
  // fail. The 74 bytes encode to 100 base64 characters ending in one "=", so keeping 99 removes
  // the padding. "RV" changes the leading algorithm bytes. Dropping the last ten characters, nine
  // of them base64, leaves the global signature short of 64 bytes.
  for (const Case& c : cases) {
    MinisignSignature signature;
    // The sentinel must survive each refusal, so a failed parse writes no partial result.
    signature.trusted_comment = "untouched";
    std::string error;
    EXPECT_FALSE(ParseMinisignSignature(c.text, &signature, &error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos)
        << c.what << ": " << error;
    EXPECT_EQ(signature.trusted_comment, "untouched") << c.what;
  }
}

// Where a reading could be lenient or strict about a signature file's
// form, ours is what the reference tool's is: both judge each variant, and
// the table holds the reference's answer, so a change of either shows.
TEST_F(MinisignFilesTest, WellFormedMeansWhatTheReferenceToolAccepts) {
  const std::string& good = *prehashed_;
  std::vector<std::string> lines;
  // Splits at each LF; a final LF ends the loop without an empty fifth entry.
  for (size_t start = 0, end; start < good.size(); start = end + 1) {
    end = good.find('\n', start);
    lines.push_back(good.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 4u);
  // Rebuilds the file from the four lines with the given line ends and appends `more`. It wraps
  // only the second and fourth lines, the base64 ones, in the given text.
  auto join = [&lines](const std::string(&ends)[4], const std::string& more,
                       const std::string& before_base64 = "",
                       const std::string& after_base64 = "") {
    std::string text;
    for (size_t i = 0; i < 4; ++i) {
      const bool base64 = i == 1 || i == 3;
      text += (base64 ? before_base64 : "") + lines[i] +
              (base64 ? after_base64 : "") + ends[i];
    }
    return text + more;
  };
  const std::string lf[4] = {"\n", "\n", "\n", "\n"};
  const std::string crcrlf[4] = {"\r\r\n", "\r\r\n", "\r\r\n", "\r\r\n"};
  // Only the line after the signature keeps a single CR; CR CR LF after the other lines is still
  // accepted.
  const std::string comment_crcrlf[4] = {"\r\r\n", "\r\n", "\r\r\n", "\r\r\n"};
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  } cases[] = {
      {"CR CR LF line ends", join(crcrlf, ""), false},
      {"CR CR LF except after the signature line", join(comment_crcrlf, ""),
       true},
      {"a space before the base64 lines", join(lf, "", " "), false},
      {"a space after the base64 lines", join(lf, "", "", " "), false},
      {"a tab after the base64 lines", join(lf, "", "", "\t"), false},
      {"a fifth line", join(lf, "more\n"), true},
      {"an empty line and a fifth", join(lf, "\nmore"), true},
  };
  // The package bytes are fed once, and the same verifier then judges every variant.
  PackageVerifier verifier;
  ASSERT_TRUE(verifier.SetPublicKey(key_->public_line, nullptr));
  verifier.Update("package bytes", 13);
  const std::string file = folder_->Join("variant.minisig");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(file, c.text);
    // minisign -V exits with 0 only for a signature it accepts, and the verifier accepts by
    // returning an empty text; both must match the table.
    EXPECT_EQ(
        minisign_fixture::Shell("minisign -V -q -p " +
                                minisign_fixture::Quote(key_->public_path) +
                                " -m " + minisign_fixture::Quote(package_) +
                                " -x " + minisign_fixture::Quote(file)),
        c.accepted);
    EXPECT_EQ(verifier.Verify(c.text, package_, "Lumenfield-3.zip", 3).empty(),
              c.accepted);
  }
}

TEST_F(MinisignFilesTest, MalformedKeysAreRefusedWithAReason) {
  const std::string& line = key_->public_line;
  // "RW" starts the base64 of "Ed"; "RU" makes it the signature's "ED".
  std::string other_algorithm = line;
  other_algorithm[1] = 'U';
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  } cases[] = {
      {"empty", "", "42 bytes"},
      {"garbage", "hello world", "42 bytes"},
      {"short", line.substr(0, 40), "42 bytes"},
      {"longer", line + "AAAA", "42 bytes"},
      {"signature algorithm", other_algorithm, "not an Ed25519 key"},
      {"secret key file", minisign_fixture::ReadFile(key_->secret_path),
       "42 bytes"},
      {"comment without prefix", "minisign public key\n" + line,
       "comment line"},
      {"three lines", key_->public_file + "extra\n", "a key is one"},
  };
  // A key must decode to 42 bytes, so extra or missing characters, plain text and a secret key
  // file all fail that size check, and a .pub file with a third line is refused.
  for (const Case& c : cases) {
    MinisignPublicKey key;
    // The id is filled with 7, so a refusal that wrote into the key would show.
    key.key_id.fill(7);
    std::string error;
    EXPECT_FALSE(ParseMinisignPublicKey(c.text, &key, &error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos)
        << c.what << ": " << error;
    EXPECT_EQ(key.key_id[0], 7) << c.what;
  }
}

}  // namespace
