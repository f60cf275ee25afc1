/*
 * Builds the texts the installer reads from this service: an error reply, a release's package URL
 * and the version reply offering it.
 */
#include "service/version_reply.h"

#include <map>

#include "engine/package_offer.h"
#include "query/query_encoding.h"
#include "query/reply_protocol.h"

std::string ErrorReply(const std::string& text) {
  std::string line;
  for (char c : text) {
    // Each of these bytes could end the error line or its bracket early, so each becomes a space.
    if (c == '\n' || c == '\r' || c == ']' || c == '\0')
      line += ' ';
    else
      line += c;
  }
  return std::string(kReplyMarker) + "\n[ERROR: " + line + "]\n";
}

std::string PackageUrl(const Release& release,
                       const std::string& package_base_url) {
  std::string base = package_base_url.empty() ? "/packages" : package_base_url;
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base + "/" + UrlEncode(release.topic) + "/" +
         std::to_string(release.version) + "/" +
         (release.folder.empty() ? "" : UrlEncode(release.folder) + "/") +
         UrlEncode(release.file);
}

bool VersionReply(const Release& release,
                  const std::string& package_base_url,
                  std::string* reply,
                  std::string* refusal) {
  // The values are built once so the reply carries exactly those ReadPackageOffer checked; the
  // offer itself is only used for that check.
  const std::map<std::string, std::string> values = {
      {"package_version", std::to_string(release.version)},
      {"package_url", PackageUrl(release, package_base_url)},
      {"package_filename", release.file},
  };
  PackageOffer offer;
  if (!ReadPackageOffer(values, &offer, refusal))
    return false;
  *reply = std::string(kReplyMarker) + "\n# latest package of topic " +
           release.topic +
           "\n[VALUES]\n"
           "get_package_version_success=1\n"
           "package_version=" +
           values.at("package_version") +
           "\npackage_url=" + values.at("package_url") +
           "\npackage_filename=" + values.at("package_filename") + "\n";
  return true;
}
