// A proxy's user name and password never reach the log, nor the log that
// a failed run uploads: every text that can hold a proxy URL (the choice
// the log names, libcurl's error texts, which quote the proxy as it was
// set) goes through WithoutProxyCredentials first.
//
// Two rules, so that no password slips through whatever it holds:
//   - in every URL of the text ("scheme://" up to a space or a quote), the
//     part before the last '@' is the user part and becomes "***", so a
//     '/', ':' or '@' in the password changes nothing;
//   - the user part of every proxy variable that is set (proxy_setting.h)
//     is replaced wherever it stands, also where a text quotes it without
//     its URL around it, or cut at a space inside it.
//
// Pure apart from reading the environment; any thread; nothing throws.
#ifndef QUERY_CURL_PROXY_CREDENTIALS_H_
#define QUERY_CURL_PROXY_CREDENTIALS_H_

#include <string>

#include "query/curl/proxy_setting.h"

std::string WithoutProxyCredentials(const std::string& text,
                                    const ProxyEnvironment& env);
// With this process's proxy variables.
std::string WithoutProxyCredentials(const std::string& text);

#endif  // QUERY_CURL_PROXY_CREDENTIALS_H_
