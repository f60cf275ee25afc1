#include "support/minisign_files.h"

#include <sodium.h>

#include <vector>

namespace {

constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr char kTrustedPrefix[] = "trusted comment: ";
constexpr size_t kAlgorithmSize = 2;
constexpr size_t kKeyIdSize = 8;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin]))
    ++begin;
  while (end > begin && IsBlank(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Splits at "\n", dropping the "\r"s before it; `returns`, when given,
// gets how many each line lost. With `trim`, trailing white space after
// the last line is dropped first, so "a\nb\n" is two lines.
std::vector<std::string> SplitLines(const std::string& text,
                                    bool trim,
                                    std::vector<size_t>* returns = nullptr) {
  size_t end = text.size();
  while (trim && end > 0 && IsBlank(text[end - 1]))
    --end;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= end) {
    size_t newline = text.find('\n', start);
    if (newline == std::string::npos || newline > end)
      newline = end;
    std::string line = text.substr(start, newline - start);
    size_t dropped = 0;
    for (; !line.empty() && line.back() == '\r'; ++dropped)
      line.pop_back();
    lines.push_back(std::move(line));
    if (returns != nullptr)
      returns->push_back(dropped);
    start = newline + 1;
  }
  return lines;
}

// Decodes padded standard base64, nothing around it, that must give
// exactly `size` bytes.
bool DecodeExactly(const std::string& trimmed,
                   size_t size,
                   std::vector<uint8_t>* bytes) {
  if (trimmed.empty() || sodium_init() < 0)
    return false;
  // One spare byte: a text that decodes to more than `size` fails the
  // length check instead of ending inside the buffer.
  std::vector<uint8_t> out(size + 1);
  size_t decoded = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), trimmed.data(), trimmed.size(),
                        nullptr, &decoded, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  if (end != trimmed.data() + trimmed.size() || decoded != size)
    return false;
  out.resize(size);
  *bytes = std::move(out);
  return true;
}

template <size_t N>
void CopyOut(const std::vector<uint8_t>& bytes,
             size_t offset,
             std::array<uint8_t, N>* out) {
  for (size_t i = 0; i < N; ++i)
    (*out)[i] = bytes[offset + i];
}

bool Fail(std::string* error, const char* why) {
  if (error != nullptr)
    *error = why;
  return false;
}

}  // namespace

bool ParseMinisignPublicKey(const std::string& text,
                            MinisignPublicKey* key,
                            std::string* error) {
  std::string line;
  const std::vector<std::string> lines = SplitLines(Trim(text), true);
  if (lines.size() == 1) {
    line = lines[0];
  } else if (lines.size() == 2) {
    if (!StartsWith(lines[0], kUntrustedPrefix))
      return Fail(error, "the key file does not start with its comment line");
    line = lines[1];
  } else {
    return Fail(error, "a key is one base64 line, or a comment line and it");
  }
  std::vector<uint8_t> bytes;
  if (!DecodeExactly(Trim(line), kAlgorithmSize + kKeyIdSize + 32, &bytes))
    return Fail(error, "the key is not the base64 of 42 bytes");
  if (bytes[0] != 'E' || bytes[1] != 'd')
    return Fail(error, "the key is not an Ed25519 key");
  CopyOut(bytes, kAlgorithmSize, &key->key_id);
  CopyOut(bytes, kAlgorithmSize + kKeyIdSize, &key->key);
  return true;
}

bool ParseMinisignSignature(const std::string& text,
                            MinisignSignature* signature,
                            std::string* error) {
  // minisign's C strings would end a line there: a NUL byte has no
  // agreed meaning.
  if (text.find('\0') != std::string::npos)
    return Fail(error, "the signature holds a NUL byte");
  // Read as the reference tool reads it: lines after the fourth do not
  // count, and the signature line may end in one "\r" only.
  std::vector<size_t> returns;
  std::vector<std::string> lines = SplitLines(text, false, &returns);
  // The line end of the last line starts no line of its own.
  if (!text.empty() && text.back() == '\n')
    lines.pop_back();
  if (lines.size() < 4)
    return Fail(error, "the signature has fewer than four lines");
  if (returns[1] > 1)
    return Fail(error, "the signature line ends in more than one \\r");
  if (!StartsWith(lines[0], kUntrustedPrefix))
    return Fail(error, "the first line is not the untrusted comment");
  if (!StartsWith(lines[2], kTrustedPrefix))
    return Fail(error, "the third line is not the trusted comment");
  std::vector<uint8_t> bytes;
  if (!DecodeExactly(lines[1], kAlgorithmSize + kKeyIdSize + 64, &bytes))
    return Fail(error, "the signature line is not the base64 of 74 bytes");
  std::vector<uint8_t> global;
  if (!DecodeExactly(lines[3], 64, &global))
    return Fail(error, "the global signature is not the base64 of 64 bytes");
  if (bytes[0] != 'E' || (bytes[1] != 'D' && bytes[1] != 'd'))
    return Fail(error, "the signature algorithm is neither ED nor Ed");
  signature->prehashed = bytes[1] == 'D';
  CopyOut(bytes, kAlgorithmSize, &signature->key_id);
  CopyOut(bytes, kAlgorithmSize + kKeyIdSize, &signature->signature);
  signature->trusted_comment =
      lines[2].substr(std::char_traits<char>::length(kTrustedPrefix));
  CopyOut(global, 0, &signature->global_signature);
  return true;
}
