/*
 * Turns two parsed indexes into a delta plan: PlanDelta sorts each new item into reused or fetched
 * and gathers the names to remove, then SpansFor turns the fetched items into byte ranges, merging
 * them by local header offset and then cutting long merged ranges into pieces. Spans include both
 * ends, and every total counts the gaps between items, since a single-range request transfers
 * those bytes too.
 */
#include "engine/delta_plan.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

// The name is matched by the caller's lookup; here type, mode and hash must all agree for an item
// to be reused.
bool SameItem(const PackageIndexItem& a, const PackageIndexItem& b) {
  return a.type == b.type && a.mode == b.mode && a.hash == b.hash;
}

uint64_t SpanEnd(const PackageIndexItem& item) {
  // A link or an empty file still has its local header to fetch.
  const uint64_t end = item.data_offset + item.compressed_size;
  // The last byte is included: data at 130 with 20 compressed bytes ends at 149, and an empty file
  // with data at 130 ends at 129, the header's last byte. The zero test keeps 0 - 1 from wrapping.
  return end == 0 ? 0 : end - 1;
}

std::vector<DeltaSpan> MergeSpans(const PackageIndex& next,
                                  std::vector<size_t> items) {
  std::sort(items.begin(), items.end(), [&next](size_t a, size_t b) {
    return next.items[a].local_header_offset <
           next.items[b].local_header_offset;
  });
  std::vector<DeltaSpan> spans;
  for (size_t index : items) {
    const PackageIndexItem& item = next.items[index];
    const uint64_t first = item.local_header_offset;
    const uint64_t last = SpanEnd(item);
    // Merges when the gap is at most kMergeGap: a span ending at 1,000 takes an item whose header
    // starts at 66,536 or earlier. The max keeps the end when the item lies inside the span
    // already.
    if (!spans.empty() && first <= spans.back().last + DeltaPlan::kMergeGap) {
      DeltaSpan& span = spans.back();
      span.last = std::max(span.last, last);
      span.items.push_back(index);
      continue;
    }
    DeltaSpan span;
    span.first = first;
    span.last = last;
    span.items.push_back(index);
    spans.push_back(std::move(span));
  }
  return spans;
}

// Each piece keeps the gap after its last item, so the pieces of a span
// cover exactly its bytes. A cut falls only past every byte of the items
// before it, however the index lays them out.
std::vector<DeltaSpan> CutIntoPieces(const PackageIndex& next,
                                     const std::vector<DeltaSpan>& spans) {
  std::vector<DeltaSpan> pieces;
  for (const DeltaSpan& span : spans) {
    DeltaSpan piece;
    piece.first = span.first;
    uint64_t reached = span.first;
    for (size_t index : span.items) {
      const PackageIndexItem& item = next.items[index];
      const uint64_t start = item.local_header_offset;
      // Cuts before this item only when the piece holds something, nothing earlier reaches past
      // this start, and with this item the piece would reach kPieceBytes or more; one item larger
      // than that still makes one whole piece.
      if (!piece.items.empty() && start > reached &&
          SpanEnd(item) - piece.first >= DeltaPlan::kPieceBytes) {
        piece.last = start - 1;
        pieces.push_back(std::move(piece));
        piece = DeltaSpan();
        piece.first = start;
      }
      piece.items.push_back(index);
      reached = std::max(reached, SpanEnd(item));
    }
    piece.last = span.last;
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace

std::vector<DeltaSpan> SpansFor(const PackageIndex& next,
                                std::vector<size_t> items,
                                uint64_t* bytes) {
  std::vector<DeltaSpan> spans =
      CutIntoPieces(next, MergeSpans(next, std::move(items)));
  if (bytes != nullptr) {
    *bytes = 0;
    for (const DeltaSpan& span : spans)
      *bytes += span.length();
  }
  return spans;
}

DeltaPlan PlanDelta(const PackageIndex& installed,
                    const PackageIndex& next,
                    const LiveCheck& live_matches) {
  DeltaPlan plan;
  std::map<std::string, const PackageIndexItem*> before;
  for (const PackageIndexItem& item : installed.items)
    before.emplace(item.name, &item);
  for (size_t i = 0; i < next.items.size(); ++i) {
    const PackageIndexItem& item = next.items[i];
    const auto found = before.find(item.name);
    const bool known = found != before.end();
    // A name whose type changed is removed and, unless it is now a folder, is then fetched as new.
    if (known && found->second->type != item.type)
      plan.removed.push_back(item.name);
    if (item.type == PackageIndexItem::Type::kFolder)
      continue;
    if (known && SameItem(*found->second, item) && live_matches(item))
      plan.reused.push_back(i);
    else
      plan.fetched.push_back(i);
  }
  std::set<std::string> listed;
  for (const PackageIndexItem& item : next.items)
    listed.insert(item.name);
  for (const PackageIndexItem& item : installed.items) {
    if (listed.count(item.name) == 0)
      plan.removed.push_back(item.name);
  }
  // Byte order puts a folder before everything below it.
  std::sort(plan.removed.rbegin(), plan.removed.rend());
  plan.spans = SpansFor(next, plan.fetched, &plan.fetchBytes);
  // A 66 MB package goes full once its spans add up to more than 33 MB.
  plan.full = plan.fetchBytes > next.package_size / 2;
  return plan;
}
