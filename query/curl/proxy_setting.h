// The proxy for one URL, chosen from the environment as other Linux programs
// choose it, and applied to a libcurl handle explicitly so that libcurl's own
// reading of the environment (which skips upper-case HTTP_PROXY) never
// decides instead.
//
// The variables, each in lower and upper case; a lower-case one that is set
// and not empty wins over its upper-case twin, an empty one counts as unset:
//   - http_proxy for http URLs, https_proxy for https URLs, all_proxy for
//     both when the scheme's own variable is unset; a proxy without a scheme
//     ("127.0.0.1:3128") is an http proxy;
//   - no_proxy: names separated by commas or spaces that are reached
//     directly. "*" alone: every host. "example.com", ".example.com" and
//     "*.example.com": that host and every host below it. An IPv4 or IPv6
//     address: that address; "10.0.0.0/8", "fd00::/8": every address in the
//     block. "host:port": that host on that port only. Names compare without
//     case and without a trailing dot.
// The URL's host and port are the ones libcurl will connect to, as its own
// URL parser reads them (percent-escapes decoded, "0x7f.1" being
// 127.0.0.1, "h:008080" port 8080), and addresses compare as numbers
// (query/curl/ip_address.h), so no_proxy never judges another host than
// the one the request goes to. A URL libcurl cannot read reaches no host;
// the proxy stays chosen for it.
//
//   const ProxyChoice choice = ChooseProxy(url, ReadProxyEnvironment());
//   UseProxy(handle, choice);
//   if (!choice.Describe().empty()) PrintReport("%s", ...);
#ifndef QUERY_CURL_PROXY_SETTING_H_
#define QUERY_CURL_PROXY_SETTING_H_

#include <curl/curl.h>

#include <map>
#include <string>

// Variable name (as written, "http_proxy" or "HTTP_PROXY") → value.
using ProxyEnvironment = std::map<std::string, std::string>;

// The eight proxy variables of this process that are set.
ProxyEnvironment ReadProxyEnvironment();

struct ProxyChoice {
  // The URL's host, without brackets for IPv6.
  std::string host;
  // "http://127.0.0.1:3128"; empty: the host is reached directly.
  std::string proxy;
  // A proxy was configured for the URL, but no_proxy names its host.
  bool excluded = false;

  // The proxy's "host:port" without its scheme and user part, for the
  // failure box; empty when the host is reached directly.
  std::string Address() const;

  // "Using proxy <proxy> for <host>" (the proxy without its user part),
  // "Using no proxy for <host>" when no_proxy excluded it; empty when no
  // proxy is configured at all.
  std::string Describe() const;
};

ProxyChoice ChooseProxy(const std::string& url, const ProxyEnvironment& env);

// Sets CURLOPT_PROXY and CURLOPT_NOPROXY so that exactly `choice` holds.
// The handle keeps no pointer into `choice`.
void UseProxy(CURL* handle, const ProxyChoice& choice);

#endif  // QUERY_CURL_PROXY_SETTING_H_
