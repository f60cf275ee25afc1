// What an update that fetches only the changed items must do: which items
// of the new package are reused from the live folder, which must be
// fetched, in which byte spans of the package, and which items of the
// installed version go away.
//
// An item is reused when the installed version's index lists it with the
// same name, type, mode and hash, and the live folder still holds that
// content (`LiveCheck`: a file or link changed or damaged on this computer
// is fetched again, so an update also repairs an installation). Folders are
// never fetched: the index alone says what they are. Every other file and
// link is fetched: its span runs from its local header through its data.
// Spans less than kMergeGap bytes apart are fetched as one (a request costs
// more than a few KB of bytes nobody needs). A merged span longer than
// kPieceBytes is then cut, where an item starts, into pieces of about that
// size: the same bytes, but two requests at a time share them to the end
// instead of one long request running alone, and a piece held in memory is
// no larger than kPieceBytes or its one item. When the spans add up to more
// than half the package, the whole package is cheaper to take as a stream:
// `full` is set.
//
// Pure logic over two parsed indexes; the live folder is looked at only
// through `LiveCheck`, which the caller makes. No shared state; nothing
// throws.
#ifndef ENGINE_DELTA_PLAN_H_
#define ENGINE_DELTA_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/package_index.h"

// One single-range request: bytes `first` to `last` of the package, both
// included, and the items (indexes into the new index's items) that lie in
// it, in package order.
struct DeltaSpan {
  uint64_t first = 0;
  uint64_t last = 0;
  std::vector<size_t> items;

  uint64_t length() const { return last - first + 1; }
};

struct DeltaPlan {
  static constexpr uint64_t kMergeGap = 64 * 1024;
  static constexpr uint64_t kPieceBytes = 1024 * 1024;

  // Indexes into the new index's items.
  std::vector<size_t> reused;
  std::vector<size_t> fetched;
  // Names of the installed index's items that the new one does not list,
  // or lists with another type, children before their folders.
  std::vector<std::string> removed;
  // In package order, none overlapping.
  std::vector<DeltaSpan> spans;
  // What the spans transfer, gaps included.
  uint64_t fetchBytes = 0;
  // More than half the package would be fetched.
  bool full = false;
};

// Whether the live folder holds `item` as the installed index lists it:
// same type, and a file's content or a link's target has `item.hash`.
using LiveCheck = std::function<bool(const PackageIndexItem& item)>;

DeltaPlan PlanDelta(const PackageIndex& installed,
                    const PackageIndex& next,
                    const LiveCheck& live_matches);

// The spans that fetch `items` (indexes into `next.items`), merged and cut
// as a plan's are, in package order; `bytes` (optional) gets their total.
std::vector<DeltaSpan> SpansFor(const PackageIndex& next,
                                std::vector<size_t> items,
                                uint64_t* bytes = nullptr);

#endif  // ENGINE_DELTA_PLAN_H_
