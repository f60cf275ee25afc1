#include "engine/delta_plan.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

bool SameItem(const PackageIndexItem& a, const PackageIndexItem& b) {
  return a.type == b.type && a.mode == b.mode && a.hash == b.hash;
}

uint64_t SpanEnd(const PackageIndexItem& item) {
  // A link or an empty file still has its local header to fetch.
  const uint64_t end = item.data_offset + item.compressed_size;
  return end == 0 ? 0 : end - 1;
}

void MergeSpans(const PackageIndex& next, DeltaPlan* plan) {
  std::vector<size_t> order = plan->fetched;
  std::sort(order.begin(), order.end(), [&next](size_t a, size_t b) {
    return next.items[a].local_header_offset <
           next.items[b].local_header_offset;
  });
  for (size_t index : order) {
    const PackageIndexItem& item = next.items[index];
    const uint64_t first = item.local_header_offset;
    const uint64_t last = SpanEnd(item);
    if (!plan->spans.empty() &&
        first <= plan->spans.back().last + DeltaPlan::kMergeGap) {
      DeltaSpan& span = plan->spans.back();
      span.last = std::max(span.last, last);
      span.items.push_back(index);
      continue;
    }
    DeltaSpan span;
    span.first = first;
    span.last = last;
    span.items.push_back(index);
    plan->spans.push_back(std::move(span));
  }
  for (const DeltaSpan& span : plan->spans)
    plan->fetchBytes += span.length();
}

}  // namespace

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
  MergeSpans(next, &plan);
  plan.full = plan.fetchBytes > next.package_size / 2;
  return plan;
}
