#include "query/curl/proxy_setting.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "platform/process.h"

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

bool ParsePort(const std::string& text, int* port) {
  if (text.empty() || text.size() > 5)
    return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  *port = value;
  return value <= 65535;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address
// (several colons) has no port. Leaves `port` alone when none is given.
void SplitHostPort(const std::string& text, std::string* host, int* port) {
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

UrlParts ParseUrl(const std::string& url) {
  UrlParts parts;
  size_t at = url.find("://");
  parts.scheme = at == std::string::npos ? "http" : Lower(url.substr(0, at));
  at = at == std::string::npos ? 0 : at + 3;
  std::string authority = url.substr(at, url.find_first_of("/?#", at) - at);
  const size_t user = authority.rfind('@');
  if (user != std::string::npos)
    authority.erase(0, user + 1);
  parts.port = parts.scheme == "https" ? 443 : 80;
  SplitHostPort(authority, &parts.host, &parts.port);
  parts.host = WithoutTrailingDot(Lower(parts.host));
  return parts;
}

// An IPv4 address as the last 4 of 16 bytes, or an IPv6 address.
struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
};

bool ParseIpv4(const std::string& text, uint8_t* out) {
  int part = 0;
  size_t at = 0;
  for (; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.')
        return false;
      ++at;
    }
    const size_t start = at;
    int value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' &&
           at - start < 3) {
      value = value * 10 + (text[at] - '0');
      ++at;
    }
    if (at == start || value > 255)
      return false;
    out[part] = static_cast<uint8_t>(value);
  }
  return at == text.size();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The 16-bit groups of one side of "::", an IPv4 tail allowed at the end
// when `tail_allowed`.
bool ParseGroups(const std::string& text,
                 bool tail_allowed,
                 std::array<uint8_t, 16>* bytes,
                 int* count) {
  *count = 0;
  if (text.empty())
    return true;
  size_t at = 0;
  while (true) {
    const size_t end = std::min(text.find(':', at), text.size());
    const std::string group = text.substr(at, end - at);
    if (end == text.size() && tail_allowed &&
        group.find('.') != std::string::npos) {
      if (*count > 6 || !ParseIpv4(group, bytes->data() + *count * 2))
        return false;
      *count += 2;
      return true;
    }
    if (group.empty() || group.size() > 4 || *count >= 8)
      return false;
    int value = 0;
    for (char c : group) {
      if (HexValue(c) < 0)
        return false;
      value = value * 16 + HexValue(c);
    }
    (*bytes)[*count * 2] = static_cast<uint8_t>(value >> 8);
    (*bytes)[*count * 2 + 1] = static_cast<uint8_t>(value);
    ++*count;
    if (end == text.size())
      return true;
    at = end + 1;
  }
}

std::optional<IpAddress> ParseIp(const std::string& text) {
  IpAddress address;
  if (ParseIpv4(text, address.bytes.data() + 12))
    return address;
  address.v6 = true;
  const size_t gap = text.find("::");
  std::array<uint8_t, 16> head{};
  std::array<uint8_t, 16> tail{};
  int head_count = 0;
  int tail_count = 0;
  if (gap == std::string::npos) {
    if (!ParseGroups(text, true, &head, &head_count) || head_count != 8)
      return std::nullopt;
    address.bytes = head;
    return address;
  }
  if (text.find("::", gap + 1) != std::string::npos ||
      !ParseGroups(text.substr(0, gap), false, &head, &head_count) ||
      !ParseGroups(text.substr(gap + 2), true, &tail, &tail_count) ||
      head_count + tail_count > 7) {
    return std::nullopt;
  }
  for (int i = 0; i < head_count * 2; ++i)
    address.bytes[i] = head[i];
  for (int i = 0; i < tail_count * 2; ++i)
    address.bytes[16 - tail_count * 2 + i] = tail[i];
  return address;
}

// Whether the first `bits` bits agree; an IPv4 block counts from byte 12.
bool SamePrefix(const IpAddress& a, const IpAddress& b, int bits) {
  const int skip = a.v6 ? 0 : 96;
  bits += skip;
  for (int bit = skip; bit < bits; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((a.bytes[bit / 8] & mask) != (b.bytes[bit / 8] & mask))
      return false;
  }
  return true;
}

bool MatchesAddress(const std::string& entry, const IpAddress& host) {
  const size_t slash = entry.find('/');
  const std::optional<IpAddress> block = ParseIp(entry.substr(0, slash));
  if (!block || block->v6 != host.v6)
    return false;
  const int width = host.v6 ? 128 : 32;
  int bits = width;
  if (slash != std::string::npos &&
      (!ParsePort(entry.substr(slash + 1), &bits) || bits > width)) {
    return false;
  }
  return SamePrefix(*block, host, bits);
}

bool MatchesName(std::string entry, const std::string& host) {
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
  if (port != 0 && port != url.port)
    return false;
  const std::optional<IpAddress> host = ParseIp(url.host);
  if (host)
    return MatchesAddress(name, *host);
  return MatchesName(name, url.host);
}

bool Excluded(const std::string& no_proxy, const UrlParts& url) {
  std::string entry;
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

// "user:password@" never reaches the log.
std::string WithoutCredentials(const std::string& proxy) {
  const size_t start = proxy.find("://");
  const size_t from = start == std::string::npos ? 0 : start + 3;
  const size_t at = proxy.find('@', from);
  const size_t path = proxy.find('/', from);
  if (at == std::string::npos || (path != std::string::npos && path < at))
    return proxy;
  return proxy.substr(0, from) + "***@" + proxy.substr(at + 1);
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
  if (!proxy.empty())
    return "Using proxy " + WithoutCredentials(proxy) + " for " + host;
  if (excluded)
    return "Using no proxy for " + host;
  return std::string();
}

ProxyChoice ChooseProxy(const std::string& url, const ProxyEnvironment& env) {
  const UrlParts parts = ParseUrl(url);
  ProxyChoice choice;
  choice.host = parts.host;
  std::string proxy;
  if (parts.scheme == "http" || parts.scheme == "https")
    proxy = Lookup(env, parts.scheme + "_proxy");
  if (proxy.empty())
    proxy = Lookup(env, "all_proxy");
  if (proxy.empty())
    return choice;
  if (Excluded(Lookup(env, "no_proxy"), parts)) {
    choice.excluded = true;
    return choice;
  }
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
