/*
 * Builds the texts that go into a request string. UrlEncode percent-escapes every byte outside a
 * small unreserved set, and SaltedDigest hashes a fixed salt followed by the text with VoSHA1 and
 * prints each digest word as hex. Neither keeps any state.
 */
#include "query/query_encoding.h"

#include <cstdint>
#include <cstdio>

#include "support/vo_sha1.h"

namespace {

constexpr char kDigestSalt[] = "far more than a side dish, young pal";

bool IsUnreserved(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
         byte == '_';
}

}  // namespace

std::string UrlEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string encoded;
  // When every byte is escaped, each input byte becomes three output bytes, so this reserve means
  // the string never has to grow.
  encoded.reserve(text.size() * 3);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsUnreserved(byte)) {
      encoded += c;
      continue;
    }
    encoded += '%';
    // The high nibble comes first: byte 0x2F becomes "%2f".
    encoded += kHex[byte >> 4];
    encoded += kHex[byte & 0x0f];
  }
  return encoded;
}

std::string SaltedDigest(const std::string& text) {
  VoSHA1 sha;
  // Subtracting one leaves out the terminating zero, so only the salt's characters are hashed.
  sha.Input(kDigestSalt, sizeof(kDigestSalt) - 1);
  sha.Input(text.data(), text.size());
  uint32_t words[VoSHA1::kDigestWords] = {};
  sha.Result(words);
  std::string digest;
  for (uint32_t word : words) {
    char hex[9];
    // Each word prints as exactly eight zero-padded hex digits, so the digest is eight times
    // kDigestWords characters long.
    std::snprintf(hex, sizeof(hex), "%08x", static_cast<unsigned>(word));
    digest += hex;
  }
  return digest;
}
