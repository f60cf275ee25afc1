// Feeds arbitrary bytes as a version reply through the reply parser and
// then through the installer's reading of the package values, and checks
// what the reading promises: an accepted file name stays one name inside
// the Temp folder, an accepted version is exactly the digits sent, an
// accepted URL is http, https or a path, and a log quote is one bounded
// line. The download address is built as the run builds it
// (PackageDownloadUrl) and parsed with libcurl's own URL parser, the one
// the transfer uses: a path must land on the configured host, an absolute
// URL must keep an http or https scheme.
#include <curl/curl.h>

#include <boost/filesystem/path.hpp>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/package_offer.h"
#include "fuzz/fuzz_scratch.h"
#include "query/server_query.h"

namespace {

bool HasLineBreakOrControl(const std::string& text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f)
      return true;
  }
  return false;
}

void CheckQuote(const std::string& value) {
  const std::string quoted = QuoteForLog(value);
  Check(!HasLineBreakOrControl(quoted));
  // Each shown byte takes at most four, plus the quotes and the note.
  Check(quoted.size() <= 4 * kMaxQuotedValue + 2 + 40);
}

constexpr char kHost[] = "updates.lumenfield.test";

// What libcurl makes of the address the run would fetch. An address it
// refuses is never fetched; one it takes must go where the offer says.
void CheckDownloadUrl(const std::string& url) {
  const std::string address = PackageDownloadUrl(kHost, url);
  CURLU* parsed = curl_url();
  Check(parsed != nullptr);
  if (curl_url_set(parsed, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    Check(curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK);
    const std::string scheme_text = scheme;
    Check(scheme_text == "http" || scheme_text == "https");
    if (!IsAbsolutePackageUrl(url)) {
      Check(scheme_text == "http");
      Check(curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK);
      Check(std::string(host) == kHost);
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
}

void CheckOffer(const std::map<std::string, std::string>& values,
                const PackageOffer& offer) {
  const std::string& name = offer.fileName;
  Check(IsPlainFileName(name));
  Check(!name.empty() && name.size() <= kMaxOfferFileName);
  Check(name.find('/') == std::string::npos);
  Check(name.find('\\') == std::string::npos);
  Check(name.find('\0') == std::string::npos);
  const boost::filesystem::path temp("/home/user/Temp");
  const boost::filesystem::path joined = temp / name;
  Check(joined.parent_path() == temp);
  Check(joined.lexically_normal().parent_path() == temp);

  Check(offer.version >= 0);
  auto version = values.find("package_version");
  if (version != values.end())
    Check(std::to_string(offer.version) == version->second);
  else
    Check(offer.version == 0);

  const std::string& url = offer.url;
  Check(!HasLineBreakOrControl(url));
  CheckDownloadUrl(url);
  if (IsAbsolutePackageUrl(url)) {
    Check(url.compare(0, 7, "http://") == 0 ||
          url.compare(0, 8, "https://") == 0);
    return;
  }
  // Anything that reads as "scheme:" is refused unless it is http(s).
  size_t end = 0;
  while (end < url.size() &&
         (std::isalnum(static_cast<unsigned char>(url[end])) ||
          url[end] == '+' || url[end] == '-' || url[end] == '.'))
    ++end;
  Check(!(end > 0 && end < url.size() && url[end] == ':' &&
          std::isalpha(static_cast<unsigned char>(url[0]))));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  ServerQuery query;
  query.ProcessResponse(reply, false);
  for (const auto& value : query.values)
    CheckQuote(value.second);

  PackageOffer offer;
  std::string refusal;
  if (ReadPackageOffer(query.values, &offer, &refusal)) {
    Check(refusal.empty());
    CheckOffer(query.values, offer);
  } else {
    Check(!refusal.empty());
    Check(!HasLineBreakOrControl(refusal));
  }
  return 0;
}
