// The record of an installation's files that the uninstaller goes by.
#include "engine/install_manifest.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <vector>

#include "support/basic_logger.h"
#include "tests/common/temp_folder.h"
#include "tests/engine/log_capture.h"

namespace fs = boost::filesystem;

namespace {

using Kind = InstallManifest::ItemKind;

// Backslash is doubled, control bytes, DEL, NUL and stray high bytes become "\x" and two
// upper-case hex digits, and well-formed multi-byte names, quotes and percent signs pass as they
// are; unescaping must give back the exact bytes.
TEST(InstallManifestTest, EveryNameFitsOnOneLineAndComesBack) {
  struct Case {
    std::string path;
    std::string line;
  } cases[] = {
      {"bin/lumenfield", "bin/lumenfield"},
      {"100% \"quoted\" 'name'", "100% \"quoted\" 'name'"},
      {"line\nbreak\rand\ttab", "line\\x0Abreak\\x0Dand\\x09tab"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xC3\xA9/\xE8\xA3\xBD\xE5\x93\x81",
       "caf\xC3\xA9/\xE8\xA3\xBD\xE5\x93\x81"},
      {"latin1 \xE9t\xE9", "latin1 \\xE9t\\xE9"},
      {"del\x7f", "del\\x7F"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\\x41", "\\\\x41"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.line, EscapeManifestPath(c.path));
    std::string back;
    ASSERT_TRUE(UnescapeManifestPath(c.line, &back)) << c.line;
    EXPECT_EQ(c.path, back);
  }
  std::string back;
  // A trailing backslash, a short or non-hex escape, and any escape other than "\\" or "\xHH" are
  // all refused.
  for (const char* malformed : {"a\\", "a\\x4", "a\\xZZ", "a\\n"})
    EXPECT_FALSE(UnescapeManifestPath(malformed, &back)) << malformed;
}

// Items are written in the map's key order, not grouped by kind, followed by desktop entries and
// then icons; no version line appears here.
TEST(InstallManifestTest, SavedTextIsDocumentedFormatAndLoadsBack) {
  TempFolder topic;
  InstallManifest manifest;
  manifest.items["lib/libfoo.so"] = Kind::kLink;
  manifest.items["lib"] = Kind::kFolder;
  manifest.items["my\nfile"] = Kind::kFile;
  manifest.desktopEntries.insert("/h/.local/share/applications/L.desktop");
  manifest.icons.insert("/h/.local/share/icons/hicolor/48x48/apps/M-T.png");
  const std::string path = InstallManifest::PathIn(topic.path());
  // The manifest always sits in the topic folder under the fixed name manifest.txt.
  EXPECT_EQ(topic.Join("manifest.txt"), path);
  ASSERT_TRUE(manifest.Save(path));
  EXPECT_EQ(
      "installer manifest 1\n"
      "folder lib\n"
      "link lib/libfoo.so\n"
      "file my\\x0Afile\n"
      "entry /h/.local/share/applications/L.desktop\n"
      "icon /h/.local/share/icons/hicolor/48x48/apps/M-T.png\n",
      ReadFile(path));
  InstallManifest loaded;
  std::string error;
  ASSERT_TRUE(InstallManifest::Load(path, &loaded, &error)) << error;
  EXPECT_EQ(manifest.items, loaded.items);
  EXPECT_EQ(manifest.desktopEntries, loaded.desktopEntries);
  EXPECT_EQ(manifest.icons, loaded.icons);
}

// A manifest could have been edited or damaged; a path that leads out of
// its folder must never reach the uninstaller.
TEST(InstallManifestTest, DamagedOrDangerousRecordsAreRefusedWithTheLine) {
  // The error is the file path, then ":" and the failing line's number, then the reason; an empty
  // file gives no line number.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", ": cannot be read"},
      {"manifest 2\nfile a\n", ":1: not an install manifest"},
      {"installer manifest 1\nfile ../../.bashrc\n",
       ":2: not a plain relative"},
      {"installer manifest 1\nfile a/./b\n", ":2: not a plain relative"},
      {"installer manifest 1\nfolder /etc\n", ":2: not a plain relative"},
      {"installer manifest 1\nfile a//b\n", ":2: not a plain relative"},
      {"installer manifest 1\nfile a/\n", ":2: not a plain relative"},
      {"installer manifest 1\n\nentry relative.desktop\n",
       ":3: not a plain absolute"},
      {"installer manifest 1\nicon /a/../b.png\n", ":2: not a plain absolute"},
      {"installer manifest 1\ndevice a\n",
       ":2: unknown record type \"device\""},
      {"installer manifest 1\nfile\n", ":2: not a record"},
      {"installer manifest 1\nfile a\\q\n", ":2: not a record"},
      {"installer manifest 1\nversion\n", ":2: not a version"},
      {"installer manifest 1\nversion -1\n", ":2: not a version"},
      {"installer manifest 1\nversion 2147483648\n", ":2: not a version"},
      {"installer manifest 1\nversion 3 4\n", ":2: not a version"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    const std::string path = folder.Join("manifest.txt");
    WriteFile(path, c.text);
    InstallManifest manifest;
    // A load that fails must leave the target untouched, which the "kept" item checks afterwards.
    manifest.items["kept"] = Kind::kFile;
    std::string error;
    EXPECT_FALSE(InstallManifest::Load(path, &manifest, &error)) << c.text;
    // Only the start of the message is compared, so the reason may carry more words after it.
    EXPECT_EQ(path + c.error, error.substr(0, path.size() + c.error.size()))
        << error;
    EXPECT_EQ(1u, manifest.items.count("kept"));
  }
  std::string error;
  InstallManifest manifest;
  // A manifest file that does not exist is also a failure.
  EXPECT_FALSE(
      InstallManifest::Load(folder.Join("missing.txt"), &manifest, &error));
}

// Each parent folder of a listed name is added, a trailing slash marks a folder, and names that
// are missing on disk or not plain relative paths are dropped; old items still on disk stay, gone
// ones go, and kinds are taken from the disk.
TEST(InstallManifestTest, UpdateRecordsWhatIsThereKeepsOldFilesDropsGoneOnes) {
  TempFolder core;
  fs::create_directories(core.Join("data/levels"));
  WriteFile(core.Join("main"), "program");
  WriteFile(core.Join("data/levels/one.dat"), "level");
  WriteFile(core.Join("old.dat"), "from version 1");
  fs::create_symlink("main", core.Join("run"));
  fs::create_directories(core.Join("empty"));
  InstallManifest previous;
  previous.items["old.dat"] = Kind::kFile;
  previous.items["gone.dat"] = Kind::kFile;
  previous.items["run"] = Kind::kFile;  // a link now: recorded as found
  previous.desktopEntries.insert("/m/L.desktop");
  previous.icons.insert("/i/x.png");

  const InstallManifest next =
      InstallManifest::Updated(previous,
                               {"main", "data/levels/one.dat", "empty/",
                                "missing/file", "../escape", "data/./x"},
                               core.path());

  const std::map<std::string, Kind> expected = {
      {"data", Kind::kFolder},
      {"data/levels", Kind::kFolder},
      {"data/levels/one.dat", Kind::kFile},
      {"empty", Kind::kFolder},
      {"main", Kind::kFile},
      {"old.dat", Kind::kFile},
      {"run", Kind::kLink},
  };
  EXPECT_EQ(expected, next.items);
  EXPECT_EQ(previous.desktopEntries, next.desktopEntries);
  EXPECT_EQ(previous.icons, next.icons);
}

TEST(InstallManifestTest, NamesBelowListsTheTreeWithoutFollowingLinks) {
  TempFolder core;
  TempFolder outside;
  WriteFile(outside.Join("secret"), "x");
  fs::create_directories(core.Join("a/b"));
  WriteFile(core.Join("a/b/c"), "c");
  fs::create_directory_symlink(outside.path(), core.Join("a/out"));
  // The link a/out is listed as a link and not entered, so nothing from the outside folder
  // appears.
  std::vector<std::string> names = InstallManifest::NamesBelow(core.path());
  // Sorting lets the test compare without depending on the order the listing returns.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"a", "a/b", "a/b/c", "a/out"}), names);
}

TEST(InstallManifestTest, RecordingPackageItemsStartsAfreshFromADamagedOne) {
  TempFolder topic;
  TempFolder core;
  WriteFile(core.Join("main"), "program");
  WriteFile(topic.Join("manifest.txt"), "garbage");
  LogCapture log;
  // The damaged manifest is logged once as an error and replaced; the version line comes right
  // after the header, before the items.
  ASSERT_TRUE(RecordPackageItems(topic.path(), core.path(), {"main"}, 3));
  EXPECT_EQ(1, BasicLogger::ErrorCount());
  EXPECT_EQ("installer manifest 1\nversion 3\nfile main\n",
            ReadFile(topic.Join("manifest.txt")));
  // With no topic folder the manifest cannot be written, so recording fails.
  EXPECT_FALSE(RecordPackageItems(topic.Join("missing"), core.path(), {}, 3));
}

// The installed version is recorded with the files, so that a lost or
// damaged version file cannot open the way to an older package.
TEST(InstallManifestTest, RecordsTheInstalledVersionOrThatThereIsNone) {
  TempFolder topic;
  TempFolder core;
  WriteFile(core.Join("main"), "program");
  // With no manifest at all the version reads as unknown.
  EXPECT_EQ(InstallManifest::kVersionUnknown, RecordedVersion(topic.path()));
  // Written before versions were recorded: still read, version unknown.
  WriteFile(topic.Join("manifest.txt"), "installer manifest 1\nfile main\n");
  EXPECT_EQ(InstallManifest::kVersionUnknown, RecordedVersion(topic.path()));
  // 2147483647 is the largest int32, and kNoVersion must come back as itself, not as unknown.
  for (const int32_t version : {7, InstallManifest::kNoVersion, 2147483647}) {
    ASSERT_TRUE(RecordPackageItems(topic.path(), core.path(), {}, version));
    EXPECT_EQ(version, RecordedVersion(topic.path()));
  }
  ASSERT_TRUE(RecordPackageItems(topic.path(), core.path(), {},
                                 InstallManifest::kNoVersion));
  // kNoVersion is written as the word "none", which tells it apart from a manifest with no version
  // line.
  EXPECT_EQ("installer manifest 1\nversion none\nfile main\n",
            ReadFile(topic.Join("manifest.txt")));
}

}  // namespace
