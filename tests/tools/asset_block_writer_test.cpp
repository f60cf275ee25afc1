/*
 * Tests that appending an asset block to a program refuses input that would damage the program,
 * and that packing again replaces an earlier block instead of stacking a second one. Each test
 * builds files in a temporary folder and passes CollectItems' items to AppendAssetBlock. A refused
 * call must throw PackError and leave the file byte for byte as it was. A repeated call must give
 * the same bytes as a single one.
 */
#include "tools/pack_assets/asset_block_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/common/temp_folder.h"

namespace {

// Encodes value as four little-endian bytes, lowest first, so 0x01020304 gives 04 03 02 01; the
// cast to char keeps the low eight bits of each shift.
std::string Le32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>(value >> (8 * i));
  return out;
}

// The 24-byte directory record and its offset, as a packed file ends.
std::string RecordTail(uint64_t record_offset, uint32_t start) {
  // Seven words, 28 bytes: the fixed first word, the start the record names, then 1, 16, 0 and 0,
  // and last the offset, cut to 32 bits.
  return Le32(0xFBC4DA10u) + Le32(start) + Le32(1) + Le32(16) + Le32(0) +
         Le32(0) + Le32(static_cast<uint32_t>(record_offset));
}

TEST(AssetBlockWriterTest, RefusesToPackAFileIntoItself) {
  TempFolder folder;
  const std::string exe = folder.Join("installer");
  const std::string content(5000, 'x');
  WriteFile(exe, content);
  // Packs the executable itself, then its whole folder, which also holds it; both must be refused,
  // and the 5000 bytes must stay.
  for (const std::string& source : {exe, folder.path()}) {
    const std::vector<pack::PackItem> items =
        pack::CollectItems(source, "payload");
    EXPECT_THROW(pack::AppendAssetBlock(exe, items), pack::PackError)
        << source;
    EXPECT_EQ(content, ReadFile(exe));
  }
}

// Bytes that merely look like a block record at the end of a file must not
// make the packer cut the file down to the start they name.
TEST(AssetBlockWriterTest, AFakeRecordIsRefusedAndTheFileKept) {
  TempFolder folder;
  const std::string payload = folder.Join("payload.txt");
  WriteFile(payload, "payload");
  const std::string body(3000, 'b');
  // The starts are the body's first byte, a byte inside it and its last byte; cutting the file at
  // any of them would lose body bytes.
  for (uint32_t start : {0u, 100u, 2999u}) {
    const std::string exe = folder.Join("fake-" + std::to_string(start));
    // The record follows the 3000-byte body and names offset 3000, so the file is 3028 bytes long.
    const std::string content = body + RecordTail(body.size(), start);
    WriteFile(exe, content);
    EXPECT_THROW(pack::AppendAssetBlock(
                     exe, pack::CollectItems(payload, "payload.txt")),
                 pack::PackError)
        << start;
    EXPECT_EQ(content, ReadFile(exe)) << start;
  }
}

TEST(AssetBlockWriterTest, ARealBlockIsReplacedWhenPackingAgain) {
  TempFolder folder;
  const std::string exe = folder.Join("installer");
  const std::string body(4000, 'e');
  WriteFile(exe, body);
  const std::string a = folder.Join("a.txt");
  WriteFile(a, std::string(10000, 'a'));
  pack::AppendAssetBlock(exe, pack::CollectItems(a, "a.txt"));
  const std::string once = ReadFile(exe);
  // Equal bytes after a second pack mean the first block was found and cut back to the 4000-byte
  // body before the new one was appended.
  pack::AppendAssetBlock(exe, pack::CollectItems(a, "a.txt"));
  EXPECT_EQ(once, ReadFile(exe));
  EXPECT_EQ(body, once.substr(0, body.size()));
}

}  // namespace
