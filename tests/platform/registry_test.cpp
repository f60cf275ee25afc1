/*
 * Tests a registry kept as files. Each key is a folder below a root, with its backslash-separated
 * steps as folder steps, and its values sit in a values.reg file in the registry export text
 * format. Keys are opened with CreateUserKey, written with SetStringValue, SetDwordValue or the
 * batch SetValues, and closed with CloseKey; DeleteUserKey and DeleteEmptyParentKeys remove keys
 * and tidy empty folders. The tests cover value order, rewriting in place, escaping and refusal of
 * text that is not plain UTF-8. They also cover key-name checks, the per-user location below
 * XDG_DATA_HOME and writers running at the same time.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/temp_folder.h"

namespace {

const char kKey[] = "SOFTWARE\\Vendor\\Uninstall\\P_Test";

// Where the values of kKey land below a root: each backslash step is one folder.
std::string ValuesFile(const TempFolder& root) {
  return root.Join("SOFTWARE/Vendor/Uninstall/P_Test/values.reg");
}

TEST(RegistryTest, ValuesAreWrittenInOrderInRegFormat) {
  TempFolder root;
  auto registry = platform::CreateFileRegistry(root.path());
  platform::RegistryKey key;
  ASSERT_TRUE(registry->CreateUserKey(kKey, &key));
  // Quotes and backslashes inside a string are each written with a backslash in front.
  EXPECT_TRUE(registry->SetStringValue(key, "DisplayName", "Lumen \"L\""));
  EXPECT_TRUE(registry->SetDwordValue(key, "NoModify", 1));
  EXPECT_TRUE(registry->SetStringValue(key, "UninstallString", "C:\\a b\\u"));
  EXPECT_TRUE(registry->SetStringValue(key, "AboutURL", ""));
  // 358400 is 0x57800, written as eight lowercase hex digits: dword:00057800.
  EXPECT_TRUE(registry->SetDwordValue(key, "Size", 358400));
  // The empty name is the key's default value, written as @.
  EXPECT_TRUE(registry->SetStringValue(key, "", "default"));
  // Values keep the order in which they were first written, and the file ends with a blank line.
  EXPECT_EQ(
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "[HKEY_CURRENT_USER\\SOFTWARE\\Vendor\\Uninstall\\P_Test]\n"
      "\"DisplayName\"=\"Lumen \\\"L\\\"\"\n"
      "\"NoModify\"=dword:00000001\n"
      "\"UninstallString\"=\"C:\\\\a b\\\\u\"\n"
      "\"AboutURL\"=\"\"\n"
      "\"Size\"=dword:00057800\n"
      "@=\"default\"\n"
      "\n",
      ReadFile(ValuesFile(root)));
  registry->CloseKey(&key);
  EXPECT_FALSE(key.IsOpen());
  // Once closed, the key no longer accepts writes.
  EXPECT_FALSE(registry->SetDwordValue(key, "After", 1));
}

TEST(RegistryTest, RewritingKeepsPlaceAndOtherValues) {
  TempFolder root;
  auto registry = platform::CreateFileRegistry(root.path());
  platform::RegistryKey key;
  ASSERT_TRUE(registry->CreateUserKey(kKey, &key));
  registry->SetStringValue(key, "A", "1");
  // This name holds a backslash and a quote, and both are escaped again when written.
  registry->SetStringValue(key, "A\\\"B", "odd name");
  registry->SetDwordValue(key, "C", 3);
  registry->CloseKey(&key);

  // A later run opens the same key again and rewrites two values.
  ASSERT_TRUE(registry->CreateUserKey(kKey, &key));
  // A changes from a string to a dword but keeps its first place; 0xFFFFFFFF is written as
  // ffffffff.
  EXPECT_TRUE(registry->SetDwordValue(key, "A", 0xFFFFFFFFu));
  EXPECT_TRUE(registry->SetStringValue(key, "A\\\"B", "new"));
  // C was not rewritten and stays as it was.
  EXPECT_EQ(
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CURRENT_USER\\SOFTWARE\\Vendor\\Uninstall\\P_Test]\n"
      "\"A\"=dword:ffffffff\n"
      "\"A\\\\\\\"B\"=\"new\"\n"
      "\"C\"=dword:00000003\n\n",
      ReadFile(ValuesFile(root)));
}

// A batch leaves the file exactly as the same values written one by one
// would (order, replacement in place), and a value that is not plain text
// is refused alone.
TEST(RegistryTest, ABatchWritesLikeSingleValuesAndRefusesOnlyBadOnes) {
  using platform::RegistryValue;
  // Two entries are bad: a line break in a text and a 0x7f byte in a name.
  const std::vector<RegistryValue> batch = {
      RegistryValue::String("DisplayName", "Lumen \"L\""),
      RegistryValue::Dword("NoModify", 1),
      RegistryValue::String("Bad text", "Lumen\nfield"),
      RegistryValue::String("A", "replaced in place"),
      RegistryValue::Dword("Bad\x7fname", 2),
      RegistryValue::String("", "default"),
  };
  TempFolder single_root;
  TempFolder batch_root;
  std::string files[2];
  for (int pass = 0; pass < 2; ++pass) {
    // Pass 0 writes the batch one value at a time and pass 1 in a single SetValues call; both
    // passes start from the same two values.
    const TempFolder& root = pass == 0 ? single_root : batch_root;
    auto registry = platform::CreateFileRegistry(root.path());
    platform::RegistryKey key;
    ASSERT_TRUE(registry->CreateUserKey(kKey, &key));
    // A is written before Z, so replacing A in the batch must keep it ahead of Z.
    ASSERT_TRUE(registry->SetStringValue(key, "A", "first"));
    ASSERT_TRUE(registry->SetStringValue(key, "Z", "stays"));
    if (pass == 0) {
      for (const RegistryValue& value : batch) {
        // The single writes of the bad values fail on their own, and their results are ignored
        // here.
        if (value.isDword)
          registry->SetDwordValue(key, value.name, value.number);
        else
          registry->SetStringValue(key, value.name, value.text);
      }
    } else {
      std::vector<int> errors;
      // SetValues returns false when any value is refused and fills errors with one code per value
      // in batch order: 0 where written, EINVAL where refused.
      EXPECT_FALSE(registry->SetValues(key, batch, &errors));
      EXPECT_EQ(errors, (std::vector<int>{0, 0, EINVAL, 0, EINVAL, 0}));
    }
    files[pass] = ReadFile(ValuesFile(root));
  }
  // Both passes give the same bytes, so the batch skipped only the bad values.
  EXPECT_EQ(files[0], files[1]);
  EXPECT_NE(std::string::npos, files[1].find("\"A\"=\"replaced in place\"\n"
                                             "\"Z\"=\"stays\""));
}

// Where the file cannot be written, every value of the batch says so with
// the system's reason, and the file keeps what it had.
TEST(RegistryTest, ABatchThatCannotBeWrittenFailsEveryValue) {
  TempFolder root;
  auto registry = platform::CreateFileRegistry(root.path());
  platform::RegistryKey key;
  ASSERT_TRUE(registry->CreateUserKey(kKey, &key));
  ASSERT_TRUE(registry->SetDwordValue(key, "Kept", 1));
  const std::string before = ReadFile(ValuesFile(root));
  // Default-constructed and so not open: every value fails with EBADF.
  platform::RegistryKey closed;
  std::vector<int> errors;
  EXPECT_FALSE(registry->SetValues(
      closed, {platform::RegistryValue::Dword("A", 1)}, &errors));
  EXPECT_EQ(errors, std::vector<int>{EBADF});
  // A folder where the temporary file would go makes the write fail.
  platform::RegistryKey gone = key;
  gone.folder = root.Join("no/such/folder");
  EXPECT_FALSE(registry->SetValues(gone,
                                   {platform::RegistryValue::Dword("A", 1),
                                    platform::RegistryValue::String("B", "b")},
                                   &errors));
  ASSERT_EQ(errors.size(), 2u);
  // Both values report the same nonzero system error, and the real file is unchanged.
  EXPECT_NE(errors[0], 0);
  EXPECT_EQ(errors[0], errors[1]);
  EXPECT_EQ(before, ReadFile(ValuesFile(root)));
}

// A line break in a name once injected a value of its own into the file,
// read back as real on the next write; stray bytes broke its UTF-8.
TEST(RegistryTest, NamesAndTextsThatAreNotPlainTextAreRefused) {
  TempFolder root;
  auto registry = platform::CreateFileRegistry(root.path());
  platform::RegistryKey key;
  ASSERT_TRUE(registry->CreateUserKey(kKey, &key));
  // Two-byte and four-byte UTF-8 sequences are accepted.
  ASSERT_TRUE(
      registry->SetStringValue(key, "Good", "caf\xC3\xA9 \xF0\x9F\x8E\xB2"));
  const std::string before = ReadFile(ValuesFile(root));
  // Control characters, DEL, a C1 control even when validly encoded, and malformed UTF-8: Latin-1
  // bytes, a cut sequence, an overlong form, a surrogate and a code point above U+10FFFF.
  const std::string bad_texts[] = {"Lumen\nfield",
                                   "a\"\n\"Injected\"=\"x",
                                   std::string("nul\0x", 5),
                                   "tab\there",
                                   "cr\r",
                                   "esc\x1b[31m",
                                   "del\x7f",
                                   "c1 \xC2\x85",
                                   "latin1 \xE9t\xE9",
                                   "cut \xC3",
                                   "overlong \xC0\xAF",
                                   "surrogate \xED\xA0\x80",
                                   "too high \xF4\x90\x80\x80"};
  for (const std::string& bad : bad_texts) {
    // errno is cleared so that the EINVAL checked next comes from this call.
    errno = 0;
    EXPECT_FALSE(registry->SetStringValue(key, "Value", bad)) << bad;
    EXPECT_EQ(EINVAL, errno) << bad;
    // The same text is refused as a string name, a dword name and a key step; a refused key stays
    // not open.
    EXPECT_FALSE(registry->SetStringValue(key, bad, "text")) << bad;
    EXPECT_FALSE(registry->SetDwordValue(key, bad, 1)) << bad;
    platform::RegistryKey other;
    EXPECT_FALSE(registry->CreateUserKey("SOFTWARE\\" + bad, &other)) << bad;
    EXPECT_FALSE(other.IsOpen());
  }
  // No refused write reached the file.
  EXPECT_EQ(before, ReadFile(ValuesFile(root)));
}

TEST(RegistryTest, KeyNamesThatNoFolderCanHoldAreRefused) {
  TempFolder root;
  auto registry = platform::CreateFileRegistry(root.path());
  platform::RegistryKey key;
  // Refused: an empty name, an empty step, a .. step, a . name and a trailing backslash.
  for (const char* bad : {"", "A\\\\B", "A\\..\\B", ".", "A\\"})
    EXPECT_FALSE(registry->CreateUserKey(bad, &key)) << bad;
  EXPECT_FALSE(key.IsOpen());
  // '/' is an ordinary character in a key name, never a folder step.
  ASSERT_TRUE(registry->CreateUserKey("A\\b/c%d", &key));
  EXPECT_TRUE(registry->SetDwordValue(key, "V", 1));
  // In the folder name '/' becomes %2F and '%' becomes %25, so b/c%d is stored as b%2Fc%25d.
  EXPECT_TRUE(
      boost::filesystem::is_regular_file(root.Join("A/b%2Fc%25d/values.reg")));
}

TEST(RegistryTest, KeyFailsWhenItsFolderCannotBeMade) {
  TempFolder root;
  // A plain file named SOFTWARE stands where the key's first folder must go.
  WriteFile(root.Join("SOFTWARE"), "a file where the key's folder belongs");
  auto registry = platform::CreateFileRegistry(root.path());
  platform::RegistryKey key;
  EXPECT_FALSE(registry->CreateUserKey(kKey, &key));
  EXPECT_FALSE(key.IsOpen());
}

TEST(RegistryTest, DeletingAKeyTakesItsSubkeysAndKeepsItsParentAndSiblings) {
  TempFolder root;
  auto registry = platform::CreateFileRegistry(root.path());
  platform::RegistryKey key;
  // P_Test gets a subkey holding a value, and P_Other is a sibling that must survive the delete.
  ASSERT_TRUE(registry->CreateUserKey(std::string(kKey) + "\\Sub", &key));
  ASSERT_TRUE(registry->SetDwordValue(key, "Size", 1));
  ASSERT_TRUE(
      registry->CreateUserKey("SOFTWARE\\Vendor\\Uninstall\\P_Other", &key));
  // A link inside the key is dropped, not followed.
  TempFolder outside;
  WriteFile(outside.Join("keep.txt"), "keep");
  // A link inside the key's folder points outside the registry.
  boost::filesystem::create_directory_symlink(
      outside.path(), root.Join("SOFTWARE/Vendor/Uninstall/P_Test/link"));

  bool existed = false;
  // The whole P_Test folder goes, with Sub and the link, while the file behind the link stays.
  EXPECT_TRUE(registry->DeleteUserKey(kKey, &existed));
  EXPECT_TRUE(existed);
  EXPECT_FALSE(
      boost::filesystem::exists(root.Join("SOFTWARE/Vendor/Uninstall/P_Test")));
  EXPECT_TRUE(boost::filesystem::is_directory(
      root.Join("SOFTWARE/Vendor/Uninstall/P_Other")));
  EXPECT_EQ(ReadFile(outside.Join("keep.txt")), "keep");

  // Gone already: nothing to do, which is no failure.
  EXPECT_TRUE(registry->DeleteUserKey(kKey, &existed));
  EXPECT_FALSE(existed);
  // A .. step is refused here too.
  EXPECT_FALSE(registry->DeleteUserKey("SOFTWARE\\..\\x", &existed));
}

// The uninstaller's tidying: keys that hold something (a sibling, values)
// stay; once nothing is left, no empty folder of the registry stays either,
// but the data folder it lives in does.
TEST(RegistryTest, EmptyParentKeysGoUpToTheFirstThatHoldsSomething) {
  TempFolder home;
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string saved_value = saved != nullptr ? saved : "";
  // Every check below is an EXPECT, so the test always reaches the end where XDG_DATA_HOME is
  // restored.
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  platform::Registry& registry = platform::UserRegistry();
  const std::string other = "SOFTWARE\\Vendor\\Uninstall\\P_Other";
  platform::RegistryKey key;
  EXPECT_TRUE(registry.CreateUserKey(kKey, &key));
  EXPECT_TRUE(registry.CreateUserKey(other, &key));
  EXPECT_TRUE(registry.CreateUserKey("SOFTWARE\\Vendor", &key));
  EXPECT_TRUE(registry.SetStringValue(key, "Name", "vendor"));
  const std::string user = home.Join("registry/HKEY_CURRENT_USER");

  EXPECT_TRUE(registry.DeleteUserKey(kKey, nullptr));
  // P_Other still sits in Uninstall, so no folder above the deleted key goes.
  EXPECT_TRUE(registry.DeleteEmptyParentKeys(kKey));
  EXPECT_TRUE(boost::filesystem::is_directory(
      user + "/SOFTWARE/Vendor/Uninstall/P_Other"));
  EXPECT_TRUE(registry.DeleteUserKey(other, nullptr));
  // Uninstall is now empty and goes; Vendor stays because it holds values.reg.
  EXPECT_TRUE(registry.DeleteEmptyParentKeys(other));
  EXPECT_FALSE(boost::filesystem::exists(user + "/SOFTWARE/Vendor/Uninstall"));
  EXPECT_TRUE(boost::filesystem::exists(user + "/SOFTWARE/Vendor/values.reg"));
  EXPECT_TRUE(registry.DeleteUserKey("SOFTWARE\\Vendor", nullptr));
  // With nothing left, the registry folder itself goes, but the data home stays.
  EXPECT_TRUE(registry.DeleteEmptyParentKeys("SOFTWARE\\Vendor"));
  EXPECT_FALSE(boost::filesystem::exists(home.Join("registry")));
  EXPECT_TRUE(boost::filesystem::is_directory(home.path()));
  // Nothing left to tidy is no failure.
  EXPECT_TRUE(registry.DeleteEmptyParentKeys(kKey));

  if (saved != nullptr)
    setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
}

TEST(RegistryTest, UserRegistryLivesBelowDataHome) {
  TempFolder home;
  const char* saved = std::getenv("XDG_DATA_HOME");
  std::string saved_value = saved != nullptr ? saved : "";
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  platform::RegistryKey key;
  // XDG_DATA_HOME is restored before the ASSERT, so a failure cannot leave it changed.
  bool created = platform::UserRegistry().CreateUserKey("Software\\X", &key);
  if (saved != nullptr)
    setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(created);
  // The key's folder is the key name mapped below registry/HKEY_CURRENT_USER in the data home.
  EXPECT_EQ(home.Join("registry/HKEY_CURRENT_USER/Software/X"), key.folder);
}

// Writers that each read, change and replace the file would drop each
// other's values without the lock.
TEST(RegistryTest, ConcurrentWritersLoseNoValue) {
  TempFolder root;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    // Each thread has its own registry object over the same root and writes 25 names of its own.
    writers.emplace_back([&root, w] {
      auto registry = platform::CreateFileRegistry(root.path());
      platform::RegistryKey key;
      // A thread that cannot open the key writes nothing, and its names then fail the check below.
      if (!registry->CreateUserKey(kKey, &key))
        return;
      for (int i = 0; i < 25; ++i)
        registry->SetDwordValue(
            key, "W" + std::to_string(w) + "_" + std::to_string(i),
            static_cast<uint32_t>(i));
    });
  }
  for (auto& writer : writers)
    writer.join();
  std::string text = ReadFile(ValuesFile(root));
  // All 100 names must appear in the final file.
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 25; ++i) {
      std::string line =
          "\"W" + std::to_string(w) + "_" + std::to_string(i) + "\"=dword:";
      EXPECT_NE(std::string::npos, text.find(line)) << line;
    }
  }
}

}  // namespace
