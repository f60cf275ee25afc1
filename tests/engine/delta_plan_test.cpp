// What an update reuses, fetches and removes, from two indexes and what the
// live folder still holds.
#include "engine/delta_plan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Type = PackageIndexItem::Type;

// An item laid out at `offset` with `compressed` bytes of data after a
// header of 30 bytes and its name.
PackageIndexItem Item(const std::string& name,
                      const std::string& content,
                      uint64_t offset,
                      uint64_t compressed,
                      Type type = Type::kFile,
                      uint32_t mode = 0644) {
  PackageIndexItem item;
  item.type = type;
  item.mode = mode;
  item.name = name;
  item.size = content.size();
  item.hash = PackageIndex::HashOf(content);
  item.method = PackageIndex::kStored;
  item.compressed_size = compressed;
  item.local_header_offset = offset;
  item.data_offset = offset + 30 + name.size();
  return item;
}

PackageIndex Index(std::vector<PackageIndexItem> items, uint64_t size) {
  PackageIndex index;
  index.package_name = "p.zip";
  index.package_size = size;
  index.version = 2;
  index.items = std::move(items);
  return index;
}

std::vector<std::string> Names(const PackageIndex& index,
                               const std::vector<size_t>& picked) {
  std::vector<std::string> names;
  for (size_t i : picked)
    names.push_back(index.items[i].name);
  return names;
}

LiveCheck AllLive() {
  return [](const PackageIndexItem&) { return true; };
}

TEST(DeltaPlanTest, ReusesOnlyWhatIsUnchangedAndStillIntactOnDisk) {
  const PackageIndex installed = Index(
      {Item("a", "same", 0, 4), Item("b", "old", 100, 3),
       Item("c", "mode", 200, 4), Item("d", "damaged", 300, 7),
       Item("gone", "x", 400, 1), Item("l", "target", 500, 6, Type::kLink)},
      10000000);
  const PackageIndex next =
      Index({Item("a", "same", 0, 4), Item("b", "new", 100, 3),
             Item("c", "mode", 200, 4, Type::kFile, 0755),
             Item("d", "damaged", 300, 7), Item("fresh", "y", 400, 1),
             Item("l", "other", 500, 5, Type::kLink)},
            10000000);
  const DeltaPlan plan =
      PlanDelta(installed, next, [](const PackageIndexItem& item) {
        return item.name != "d";  // changed on this computer
      });
  EXPECT_EQ(Names(next, plan.reused), std::vector<std::string>({"a"}));
  EXPECT_EQ(Names(next, plan.fetched),
            std::vector<std::string>({"b", "c", "d", "fresh", "l"}));
  EXPECT_EQ(plan.removed, std::vector<std::string>({"gone"}));
  EXPECT_FALSE(plan.full);
}

TEST(DeltaPlanTest, FoldersAreNeverFetchedAndTypeChangesRemoveFirst) {
  const PackageIndex installed =
      Index({Item("dir", "", 0, 0, Type::kFolder, 0755),
             Item("dir/file", "f", 40, 1), Item("x", "was a file", 80, 10),
             Item("y", "", 200, 0, Type::kFolder, 0755),
             Item("y/inner", "i", 240, 1)},
            10000000);
  const PackageIndex next = Index(
      {Item("dir", "", 0, 0, Type::kFolder, 0700), Item("dir/file", "f", 40, 1),
       Item("x", "", 80, 0, Type::kFolder, 0755),
       Item("y", "now a file", 120, 10)},
      10000000);
  const DeltaPlan plan = PlanDelta(installed, next, AllLive());
  EXPECT_EQ(Names(next, plan.reused), std::vector<std::string>({"dir/file"}));
  EXPECT_EQ(Names(next, plan.fetched), std::vector<std::string>({"y"}));
  // Children before their folder, so a removed folder is empty by then.
  EXPECT_EQ(plan.removed, std::vector<std::string>({"y/inner", "y", "x"}));
}

