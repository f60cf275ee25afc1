// The replies to the installer's "query.php?" requests, byte for byte in
// the form its reply parser reads (query/reply_protocol.h): the marker
// line, then a comment, a [VALUES] section or an [ERROR ...] line.
//
// The version reply offers a release only when the installer would accept
// every value of it (engine/package_offer.h): a release it would refuse is
// answered with an [ERROR ...] line instead, so no installer in the field
// meets it. Pure functions; any thread.
#ifndef SERVICE_VERSION_REPLY_H_
#define SERVICE_VERSION_REPLY_H_

#include <string>

#include "service/storage.h"

// "#56A7DFD7\n[ERROR: <text>]\n"; line feeds and ']' in `text` are
// replaced, so a reply always holds exactly one error line.
std::string ErrorReply(const std::string& text);

// The package's URL: below "/packages/" on this service, or below
// `package_base_url` (no trailing '/' needed), then TOPIC/VERSION/, the
// release's folder when it has one, and the file name; names are
// percent-encoded.
std::string PackageUrl(const Release& release,
                       const std::string& package_base_url);

// The reply offering `release`; false with `refusal` saying why when the
// installer would refuse it.
bool VersionReply(const Release& release,
                  const std::string& package_base_url,
                  std::string* reply,
                  std::string* refusal);

#endif  // SERVICE_VERSION_REPLY_H_
