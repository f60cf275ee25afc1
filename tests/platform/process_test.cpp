/*
 * Checks the process helpers: the path of the running program, reading and changing the working
 * directory, and reading environment variables, where a missing variable gives no value.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/common/temp_folder.h"

namespace {

TEST(ProcessTest, ModulePathIsThisTestProgram) {
  std::optional<std::string> path = platform::ModuleFilePath();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ("platform_tests",
            boost::filesystem::path(*path).filename().string());
}

TEST(ProcessTest, CurrentDirectoryFollowsChanges) {
  TempFolder dir;
  const std::string before = platform::CurrentDirectory();
  ASSERT_TRUE(platform::SetCurrentDirectory(dir.path()));
  // canonical resolves links in the temporary path, matching the resolved path that
  // CurrentDirectory reports.
  EXPECT_EQ(boost::filesystem::canonical(dir.path()).string(),
            platform::CurrentDirectory());
  // Restored before the failing case, so later tests keep their working directory.
  ASSERT_TRUE(platform::SetCurrentDirectory(before));
  EXPECT_FALSE(platform::SetCurrentDirectory(dir.Join("missing")));
}

TEST(ProcessTest, EnvironmentVariables) {
  setenv("INSTALLER_TEST_VARIABLE", "value", 1);
  EXPECT_EQ("value",
            platform::GetEnvironmentVariable("INSTALLER_TEST_VARIABLE"));
  unsetenv("INSTALLER_TEST_VARIABLE");
  EXPECT_FALSE(platform::GetEnvironmentVariable("INSTALLER_TEST_VARIABLE"));
}

}  // namespace