TEST(DeltaPlanTest, SpansMergeWhenLessThan64KBApart) {
  constexpr uint64_t kGap = DeltaPlan::kMergeGap;
  struct Case {
    const char* what;
    uint64_t second_offset;  // the first item spans bytes 0 to 99
    size_t spans;
  };
  const Case cases[] = {
      {"adjacent", 100, 1},
      {"a gap of one byte under 64 KB", 99 + kGap, 1},
      {"a gap of 64 KB", 100 + kGap, 2},
      {"far apart", 10 * kGap, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageIndexItem first = Item("a", "a", 0, 100 - 31);
    PackageIndexItem second = Item("b", "b", c.second_offset, 10);
    const PackageIndex next = Index({first, second}, 100000000);
    const DeltaPlan plan = PlanDelta(PackageIndex(), next, AllLive());
    ASSERT_EQ(plan.spans.size(), c.spans);
    EXPECT_EQ(plan.spans.front().first, 0u);
    EXPECT_EQ(plan.spans.front().last,
              c.spans == 1 ? second.data_offset + 9 : 99u);
    uint64_t total = 0;
    size_t items = 0;
    for (const DeltaSpan& span : plan.spans) {
      total += span.length();
      items += span.items.size();
    }
    EXPECT_EQ(plan.fetchBytes, total);
    EXPECT_EQ(items, 2u);
  }
}

// Long merged spans are cut where items start, so that two requests share
// them; the cuts change no byte that is fetched.
TEST(DeltaPlanTest, LongSpansAreCutIntoPiecesAtItemStarts) {
  constexpr uint64_t kPiece = DeltaPlan::kPieceBytes;
  struct Case {
    const char* what;
    // Compressed sizes of items laid end to end (each after a 31-byte
    // header and name), and one that overlaps the one before by that many
    // bytes when not 0.
    std::vector<uint64_t> sizes;
    size_t overlapping;
    size_t pieces;
  };
  const Case cases[] = {
      {"small items, under one piece", {1000, 2000, 3000}, 0, 1},
      {"ten items of 300 KB", std::vector<uint64_t>(10, 300 * 1024), 0, 4},
      {"one item larger than a piece is a piece of its own",
       {1000, 3 * kPiece, 1000},
       0,
       3},
      {"an item that reaches into the next is never cut from it",
       std::vector<uint64_t>(8, 300 * 1024),
       4,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PackageIndexItem> items;
    uint64_t offset = 0;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      PackageIndexItem item =
          Item("f" + std::to_string(i), "x", offset, c.sizes[i]);
      if (c.overlapping != 0 && i == c.overlapping)
        item.compressed_size += 64 * 1024;  // into the item after it
      offset = item.data_offset + c.sizes[i];
      items.push_back(item);
    }
    const PackageIndex next = Index(items, 1000 * kPiece);
    const DeltaPlan plan = PlanDelta(PackageIndex(), next, AllLive());
    ASSERT_EQ(plan.spans.size(), c.pieces);
    // The pieces cover the merged span exactly, each from an item's start.
    uint64_t expected_first = 0;
    uint64_t total = 0;
    std::set<size_t> seen;
    for (const DeltaSpan& piece : plan.spans) {
      EXPECT_EQ(piece.first, expected_first);
      ASSERT_FALSE(piece.items.empty());
      EXPECT_EQ(piece.first, next.items[piece.items.front()].local_header_offset);
      // Beyond a piece only by the gap after its last item, or as one item.
      if (piece.items.size() > 1 && c.overlapping == 0) {
        EXPECT_LE(piece.length(), kPiece + DeltaPlan::kMergeGap);
      }
      for (size_t index : piece.items) {
        const PackageIndexItem& item = next.items[index];
        EXPECT_GE(item.local_header_offset, piece.first);
        EXPECT_LE(item.data_offset + item.compressed_size - 1, piece.last);
        EXPECT_TRUE(seen.insert(index).second);
      }
      expected_first = piece.last + 1;
      total += piece.length();
    }
    EXPECT_EQ(seen.size(), items.size());
    EXPECT_EQ(plan.spans.back().last + 1, plan.fetchBytes);
    EXPECT_EQ(total, plan.fetchBytes);
  }
}

TEST(DeltaPlanTest, MoreThanHalfThePackageTakesTheWholePackage) {
  const PackageIndex installed =
      Index({Item("a", "a", 0, 1), Item("b", "b", 100000, 1)}, 0);
  for (uint64_t size : {uint64_t{63}, uint64_t{64}, uint64_t{200000}}) {
    SCOPED_TRACE(size);
    PackageIndex next =
        Index({Item("a", "changed", 0, 1), Item("b", "b", 100000, 1)}, size);
    // One span of 32 bytes (header, name "a", one data byte).
    const DeltaPlan plan = PlanDelta(installed, next, AllLive());
    ASSERT_EQ(plan.fetchBytes, 32u);
    EXPECT_EQ(plan.full, size < 64);
  }
}

TEST(DeltaPlanTest, WithoutAnInstalledIndexEverythingIsFetched) {
  const PackageIndex next = Index(
      {Item("a", "a", 0, 1), Item("b", "", 50, 0, Type::kFolder, 0755)}, 1000);
  const DeltaPlan plan = PlanDelta(PackageIndex(), next, AllLive());
  EXPECT_TRUE(plan.reused.empty());
  EXPECT_EQ(Names(next, plan.fetched), std::vector<std::string>({"a"}));
  EXPECT_TRUE(plan.removed.empty());
}

}  // namespace
