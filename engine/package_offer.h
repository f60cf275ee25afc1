// What the web service's version reply offers, read into checked values.
// The reply comes over plain HTTP by default, so anyone on the path may have
// written it: nothing of it is used before it passed these checks.
//
//   package_filename  one plain file name, joined to the Temp folder: not
//                     empty, at most kMaxOfferFileName bytes, no '/', '\\',
//                     NUL or other control character, not "." or "..".
//                     Required.
//   package_version   the decimal digits of a number from 0 to INT32_MAX,
//                     nothing else: no sign, space or leading zero (one
//                     number has one spelling, so the version file records
//                     exactly what was offered). Absent means 0.
//   package_url       "http://..." or "https://..." used as it is, or a path
//                     on the web service's host ("/packages/..." or
//                     "packages/..."); any other scheme ("file:", "ftp:",
//                     "HTTP:") and control characters are refused. Absent
//                     leaves it empty (the caller decides).
//
// A refusal names the value and quotes what was sent, cut to
// kMaxQuotedValue bytes with control bytes escaped, so the log stays
// readable whatever the reply held. Pure functions; any thread.
#ifndef ENGINE_PACKAGE_OFFER_H_
#define ENGINE_PACKAGE_OFFER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

inline constexpr size_t kMaxOfferFileName = 255;
inline constexpr size_t kMaxQuotedValue = 200;

struct PackageOffer {
  int32_t version = 0;
  std::string url;
  std::string fileName;
};

// Reads the three values of a reply's [VALUES] section. True with `offer`
// filled; false with `refusal` saying which value was refused and why
// (`offer` is then left unspecified).
bool ReadPackageOffer(const std::map<std::string, std::string>& values,
                      PackageOffer* offer,
                      std::string* refusal);

// The single checks, for callers that hold one value.
bool IsPlainFileName(const std::string& name);
bool ParseOfferVersion(const std::string& text, int32_t* version);
bool IsAcceptedPackageUrl(const std::string& url);
// "http://" or "https://" at the start: used as it is. Anything else that
// was accepted is a path on the web service's host.
bool IsAbsolutePackageUrl(const std::string& url);

// The address a package is fetched from: an absolute URL as it is, a path
// on the web service's `host` over http (a path that starts at the root
// gets no second slash: some servers answer "//path" with a 404).
std::string PackageDownloadUrl(const std::string& host, const std::string& url);

// `value` in double quotes for a log entry: at most `limit` bytes of it,
// bytes below 0x20, 0x7f, '"' and '\\' escaped, and a note of how many
// bytes were left out.
std::string QuoteForLog(const std::string& value,
                        size_t limit = kMaxQuotedValue);

#endif  // ENGINE_PACKAGE_OFFER_H_
