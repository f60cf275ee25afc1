#include "service/version_reply.h"

#include <cctype>
#include <map>

#include "engine/package_offer.h"
#include "query/reply_protocol.h"

namespace {

std::string EncodeSegment(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

}  // namespace

std::string ErrorReply(const std::string& text) {
  std::string line;
  for (char c : text) {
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
  return base + "/" + EncodeSegment(release.topic) + "/" +
         std::to_string(release.version) + "/" + EncodeSegment(release.file);
}

bool VersionReply(const Release& release,
                  const std::string& package_base_url,
                  std::string* reply,
                  std::string* refusal) {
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
