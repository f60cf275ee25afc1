#include "query/curl/proxy_credentials.h"

namespace {

constexpr char kMask[] = "***";
constexpr char kSchemeEnd[] = "://";

bool EndsUrl(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\'' ||
         c == '"' || c == '`' || c == '<' || c == '>';
}

// The user part of a proxy variable's value ("alice:pw" of
// "http://alice:pw@host:3128") when it holds a password; empty otherwise.
// A bare user name is no secret, and one as short as "a" would take every
// "a" of the text with it.
std::string SecretUserPart(const std::string& value) {
  const size_t scheme = value.find(kSchemeEnd);
  const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t at = value.rfind('@');
  if (at == std::string::npos || at < from)
    return std::string();
  const std::string user = value.substr(from, at - from);
  return user.find(':') == std::string::npos ? std::string() : user;
}

void ReplaceAll(std::string* text, const std::string& secret) {
  if (secret.empty())
    return;
  for (size_t at = text->find(secret); at != std::string::npos;
       at = text->find(secret, at + sizeof(kMask) - 1))
    text->replace(at, secret.size(), kMask);
}

void MaskUrls(std::string* text) {
  for (size_t scheme = text->find(kSchemeEnd); scheme != std::string::npos;
       scheme = text->find(kSchemeEnd, scheme + 3)) {
    const size_t from = scheme + 3;
    size_t end = from;
    while (end < text->size() && !EndsUrl((*text)[end]))
      ++end;
    const size_t at = text->rfind('@', end == from ? from : end - 1);
    if (at == std::string::npos || at < from)
      continue;
    text->replace(from, at - from, kMask);
  }
}

}  // namespace

std::string WithoutProxyCredentials(const std::string& text,
                                    const ProxyEnvironment& env) {
  std::string masked = text;
  for (const auto& [name, value] : env) {
    if (name.compare(0, 3, "no_") != 0 && name.compare(0, 3, "NO_") != 0)
      ReplaceAll(&masked, SecretUserPart(value));
  }
  MaskUrls(&masked);
  return masked;
}

std::string WithoutProxyCredentials(const std::string& text) {
  return WithoutProxyCredentials(text, ReadProxyEnvironment());
}
