// The build signs the demo packages and compiles the public key into the
// demo installer: the two must belong together, and the signatures must
// name each package as the version reply will.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "support/package_verifier.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

TEST(DemoSignatureTest, PackagesVerifyWithTheKeyTheInstallerCarries) {
  std::smatch match;
  const std::string script = ReadFile(DEMO_KEY_RC);
  ASSERT_TRUE(std::regex_search(script, match,
                                std::regex("\\b1037 \"([A-Za-z0-9+/=]+)\"")))
      << script;
  const std::string key = match[1];
  for (int version : {1, 2}) {
    const std::string name = "Lumenfield-" + std::to_string(version) + ".zip";
    const std::string package = std::string(DEMO_PACKAGES_DIR) + "/" +
                                std::to_string(version) + "/" + name;
    const std::string bytes = ReadFile(package);
    ASSERT_FALSE(bytes.empty()) << package;
    PackageVerifier verifier;
    std::string error;
    ASSERT_TRUE(verifier.SetPublicKey(key, &error)) << error;
    verifier.Update(bytes.data(), bytes.size());
    EXPECT_EQ(
        verifier.Verify(ReadFile(package + ".minisig"), package, name, version),
        "")
        << package;
    // The other version's number is refused.
    EXPECT_EQ(verifier.Verify(ReadFile(package + ".minisig"), package, name,
                              3 - version),
              "trusted comment version");
  }
}

}  // namespace
