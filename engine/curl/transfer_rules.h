// The rules that every transfer of the engine holds to, whatever it
// fetches (the package, its signature, the item index, a span): http and
// https only, also after redirects (at most 15), no signals, the
// configured user agent, a connection within the connect time-out, and a
// failure when nothing arrives for the stall time. What each transfer adds
// (its headers, its callbacks, the CA bundle's handling) stays its own.
//
// Stateless; any thread, one handle at a time. Nothing throws.
#ifndef ENGINE_CURL_TRANSFER_RULES_H_
#define ENGINE_CURL_TRANSFER_RULES_H_

#include <string>

typedef void CURL;

struct TransferRules {
  std::string user_agent;
  long connect_timeout_seconds = 30;
  long stall_seconds = 30;
};

// False when libcurl cannot be held to http and https.
bool ApplyTransferRules(CURL* handle, const TransferRules& rules);

// The last response's HTTP status; 0 before any.
long ResponseStatus(CURL* handle);
bool IsSuccessStatus(long status);

#endif  // ENGINE_CURL_TRANSFER_RULES_H_
