/*
 * Chooses a proxy for one URL from a snapshot of the environment and sets it on a libcurl handle.
 * ReadProxyEnvironment copies the set variables into a map. ChooseProxy reads the URL with
 * libcurl's parser (ParseUrl) and looks up the scheme's variable, then all_proxy, through Lookup.
 * It then tests the no_proxy entries one by one (Excluded, MatchesEntry, then MatchesAddress or
 * MatchesName) before it normalises the proxy text. The resulting ProxyChoice feeds UseProxy, the
 * report line and the place named in failures.
 */
#include "query/curl/proxy_setting.h"

#include <algorithm>
#include <optional>

#include "platform/process.h"
#include "query/curl/curl_url.h"
#include "query/curl/ip_address.h"
#include "query/curl/proxy_credentials.h"

namespace {

constexpr const char* kProxyVariables[] = {
    "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
    "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY",
};

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSpace(text[begin]))
    ++begin;
  while (end > begin && IsSpace(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

// The lower-case variable when set and not empty, else the upper-case one.
std::string Lookup(const ProxyEnvironment& env, const std::string& lower) {
  // The lower-case name is tried first; a value of only whitespace counts as unset, and the value
  // returned is trimmed.
  for (const std::string& name : {lower, Upper(lower)}) {
    auto found = env.find(name);
    if (found != env.end() && !Trim(found->second).empty())
      return Trim(found->second);
  }
  return std::string();
}

struct UrlParts {
  std::string scheme;
  std::string host;
  int port = 0;
};

// Digits only, leading zeros allowed (libcurl reads "008080" as 8080).
bool ParsePort(const std::string& text, int* port) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  // Leading zeros are skipped but one digit is kept, so "000" reads as 0. "008080" starts at index
  // 2 and reads 8080. More than five significant digits fail before stoi, so stoi never overflows.
  const size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
  if (text.size() - first > 5)
    return false;
  const int value = std::stoi(text.substr(first));
  if (value > 65535)
    return false;
  *port = value;
  return true;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address
// (several colons) has no port. Leaves `port` alone when none is given.
void SplitHostPort(const std::string& text, std::string* host, int* port) {
  // An unclosed bracket leaves the whole text as the host. A port that ParsePort rejects leaves
  // *port unchanged, so the entry then matches on any port.
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) {
      *host = text;
      return;
    }
    *host = text.substr(1, close - 1);
    if (close + 1 < text.size() && text[close + 1] == ':')
      ParsePort(text.substr(close + 2), port);
    return;
  }
  const size_t colon = text.find(':');
  // Exactly one colon means host:port; two or more is a bare IPv6 address, kept whole as the host.
  if (colon != std::string::npos &&
      text.find(':', colon + 1) == std::string::npos) {
    *host = text.substr(0, colon);
    ParsePort(text.substr(colon + 1), port);
    return;
  }
  *host = text;
}

std::string WithoutTrailingDot(std::string name) {
  while (!name.empty() && name.back() == '.')
    name.pop_back();
  return name;
}

// The URL as the transfer will read it: libcurl's own parser, with the
// flags its easy interface uses, decides the scheme, host and port.
bool ParseUrl(const std::string& url, UrlParts* parts) {
  CurlUrl read;
  if (!ReadCurlUrl(url, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME, &read))
    return false;
  std::string host = read.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  parts->scheme = Lower(read.scheme);
  parts->host = WithoutTrailingDot(Lower(host));
  parts->port = read.port;
  // False when the host is empty or the port is unknown; ChooseProxy still uses whatever scheme
  // and host were filled in, but skips no_proxy.
  return !parts->host.empty() && read.port > 0;
}

bool MatchesAddress(const std::string& entry, const IpAddress& host) {
  const size_t slash = entry.find('/');
  const std::optional<IpAddress> block =
      ParseIpAddress(WithoutTrailingDot(entry.substr(0, slash)));
  if (!block || block->v6 != host.v6)
    return false;
  const int width = host.v6 ? 128 : 32;
  int bits = width;
  // ParsePort is reused to read the prefix length as plain digits.
  if (slash != std::string::npos &&
      (!ParsePort(entry.substr(slash + 1), &bits) || bits > width)) {
    return false;
  }
  return SamePrefix(*block, host, bits);
}

