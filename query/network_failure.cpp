#include "query/network_failure.h"

#include <algorithm>
#include <cstdio>

#include "platform/ca_certificates.h"

namespace {

std::string Where(const NetworkFailure& failure) {
  if (failure.host.empty())
    return std::string();
  if (failure.port <= 0)
    return " at " + failure.host;
  return " at " + failure.host + ":" + std::to_string(failure.port);
}

std::string Unreachable(const NetworkFailure& failure,
                        const std::string& what,
                        const std::string& why) {
  std::string text = what + Where(failure) + " could not be reached: " + why;
  return text;
}

std::string StatusText(const NetworkFailure& failure, const std::string& what) {
  const std::string status =
      " (HTTP status " + std::to_string(failure.status) + ")";
  if (failure.status == 404)
    return "The package is not on the server" + status +
           "; the publisher may not have put it there yet.";
  // "Network Authentication Required": the network's sign-in page speaks.
  if (failure.status == 511)
    return "The network wants you to sign in before it lets the installer "
           "through" + status + ".";
  if (failure.status >= 500)
    return "The server failed" + status + ".";
  return what + " refused the request" + status + ".";
}

// Where the installer looked for the system's certificate authorities, as
// " (the installer looked in A, B)"; empty where the TLS library asks the
// system's own store and no file is looked for.
std::string CaPlaces() {
  std::string places;
  for (const std::string& path : platform::CaCertificateCandidates())
    places += (places.empty() ? "" : ", ") + path;
  return places.empty() ? places : " (the installer looked in " + places + ")";
}

// The proxy of the environment failed, not the service behind it: the
// user's own setting (or the proxy itself) is what to check.
std::string ExplainProxyFailure(const NetworkFailure& failure) {
  using Kind = NetworkFailure::Kind;
  const std::string proxy = "The proxy at " + failure.proxy;
  switch (failure.kind) {
    case Kind::kProxyAuth:
      return proxy +
             " asks for a user name and password (HTTP status 407).";
    case Kind::kRefused:
      return proxy + " could not be reached: the connection was refused.";
    case Kind::kTimedOut:
      return proxy + " did not answer in time (the connection timed out).";
    case Kind::kNameNotFound:
      return proxy + " could not be reached: the name " + failure.host +
             " was not found.";
    case Kind::kHttpStatus:
      return proxy + " refused the request (HTTP status " +
             std::to_string(failure.status) + ").";
    default:
      return proxy + " could not be reached: " +
             (failure.detail.empty() ? std::string("the connection failed")
                                     : QuoteServiceText(failure.detail)) +
             ".";
  }
}

std::string Capitalized(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

std::string QuoteServiceText(const std::string& text, size_t limit) {
  size_t end = std::min(limit, text.size());
  // A multi-byte character cut in the middle would not print: it goes whole.
  while (end > 0 && end < text.size() &&
         (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  std::string quoted;
  for (size_t at = 0; at < end; ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (c == '\\') {
      quoted += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
      quoted += escaped;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  if (end < text.size())
    quoted += "...";
  return quoted;
}

std::string ExplainNetworkFailure(const NetworkFailure& failure,
                                  const std::string& what) {
  using Kind = NetworkFailure::Kind;
  const std::string subject = Capitalized(what);
  if (failure.kind != Kind::kNone &&
      (failure.atProxy || failure.kind == Kind::kProxyAuth))
    return ExplainProxyFailure(failure);
  switch (failure.kind) {
    case Kind::kNone:
    case Kind::kProxyAuth:
      return std::string();
    case Kind::kDeadline:
      return subject + " did not answer in time: no whole reply came within " +
             std::to_string(failure.seconds) +
             " seconds.";
    case Kind::kRefused:
      return Unreachable(failure, subject, "the connection was refused.");
    case Kind::kTimedOut:
      return subject + Where(failure) +
             " did not answer in time (the connection timed out).";
    case Kind::kNameNotFound:
      return Unreachable(failure, subject,
                         "the name " + failure.host + " was not found.");
    case Kind::kCertificateRefused:
      return Unreachable(failure, subject,
                         "its TLS certificate was refused. A proxy or "
                         "firewall may be intercepting the connection.");
    case Kind::kNoCertificateAuthorities:
      return Unreachable(failure, subject,
                         "this system has no certificate authorities to check "
                         "its TLS certificate against" +
                             CaPlaces() + ".");
    case Kind::kUnreachable:
      return Unreachable(
          failure, subject,
          (failure.detail.empty() ? std::string("the connection failed")
                                  : QuoteServiceText(failure.detail)) +
              ".");
    case Kind::kErrorReply:
      return subject + " answered with an error: \"" +
             QuoteServiceText(failure.message) + "\".";
    case Kind::kOfflineReply:
      return subject + " answered that it is offline: \"" +
             QuoteServiceText(failure.message) + "\".";
    case Kind::kNotAReply:
      return subject + Where(failure) +
             " sent something that is not an answer of the service; a "
             "network sign-in page or a proxy may be in the way.";
    case Kind::kHttpStatus:
      return StatusText(failure, subject);
    case Kind::kCut:
      return "The transfer from " + what + " was cut" +
             (failure.detail.empty()
                  ? std::string()
                  : ": " + QuoteServiceText(failure.detail)) +
             ".";
  }
  return std::string();
}

std::string NetworkFailureAdvice(const NetworkFailure& failure) {
  using Kind = NetworkFailure::Kind;
  if (failure.kind == Kind::kProxyAuth)
    return "Put the user name and password into the proxy setting "
           "(http://user:password@host:port) and try again.";
  // The user's own setting, or the proxy itself, is what to check.
  if (failure.kind != Kind::kNone && failure.atProxy)
    return "Check the proxy setting (http_proxy, https_proxy, all_proxy) and "
           "that the proxy is running, then try again.";
  switch (failure.kind) {
    case Kind::kNone:
    case Kind::kProxyAuth:
      return std::string();
    case Kind::kDeadline:
      return "Check your network connection and try again later.";
    case Kind::kRefused:
      return "Check that you are online and that no firewall blocks the "
             "connection, then try again.";
    case Kind::kNameNotFound:
      return "Check your network connection and its name server, then try "
             "again.";
    case Kind::kCertificateRefused:
      return "Try again on another network.";
    case Kind::kNoCertificateAuthorities:
      return "Install the system's CA certificates package (ca-certificates "
             "on Debian and Ubuntu) and try again.";
    case Kind::kNotAReply:
      return "If this network needs you to sign in, sign in and try again.";
    case Kind::kHttpStatus:
      if (failure.status == 511)
        return "Sign in to the network and try again.";
      return "Try again later.";
    case Kind::kErrorReply:
    case Kind::kOfflineReply:
      return "Try again later.";
    case Kind::kTimedOut:
    case Kind::kUnreachable:
    case Kind::kCut:
      break;
  }
  return "Check your network connection and try again.";
}
