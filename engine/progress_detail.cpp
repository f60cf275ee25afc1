#include "engine/progress_detail.h"

#include <algorithm>
#include <cmath>

#include "support/text_utils.h"

namespace {

// The rate follows the network over about this long.
constexpr double kSmoothingMs = 4000;
// Samples closer together than this are folded into the next one: a
// handful of bytes over a few milliseconds says nothing about a rate.
constexpr int64_t kMinSampleMs = 200;
// A new estimate replaces the shown one only when it is this far off:
// a fifth of the time left, and never less than a few seconds.
constexpr double kMoveFraction = 0.2;
constexpr int64_t kMoveAtLeastMs = 3000;
constexpr char kDot[] = " \u00B7 ";

}  // namespace

void TimeLeftEstimate::Add(double done, int64_t now_ms) {
  if (grewMs_ < 0 || done > doneNow_)
    grewMs_ = now_ms;
  doneNow_ = done;
  if (firstMs_ < 0) {
    firstMs_ = lastMs_ = now_ms;
    lastDone_ = done;
    return;
  }
  const int64_t elapsed = now_ms - lastMs_;
  if (elapsed < kMinSampleMs)
    return;
  const double rate = (done - lastDone_) / static_cast<double>(elapsed);
  const double weight =
      1.0 - std::exp(-static_cast<double>(elapsed) / kSmoothingMs);
  rate_ = rate_ < 0 ? rate : rate_ + weight * (rate - rate_);
  lastMs_ = now_ms;
  lastDone_ = done;
}

int64_t TimeLeftEstimate::SecondsLeft(double total, int64_t now_ms) {
  if (firstMs_ < 0 || now_ms - firstMs_ < kSteadyAfterMs || !(rate_ > 0))
    return -1;
  if (now_ms - grewMs_ > kStalledAfterMs) {
    endMs_ = -1;  // a fresh estimate once bytes come again
    return -1;
  }
  const double left_ms = std::max(0.0, total - doneNow_) / rate_;
  const int64_t estimate_end = now_ms + static_cast<int64_t>(left_ms);
  if (endMs_ < 0) {
    endMs_ = estimate_end;
  } else {
    const double shown_left = static_cast<double>(std::max<int64_t>(
        endMs_ - now_ms, 0));
    const double off = std::fabs(static_cast<double>(estimate_end - endMs_));
    if (off > std::max(shown_left * kMoveFraction,
                       static_cast<double>(kMoveAtLeastMs)))
      endMs_ = estimate_end;
  }
  return std::max<int64_t>(0, (endMs_ - now_ms + 999) / 1000);
}

std::string TimeLeftText(int64_t seconds) {
  if (seconds < 0)
    return std::string();
  if (seconds < 60) {
    // Counted down in steps of five, never reaching "0 s" before the end.
    const int64_t shown = std::max<int64_t>(5, (seconds + 4) / 5 * 5);
    return FormatText("about %lld s left", static_cast<long long>(shown));
  }
  const int64_t minutes = (seconds + 30) / 60;
  if (minutes < 60)
    return FormatText("about %lld min left", static_cast<long long>(minutes));
  const int64_t hours = minutes / 60;
  const int64_t rest = minutes % 60 / 5 * 5;
  if (rest == 0)
    return FormatText("about %lld h left", static_cast<long long>(hours));
  return FormatText("about %lld h %lld min left",
                    static_cast<long long>(hours),
                    static_cast<long long>(rest));
}

std::string TransferDetail(double done,
                           double total,
                           const std::string& time_left) {
  std::string text;
  if (total > 0) {
    const double fraction = std::clamp(done / total, 0.0, 1.0);
    // 99.7% is not done yet: the share shown rounds down.
    text = FormatText("%d%%", static_cast<int>(fraction * 100 + 1e-9));
    text += kDot + SizeText(std::min(done, total)) + " of " + SizeText(total);
  } else {
    text = SizeText(done);
  }
  if (!time_left.empty())
    text += kDot + time_left;
  return text;
}

std::string UnpackDetail(int64_t done, int64_t total) {
  return GroupedNumber(static_cast<uint64_t>(std::max<int64_t>(done, 0))) +
         " of " +
         GroupedNumber(static_cast<uint64_t>(std::max<int64_t>(total, 0))) +
         " items";
}

std::string ContactingDetail(const std::string& host) {
  return "Contacting " + host + "...";
}

std::string UrlHost(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos)
    return url;
  const size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos)
    end = url.size();
  std::string host = url.substr(start, end - start);
  // Credentials in a URL are nobody's business on the screen.
  const size_t at = host.rfind('@');
  if (at != std::string::npos)
    host.erase(0, at + 1);
  return host.empty() ? url : host;
}
