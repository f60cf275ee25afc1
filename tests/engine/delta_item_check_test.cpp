// Items taken out of fetched spans of a package made by the publisher's own
// writer: only the very item the index describes reaches the staging folder.
#include "engine/delta_item_check.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <functional>
#include <string>
#include <vector>

#include "engine/package_index.h"
#include "platform/root_folder.h"
#include "tests/common/temp_folder.h"
#include "tools/publish/package_source.h"
#include "tools/publish/package_zip_writer.h"

namespace fs = boost::filesystem;

namespace {

// Builds a source tree with a 0755 program, a small library and a relative symlink to it, packs it
// with the publisher's writer into p.zip, and keeps the index, the package bytes and an empty
// staging folder for each test.
class DeltaItemCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string source = folder_.Join("source");
    fs::create_directories(source + "/bin");
    fs::create_directories(source + "/lib");
    // Forty-five kilobytes of only 37 distinct lines, so the program compresses well; the cases
    // below treat bin/app as deflated and lib/libx.so.1 as stored.
    std::string program;
    for (int i = 0; i < 2000; ++i)
      program += "line " + std::to_string(i % 37) + " of the program\n";
    WriteFile(source + "/bin/app", program);
    fs::permissions(source + "/bin/app", fs::perms(0755));
    WriteFile(source + "/lib/libx.so.1", "library");
    // The link's item data is its target text, which is why a case below alters that data to
    // change the target.
    fs::create_symlink("libx.so.1", source + "/lib/libx.so");
    std::vector<PackageSourceItem> items;
    std::vector<std::string> problems;
    ASSERT_TRUE(PackageSource::Read(source, &items, &problems));
    std::string error;
    const std::string zip = folder_.Join("p.zip");
    // The writer fills index_ with each item's offsets, sizes, method and hash, which the tests
    // then feed to Install or tamper with.
    ASSERT_TRUE(PackageZipWriter::Write(items, zip, &index_, &error)) << error;
    zip_ = ReadFile(zip);
    staging_ = folder_.Join("staging");
    fs::create_directories(staging_);
  }

  // On an unknown name this records a failure and still returns the first item, so the caller gets
  // a valid reference as long as the index is not empty.
  const PackageIndexItem& Named(const std::string& name) const {
    for (const PackageIndexItem& item : index_.items) {
      if (item.name == name)
        return item;
    }
    ADD_FAILURE() << "no item " << name;
    return index_.items.front();
  }

  const unsigned char* Bytes() const {
    return reinterpret_cast<const unsigned char*>(zip_.data());
  }

  // Every name below the staging folder, hidden ones included.
  std::vector<std::string> StagedNames() const {
    // Paths are made relative and sorted so comparisons do not depend on directory iteration
    // order.
    std::vector<std::string> names;
    for (fs::recursive_directory_iterator it(staging_), end; it != end; ++it)
      names.push_back(it->path().lexically_relative(staging_).generic_string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder folder_;
  PackageIndex index_;
  std::string zip_;
  std::string staging_;
};

// The staged bin/app is a hard link to a live file, so writing through the existing inode would
// show up in the live file.
TEST_F(DeltaItemCheckTest, TheIndexedItemsLandWithTheirContentAndModes) {
  // The staging folder shares its files' inodes with the live folder.
  const std::string live = folder_.Join("live-app");
  WriteFile(live, "the installed version");
  fs::create_directories(staging_ + "/bin");
  fs::create_hard_link(live, staging_ + "/bin/app");

  platform::RootFolder root(staging_);
  DeltaItemCheck check(&root);
  // Folders are skipped here; the lib folder in the final listing exists only because items under
  // it were installed.
  for (const PackageIndexItem& item : index_.items) {
    if (item.type == PackageIndexItem::Type::kFolder)
      continue;
    std::string error;
    EXPECT_TRUE(check.Install(item, Bytes(), zip_.size(), 0, &error))
        << item.name << ": " << error;
  }
  EXPECT_EQ(ReadFile(staging_ + "/bin/app"),
            ReadFile(folder_.Join("source/bin/app")));
  // The live file keeps its old content, so Install must replace the staged name rather than write
  // into the file it points to.
  EXPECT_EQ(ReadFile(live), "the installed version");
  struct stat st {};
  ASSERT_EQ(stat((staging_ + "/bin/app").c_str(), &st), 0);
  // The expected mode is the packaged 0755 minus whatever this process's file creation mask
  // removes.
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~platform::FileCreationMask());
  EXPECT_EQ(fs::read_symlink(staging_ + "/lib/libx.so").string(), "libx.so.1");
  EXPECT_EQ(ReadFile(staging_ + "/lib/libx.so.1"), "library");
  // Exactly these names, with no temporary files left behind.
  EXPECT_EQ(StagedNames(),
            std::vector<std::string>(
                {"bin", "bin/app", "lib", "lib/libx.so", "lib/libx.so.1"}));
}

