// Texts that travel in the request string. Pure functions; any thread.
#ifndef QUERY_QUERY_ENCODING_H_
#define QUERY_QUERY_ENCODING_H_

#include <string>

// Byte by byte: ASCII letters, digits, '-', '.' and '_' stay; every other
// byte becomes '%' and two lowercase hex digits ("%20" for a space, "%7e"
// for '~'). The service decodes exactly this form.
std::string UrlEncode(const std::string& text);

// SHA-1 over a fixed salt followed by the text, as 40 lowercase hex digits.
// The service recognises the product by it.
std::string SaltedDigest(const std::string& text);

#endif  // QUERY_QUERY_ENCODING_H_
