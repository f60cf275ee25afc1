/*
 * Checks the package_filename, package_version and package_url values of a reply map and fills a
 * PackageOffer with them, stopping at the first value refused. Each refusal message quotes the
 * sent value through QuoteForLog. The single checks are exported on their own, and
 * PackageDownloadUrl turns an accepted URL into the address to fetch.
 */
#include "engine/package_offer.h"

#include <climits>

#include "support/text_utils.h"

namespace {

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

bool HasControl(const std::string& text) {
  for (char c : text) {
    if (IsControl(static_cast<unsigned char>(c)))
      return true;
  }
  return false;
}

bool IsSchemeCharacter(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first)
    return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A URL scheme ends at the first ':' that comes before any '/', '?' or '#'
// and follows nothing but scheme characters.
bool HasScheme(const std::string& url) {
  // Walks from the start of the URL. "ftp:x" reaches ':' at index 3 and returns true. "/a:b" and
  // "packages/x" meet a '/' first, which is no scheme character, so they return false. A leading
  // ':' gives at == 0, also false.
  for (size_t at = 0; at < url.size(); ++at) {
    const char c = url[at];
    if (c == ':')
      return at > 0;
    if (!IsSchemeCharacter(c, at == 0))
      return false;
  }
  return false;
}

const std::string* Find(const std::map<std::string, std::string>& values,
                        const char* name) {
  auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

}  // namespace

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name.size() > kMaxOfferFileName || name == "." ||
      name == "..")
    return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || IsControl(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

bool ParseOfferVersion(const std::string& text, int32_t* version) {
  // Refuses "" and any leading zero except "0" itself, so "007" fails while "0" gives 0.
  if (text.empty() || (text.size() > 1 && text[0] == '0'))
    return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
    // The value is checked after each digit and held in int64_t, so "2147483648" fails at its last
    // digit before anything can overflow.
    if (value > INT32_MAX)
      return false;
  }
  *version = static_cast<int32_t>(value);
  return true;
}

std::string PackageDownloadUrl(const std::string& host,
                               const std::string& url) {
  if (IsAbsolutePackageUrl(url))
    return url;
  return "http://" + host + (url.compare(0, 1, "/") == 0 ? "" : "/") + url;
}

bool IsAbsolutePackageUrl(const std::string& url) {
  return StartsWith(url, "http://") || StartsWith(url, "https://");
}

bool IsAcceptedPackageUrl(const std::string& url) {
  if (HasControl(url))
    return false;
  // A URL that is not http or https passes only when no scheme stands before its first '/', so
  // "file:x" is refused while "packages/a.zip" passes.
  return IsAbsolutePackageUrl(url) || !HasScheme(url);
}

std::string QuoteForLog(const std::string& value, size_t limit) {
  static const char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  // With the default limit of 200, a 250-byte value shows 200 bytes followed by " (50 more
  // bytes)".
  const size_t shown = value.size() < limit ? value.size() : limit;
  for (size_t at = 0; at < shown; ++at) {
    const unsigned char c = static_cast<unsigned char>(value[at]);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (IsControl(c)) {
      quoted += "\\x";
      // High nibble first, then low: byte 0x1b becomes \x1b.
      quoted += kHex[c >> 4];
      quoted += kHex[c & 0xf];
    } else {
      quoted += static_cast<char>(c);
    }
  }
  quoted += '"';
  if (shown < value.size())
    quoted += " (" + std::to_string(value.size() - shown) + " more bytes)";
  return quoted;
}

bool ReadPackageOffer(const std::map<std::string, std::string>& values,
                      PackageOffer* offer,
                      std::string* refusal) {
  const std::string* name = Find(values, "package_filename");
  if (name == nullptr) {
    *refusal = "package_filename is missing";
    return false;
  }
  if (!IsPlainFileName(*name)) {
    *refusal = "package_filename " + QuoteForLog(*name) +
               " is not one plain file name";
    return false;
  }
  offer->fileName = *name;
  // Reset before the optional lookup, so an absent package_version yields 0 rather than what the
  // offer held before.
  offer->version = 0;
  if (const std::string* version = Find(values, "package_version")) {
    if (!ParseOfferVersion(*version, &offer->version)) {
      *refusal = "package_version " + QuoteForLog(*version) +
                 " is not a number from 0 to 2147483647";
      return false;
    }
  }
  // Cleared for the same reason: an absent package_url leaves the URL empty.
  offer->url.clear();
  if (const std::string* url = Find(values, "package_url")) {
    if (!IsAcceptedPackageUrl(*url)) {
      *refusal = "package_url " + QuoteForLog(*url) +
                 " is neither http, https nor a path on the web service";
      return false;
    }
    offer->url = *url;
  }
  return true;
}