// Passes only the item's own bytes, shifted by `first`, so Install must map the index offsets into
// the span; for example, a header at 1000 and 7 stored bytes at 1044 give a length of 51.
TEST_F(DeltaItemCheckTest, AnItemInAShorterSpanIsFoundByItsOffset) {
  const PackageIndexItem& item = Named("lib/libx.so.1");
  const uint64_t first = item.local_header_offset;
  const size_t length =
      static_cast<size_t>(item.data_offset + item.compressed_size - first);
  platform::RootFolder root(staging_);
  DeltaItemCheck check(&root);
  std::string error;
  EXPECT_TRUE(check.Install(item, Bytes() + first, length, first, &error))
      << error;
  EXPECT_EQ(ReadFile(staging_ + "/lib/libx.so.1"), "library");
}

// Each case makes one change and expects Install to refuse, report a known check and leave nothing
// behind.
TEST_F(DeltaItemCheckTest, AnythingTheIndexDoesNotDescribeIsRefused) {
  struct Case {
    const char* what;
    const char* item;
    // Changes the package bytes, the index entry or the span.
    std::function<void(std::string* zip,
                       PackageIndexItem* item,
                       uint64_t* first,
                       size_t* length)>
        change;
    // The error must start with one of these, then ": " and the item name.
    std::vector<std::string> checks;  // any of them may be named
  };
  const Case cases[] = {
      {"a deflated byte altered",
       "bin/app",
       [](std::string* zip, PackageIndexItem* item, uint64_t*, size_t*) {
         (*zip)[item->data_offset + item->compressed_size / 2] ^= 0x20;
       },
       {"data damaged", "hash differs", "size differs"}},
      {"a stored byte altered",
       "lib/libx.so.1",
       [](std::string* zip, PackageIndexItem* item, uint64_t*, size_t*) {
         (*zip)[item->data_offset] ^= 0x01;
       },
       {"hash differs"}},
      {"another link target",
       "lib/libx.so",
       [](std::string* zip, PackageIndexItem* item, uint64_t*, size_t*) {
         (*zip)[item->data_offset] = '/';
       },
       {"hash differs"}},
      {"the index's hash differs",
       "bin/app",
       [](std::string*, PackageIndexItem* item, uint64_t*, size_t*) {
         item->hash[0] ^= 1;
       },
       {"hash differs"}},
      {"the header names another item",
       "bin/app",
       [](std::string* zip, PackageIndexItem* item, uint64_t*, size_t*) {
         (*zip)[item->local_header_offset + 30] = 'B';
       },
       {"local header differs"}},
      {"the index claims another size",
       "bin/app",
       [](std::string*, PackageIndexItem* item, uint64_t*, size_t*) {
         item->size += 1;
       },
       {"local header differs"}},
      {"the index claims another method",
       "lib/libx.so.1",
       [](std::string*, PackageIndexItem* item, uint64_t*, size_t*) {
         item->method = PackageIndex::kDeflated;
       },
       {"local header differs"}},
      {"the data offset is off by one",
       "bin/app",
       [](std::string*, PackageIndexItem* item, uint64_t*, size_t*) {
         // The end of the data stays in place while its start moves, so the header no longer
         // agrees with the index.
         item->data_offset += 1;
         item->compressed_size -= 1;
       },
       {"local header differs"}},
      {"no header at the offset",
       "bin/app",
       [](std::string* zip, PackageIndexItem* item, uint64_t*, size_t*) {
         (*zip)[item->local_header_offset] = 'Q';
       },
       {"no local header"}},
      {"the span starts after the header",
       "bin/app",
       [](std::string*, PackageIndexItem* item, uint64_t* first, size_t*) {
         *first = item->local_header_offset + 1;
       },
       {"outside the span"}},
      {"the span ends before the data",
       "bin/app",
       [](std::string*, PackageIndexItem* item, uint64_t* first,
          size_t* length) {
         *length = static_cast<size_t>(item->data_offset +
                                       item->compressed_size - 1 - *first);
       },
       {"outside the span"}},
  };
  // Each case works on its own copy of the package and the item and on its own staging folder, so
  // no change leaks into the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string zip = zip_;
    PackageIndexItem item = Named(c.item);
    // By default the span is the whole package starting at offset 0.
    uint64_t first = 0;
    size_t length = zip.size();
    c.change(&zip, &item, &first, &length);
    const std::string staging = folder_.Join(std::string("s-") + c.what);
    fs::create_directories(staging);
    platform::RootFolder root(staging);
    DeltaItemCheck check(&root);
    std::string error;
    EXPECT_FALSE(check.Install(
        item, reinterpret_cast<const unsigned char*>(zip.data()) + first,
        length, first, &error));
    bool named = false;
    for (const std::string& expected : c.checks)
      named = named || error.rfind(expected + ": " + c.item, 0) == 0;
    EXPECT_TRUE(named) << error;
    // refused() marks a fault in the bytes, as opposed to a failure on this computer.
    EXPECT_TRUE(check.refused());
    // Neither the name nor a hidden half-written file stays.
    std::vector<std::string> files;
    // Folders are left out because Install may create parent folders; symlink_status counts a link
    // itself instead of following it.
    for (fs::recursive_directory_iterator it(staging), end; it != end; ++it) {
      if (!fs::is_directory(it->symlink_status()))
        files.push_back(it->path().string());
    }
    // The message, and with it files.front(), is evaluated only when the list is not empty.
    EXPECT_TRUE(files.empty()) << files.front();
  }
}

// A file this computer cannot write is no fault of the bytes: the caller
// must not blame the server for a full disk.
TEST_F(DeltaItemCheckTest, AWriteFailureIsNoRefusal) {
  const PackageIndexItem& item = Named("bin/app");
  // The item must be well over the 4096-byte cap, so the write is sure to cross it.
  ASSERT_GT(item.size, 8192u);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // Files may grow to 4 KB; a write beyond fails (EFBIG) instead of
  // ending the process.
  const sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 4096;
  // Only the soft limit changes, so the saved limits can be put back.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  platform::RootFolder root(staging_);
  DeltaItemCheck check(&root);
  std::string error;
  const bool installed = check.Install(item, Bytes(), zip_.size(), 0, &error);
  // The limit and the handler are restored before any check, so later tests run without the cap.
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, handler);
  EXPECT_FALSE(installed);
  // A failed write is not a refusal, so the caller does not treat the package bytes as bad.
  EXPECT_FALSE(check.refused());
  EXPECT_EQ(error.rfind("Could not write bin/app: ", 0), 0u) << error;
  // Only the folder created for the item remains, with no partial file.
  EXPECT_EQ(StagedNames(), std::vector<std::string>({"bin"}));
}

}  // namespace
