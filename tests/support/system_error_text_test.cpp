#include "support/system_error_text.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/system_error.h"

namespace {

TEST(SystemErrorTextTest, CodeWithMessage) {
  EXPECT_EQ("[System error 2: No such file or directory]",
            SystemErrorText(2));
}

TEST(SystemErrorTextTest, CodeZeroTakesTheLastError) {
  platform::SetLastErrorCode(EACCES);
  EXPECT_EQ("[System error 13: Permission denied]", SystemErrorText(0));
  platform::SetLastErrorCode(EACCES);
  EXPECT_EQ("[System error 13: Permission denied]", LastSystemErrorText());
  platform::SetLastErrorCode(0);
  EXPECT_EQ("[no system error]", SystemErrorText(0));
}

TEST(SystemErrorTextTest, UnknownCodeHasNoMessagePart) {
  // Each system's own words before the code (checked on each system's own
  // suite): only the shape is common.
  EXPECT_EQ("[" + std::string(platform::kSystemErrorLabel) + "987654]",
            SystemErrorText(987654));
}

}  // namespace
