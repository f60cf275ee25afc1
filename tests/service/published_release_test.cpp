// `add`'s checks of a published folder, and the store it fills.
#include "service/published_release.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "tests/common/temp_folder.h"

namespace {

namespace fs = boost::filesystem;

// A published folder made from the demo package of version 1, with the
// package named `name` and the signature's trusted comment `comment`.
class PublishedReleaseTest : public testing::Test {
 protected:
  // Builds a new folder under temp_ that holds the demo zip copied as `name` and its .minisig
  // carrying `comment`. With `with_index` it also adds `name`.index and that file's own signature
  // carrying `index_comment`. It returns the folder's path.
  std::string Folder(const std::string& name,
                     const std::string& comment,
                     bool with_index = false,
                     const std::string& index_comment = "") {
    // The counter gives every call a folder of its own, so cases built together in one array never
    // share or overwrite files.
    const std::string folder = temp_.Join("pub" + std::to_string(++count_));
    fs::create_directories(folder);
    const std::string source =
        std::string(DEMO_PACKAGES_DIR) + "/1/Lumenfield-1.zip";
    // The signature file is named after the package with .minisig appended, which is the name the
    // reader looks for.
    fs::copy_file(source, folder + "/" + name);
    WriteFile(folder + "/" + name + ".minisig", Signature(comment));
    // The index holds placeholder text. Only its name and its signature's comment matter to these
    // checks.
    if (with_index) {
      WriteFile(folder + "/" + name + ".index", "index\n");
      WriteFile(folder + "/" + name + ".index.minisig",
                Signature(index_comment));
    }
    return folder;
  }
  // The demo signature with another trusted comment: `add` checks names,
  // not the signature itself (the installer does).
  static std::string Signature(const std::string& comment) {
    // Starts from the demo's real signature, so every line except the trusted comment stays as
    // published.
    std::string text = ReadFile(std::string(DEMO_PACKAGES_DIR) +
                                "/1/Lumenfield-1.zip.minisig");
    // 18 is the length of "\ntrusted comment: ", so start is the first character of the comment
    // itself.
    const size_t start = text.find("\ntrusted comment: ") + 18;
    const size_t end = text.find('\n', start);
    // Replaces only the text up to the end of that line, keeping the lines of signature data after
    // it.
    return text.replace(start, end - start, comment);
  }

  // temp_ owns every folder made by Folder and the store made by the tests.
  TempFolder temp_;
  int count_ = 0;
};

// A release is accepted only when its comment names the package file and holds exactly one
// version, written as a decimal with no leading zero that is no larger than 2147483647. An index
// must be signed with its own file name and the package's version.
TEST_F(PublishedReleaseTest, NamesAndTrustedCommentsMustAgree) {
  struct Case {
    std::string what;
    std::string folder;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"the demo's own", std::string(DEMO_PACKAGES_DIR) + "/1", ""},
      {"another version", Folder("L-5.zip", "file:L-5.zip version:5"), ""},
      {"with its index",
       Folder("L-5.zip", "file:L-5.zip version:5", true,
              "file:L-5.zip.index version:5"),
       ""},
      {"comment names another file",
       Folder("L-5.zip", "file:L-4.zip version:5"), "does not name L-5.zip"},
      {"no version", Folder("L-5.zip", "file:L-5.zip"), "no valid version"},
      {"leading zero", Folder("L-5.zip", "file:L-5.zip version:05"),
       "no valid version"},
      {"version too large",
       Folder("L-5.zip", "file:L-5.zip version:2147483648"),
       "no valid version"},
      {"two versions", Folder("L-5.zip", "file:L-5.zip version:5 version:6"),
       "no valid version"},
      {"index of another version",
       Folder("L-5.zip", "file:L-5.zip version:5", true,
              "file:L-5.zip.index version:4"),
       "signed for version 4"},
      {"index comment names the package",
       Folder("L-5.zip", "file:L-5.zip version:5", true,
              "file:L-5.zip version:5"),
       "does not name L-5.zip.index"},
      {"no package", temp_.path(), "exactly one .zip"},
  };
  // For each case, success must match an empty refusal. On a refusal the error must contain the
  // expected phrase, not equal it.
  for (const Case& c : cases) {
    PublishedRelease release;
    std::string error;
    const bool read = ReadPublishedRelease(c.folder, &release, &error);
    EXPECT_EQ(read, c.refusal.empty()) << c.what << ": " << error;
    if (!c.refusal.empty()) {
      EXPECT_NE(error.find(c.refusal), std::string::npos)
          << c.what << ": " << error;
    }
  }
  // A folder that is valid apart from its missing .minisig is refused with its own message.
  const std::string missing = Folder("L-5.zip", "file:L-5.zip version:5");
  fs::remove(missing + "/L-5.zip.minisig");
  PublishedRelease release;
  std::string error;
  EXPECT_FALSE(ReadPublishedRelease(missing, &release, &error));
  EXPECT_NE(error.find("no readable signature"), std::string::npos) << error;
}