bool MatchesName(std::string entry, const std::string& host) {
  // "*.example.com" and ".example.com" both reduce to "example.com". That matches the host itself
  // and any host ending in ".example.com", but not "badexample.com", because the character before
  // the suffix must be a dot.
  if (entry.compare(0, 2, "*.") == 0)
    entry.erase(0, 2);
  else if (!entry.empty() && entry[0] == '.')
    entry.erase(0, 1);
  entry = WithoutTrailingDot(entry);
  if (entry.empty())
    return false;
  return host == entry ||
         (host.size() > entry.size() &&
          host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
          host[host.size() - entry.size() - 1] == '.');
}

bool MatchesEntry(const std::string& raw, const UrlParts& url) {
  const std::string entry = Lower(raw);
  if (entry == "*")
    return true;
  std::string name;
  int port = 0;
  // A block's "/bits" would read as a port of a bare name; keep it whole.
  if (entry.find('/') != std::string::npos)
    name = entry;
  else
    SplitHostPort(entry, &name, &port);
  // Port 0 means the entry named no port; otherwise the URL's port, including the scheme's
  // default, must equal it.
  if (port != 0 && port != url.port)
    return false;
  // An address host is compared only numerically, so a name entry never matches it (its text does
  // not parse as an address).
  const std::optional<IpAddress> host = ParseIpAddress(url.host);
  if (host)
    return MatchesAddress(name, *host);
  return MatchesName(name, url.host);
}

bool Excluded(const std::string& no_proxy, const UrlParts& url) {
  std::string entry;
  // Running to size inclusive tests the last entry at the end of the text. Repeated separators
  // make empty entries, which are skipped.
  for (size_t at = 0; at <= no_proxy.size(); ++at) {
    if (at < no_proxy.size() && no_proxy[at] != ',' && !IsSpace(no_proxy[at])) {
      entry += no_proxy[at];
      continue;
    }
    if (!entry.empty() && MatchesEntry(entry, url))
      return true;
    entry.clear();
  }
  return false;
}

}  // namespace

ProxyEnvironment ReadProxyEnvironment() {
  ProxyEnvironment env;
  for (const char* name : kProxyVariables) {
    if (std::optional<std::string> value =
            platform::GetEnvironmentVariable(name))
      env[name] = *value;
  }
  return env;
}

std::string ProxyChoice::Describe() const {
  // The report names the proxy with its user part masked, since the variable may carry a password.
  if (!proxy.empty())
    return "Using proxy " + WithoutProxyCredentials(proxy) + " for " + host;
  if (excluded)
    return "Using no proxy for " + host;
  return std::string();
}

std::string ProxyChoice::Address() const {
  const size_t scheme = proxy.find("://");
  const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t user = proxy.rfind('@');
  const size_t start = user != std::string::npos && user >= from ? user + 1 : from;
  return proxy.substr(start, proxy.find('/', start) - start);
}

ProxyChoice ChooseProxy(const std::string& url, const ProxyEnvironment& env) {
  UrlParts parts;
  const bool parsed = ParseUrl(url, &parts);
  ProxyChoice choice;
  choice.host = parts.host;
  std::string proxy;
  // Any other scheme, or a URL that did not parse, consults all_proxy alone.
  if (parts.scheme == "http" || parts.scheme == "https")
    proxy = Lookup(env, parts.scheme + "_proxy");
  if (proxy.empty())
    proxy = Lookup(env, "all_proxy");
  if (proxy.empty())
    return choice;
  // A URL libcurl could not read skips no_proxy, so the proxy stays chosen for it.
  if (parsed && Excluded(Lookup(env, "no_proxy"), parts)) {
    choice.excluded = true;
    return choice;
  }
  // A proxy without a scheme becomes http, and trailing slashes are removed so that Address and
  // Describe name it without them.
  if (proxy.find("://") == std::string::npos)
    proxy = "http://" + proxy;
  while (!proxy.empty() && proxy.back() == '/')
    proxy.pop_back();
  choice.proxy = proxy;
  return choice;
}

void UseProxy(CURL* handle, const ProxyChoice& choice) {
  // An empty CURLOPT_PROXY turns proxies off whatever the environment says;
  // an empty CURLOPT_NOPROXY keeps libcurl from applying no_proxy again.
  curl_easy_setopt(handle, CURLOPT_PROXY, choice.proxy.c_str());
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
}
