/*
 * Checks that BodyStart sorts a body by its first bytes into a zip, a page, something else, or
 * still undecided, and that feeding the bytes whole or one at a time gives the same verdict. The
 * cases cover the zip signature, a byte order mark, blank lines and tabs before '<', and the
 * kMaxUndecidedBytes limit: one byte under it still finds the '<', one byte over it does not.
 */
#include "engine/body_start.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Verdict = BodyStart::Verdict;

// Whole, and a byte at a time as a dripping server sends it: the same
// verdict, taken at the same byte.
TEST(BodyStartTest, APageIsToldFromAZipByItsFirstBytes) {
  const struct {
    std::string body;
    Verdict verdict;
  } cases[] = {
      {std::string("PK\3\4rest", 8), Verdict::kZip},
      {"<!DOCTYPE html>", Verdict::kPage},
      {"\xEF\xBB\xBF<html>", Verdict::kPage},
      {"\xEF\xBB\xBF\r\n\r\n \t<html>", Verdict::kPage},
      {"\n\n<html>", Verdict::kPage},
      {"untrusted comment: signature", Verdict::kOther},
      {"P<html>", Verdict::kOther},
      {std::string("PK\3\5", 4), Verdict::kOther},
      {"\xEF\xBB<html>", Verdict::kOther},
      {"  x<html>", Verdict::kOther},
      {std::string(BodyStart::kMaxUndecidedBytes + 1, ' ') + "<", Verdict::kOther},
      {std::string(BodyStart::kMaxUndecidedBytes - 1, '\n') + "<",
       Verdict::kPage},
      {"PK", Verdict::kUndecided},
      {"\xEF\xBB\xBF \r\n", Verdict::kUndecided},
  };
  for (const auto& c : cases) {
    BodyStart whole;
    EXPECT_EQ(whole.Add(c.body.data(), c.body.size()), c.verdict) << c.body;
    // The dripped feed ignores what Add returns and reads verdict() only at the end, so a verdict,
    // once decided, must stay fixed while later bytes arrive.
    BodyStart dripped;
    for (char byte : c.body)
      dripped.Add(&byte, 1);
    EXPECT_EQ(dripped.verdict(), c.verdict) << c.body;
  }
}

}  // namespace