TEST_F(PublishedReleaseTest, TheStoreGetsTheFilesAndARefusalChangesNothing) {
  std::string error;
  // The database is SQLite inside temp_, so each test starts with no releases.
  auto storage = OpenStorage("sqlite:" + temp_.Join("db"), &error);
  ASSERT_TRUE(storage) << error;
  const std::string store = temp_.Join("store");
  PublishedRelease five;
  ASSERT_TRUE(ReadPublishedRelease(Folder("L-5.zip", "file:L-5.zip version:5",
                                          true, "file:L-5.zip.index version:5"),
                                   &five, &error))
      << error;
  // The bool is false here, so this is a first release and not a replacement. The number 77 is the
  // published time that the record keeps, as the later check for 79 shows.
  ASSERT_TRUE(AddToStore(five, store, "demo", false, 77, storage.get(), &error))
      << error;
  for (const char* name :
       {"L-5.zip", "L-5.zip.minisig", "L-5.zip.index", "L-5.zip.index.minisig"})
    EXPECT_TRUE(fs::is_regular_file(store + "/demo/5/" + name)) << name;

  // Version 4 reads fine on its own; only AddToStore, comparing it with the stored 5, refuses it.
  PublishedRelease four;
  ASSERT_TRUE(ReadPublishedRelease(Folder("L-4.zip", "file:L-4.zip version:4"),
                                   &four, &error));
  EXPECT_FALSE(
      AddToStore(four, store, "demo", false, 78, storage.get(), &error));
  EXPECT_NE(error.find("a re-release is a new, higher version"),
            std::string::npos)
      << error;
  // The refusal left no folder for version 4 behind.
  EXPECT_FALSE(fs::exists(store + "/demo/4"));

  // A replacement goes into a folder of its own beside the old files,
  // which stay for the clients still fetching them; without an index it
  // has no stale index beside it.
  PublishedRelease again;
  ASSERT_TRUE(ReadPublishedRelease(Folder("L-5.zip", "file:L-5.zip version:5"),
                                   &again, &error));
  ASSERT_TRUE(AddToStore(again, store, "demo", true, 79, storage.get(), &error))
      << error;
  EXPECT_TRUE(fs::is_regular_file(store + "/demo/5/r1/L-5.zip"));
  EXPECT_FALSE(fs::exists(store + "/demo/5/r1/L-5.zip.index"));
  EXPECT_TRUE(fs::is_regular_file(store + "/demo/5/L-5.zip.index"));
  // A replacement updates the one record of version 5 instead of adding a second record.
  std::vector<Release> releases;
  ASSERT_TRUE(storage->ListReleases("demo", &releases, &error));
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_FALSE(releases[0].has_index);
  EXPECT_EQ(releases[0].published, 79);
  EXPECT_EQ(releases[0].folder, "r1");
  // The next replacement removes the copy before the one it replaces.
  ASSERT_TRUE(AddToStore(again, store, "demo", true, 80, storage.get(), &error))
      << error;
  // After r2, the files directly under 5/ are the copy before r1, so they are removed, while r1
  // stays in place.
  EXPECT_FALSE(fs::exists(store + "/demo/5/L-5.zip"));
  EXPECT_TRUE(fs::is_regular_file(store + "/demo/5/r1/L-5.zip"));
  EXPECT_TRUE(fs::is_regular_file(store + "/demo/5/r2/L-5.zip"));

  // Each topic is refused: the empty name, "..", a slash, a space and a line feed.
  for (const char* topic : {"", "..", "a/b", "a b", "x\n"}) {
    EXPECT_FALSE(
        AddToStore(again, store, topic, true, 80, storage.get(), &error))
        << topic;
  }
}

}  // namespace
