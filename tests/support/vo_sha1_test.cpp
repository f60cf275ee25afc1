/*
 * Checks VoSHA1 against published vectors and against the system's sha1sum, fed whole or in
 * pieces. Input appends bytes, and Text or Result finish the digest. Any real input after a result
 * marks the object corrupted until Reset.
 */
#include "support/vo_sha1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/common/temp_folder.h"

namespace {

// Passes the length explicitly, so embedded zero bytes are hashed too.
std::string Digest(const std::string& data) {
  VoSHA1 sha;
  sha.Input(data.data(), data.size());
  return sha.Text();
}

// The real tool's answer for the same bytes.
std::string Sha1sumOf(const std::string& data) {
  TempFolder folder;
  const std::string path = folder.Join("data");
  WriteFile(path, data);
  FILE* pipe = popen(("sha1sum '" + path + "'").c_str(), "r");
  if (!pipe)
    return "popen failed";
  char line[128] = {};
  const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
  pclose(pipe);
  return read ? std::string(line).substr(0, 40) : "no output";
}

// Fills size bytes from a 32-bit xorshift generator with a fixed seed, so every run hashes the
// same data; each byte is the low 8 bits of the state.
std::string Generated(size_t size) {
  std::string data(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return data;
}

TEST(VoSHA1Test, PublishedVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.digest, Digest(c.input)) << c.input.size() << " bytes";
}

// Lengths around the padding boundaries (55/56 bytes need no extra block or
// one) and a large input, against the system's own tool.
TEST(VoSHA1Test, MatchesSha1sum) {
  for (size_t size : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000000u}) {
    const std::string data = Generated(size);
    EXPECT_EQ(Sha1sumOf(data), Digest(data)) << size << " bytes";
  }
}

TEST(VoSHA1Test, PiecewiseInputEqualsWholeInput) {
  const std::string data = Generated(1000);
  VoSHA1 sha;
  size_t offset = 0;
  // The pieces sum to 1000, include an empty one, and cross the 64-byte block edges at different
  // points.
  for (size_t piece : {0u, 1u, 62u, 64u, 3u, 200u, 670u}) {
    sha.Input(data.data() + offset, piece);
    offset += piece;
  }
  ASSERT_EQ(data.size(), offset);
  EXPECT_EQ(Digest(data), sha.Text());
}

// The query client digests a salt immediately followed by a text.
TEST(VoSHA1Test, SaltFollowedByTextMatchesSha1sumOfTheJoinedBytes) {
  const std::string salt = "far more than a side dish, young pal";
  const std::string text = "InstallerRegistry";
  VoSHA1 sha;
  // This Input form takes a zero-ended string and hashes its bytes without the terminator.
  sha.Input(salt.c_str());
  sha.Input(text.c_str());
  EXPECT_EQ(Sha1sumOf(salt + text), sha.Text());
}

TEST(VoSHA1Test, TextIsFortyLowercaseHexDigits) {
  const std::string text = Digest("abc");
  ASSERT_EQ(40u, text.size());
  for (char c : text)
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << text;
  // Leading zero digits of a word are kept: the last word here is 0x000c0b05.
  EXPECT_EQ("8850390ab9357c65c224f7bd06286a92000c0b05", Digest("pad449"));
}

// Reading the result twice gives the same digest, and an empty Input is harmless. Real bytes after
// the result corrupt the state: Text gives an empty string, and Result fails without touching the
// caller's words. Only Reset clears it.
TEST(VoSHA1Test, InputAfterTheResultCorruptsTheState) {
  VoSHA1 sha;
  sha.Input("abc");
  const std::string first = sha.Text();
  EXPECT_EQ(first, sha.Text());  // a second result is the same digest
  EXPECT_TRUE(sha.IsComputed());

  sha.Input(nullptr, 0);  // nothing appended, nothing spoiled
  EXPECT_FALSE(sha.IsCorrupted());

  sha.Input("d");
  EXPECT_TRUE(sha.IsCorrupted());
  EXPECT_EQ("", sha.Text());
  uint32_t words[VoSHA1::kDigestWords] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(sha.Result(words));
  EXPECT_EQ(1u, words[0]);
  EXPECT_EQ(5u, words[4]);

  sha.Input("more");  // stays corrupted
  EXPECT_EQ("", sha.Text());

  sha.Reset();
  sha.Input("abc");
  EXPECT_EQ(first, sha.Text());
}

// Result hands out the five 32-bit words; written as 8-digit hex each and joined, they equal Text
// for the same input.
TEST(VoSHA1Test, ResultGivesTheChainingWords) {
  VoSHA1 sha;
  sha.Input("abc");
  uint32_t words[VoSHA1::kDigestWords] = {};
  ASSERT_TRUE(sha.Result(words));
  EXPECT_EQ(0xa9993e36u, words[0]);
  EXPECT_EQ(0x4706816au, words[1]);
  EXPECT_EQ(0xba3e2571u, words[2]);
  EXPECT_EQ(0x7850c26cu, words[3]);
  EXPECT_EQ(0x9cd0d89du, words[4]);
}

}  // namespace
