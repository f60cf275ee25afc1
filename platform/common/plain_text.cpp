/*
 * Checks that a text is well-formed UTF-8 free of control characters, and when it is not, writes
 * the first bad byte and its offset into why if why is not null. Utf8CharacterLength decodes one
 * character and answers its length, or 0 when it is invalid. IsPlainText walks the text with it
 * one character at a time.
 */
#include "platform/plain_text.h"

#include <cstdint>
#include <cstdio>

namespace platform {

namespace {

std::string At(const char* what, uint32_t code, size_t byte) {
  char text[96];
  std::snprintf(text, sizeof(text), what, static_cast<unsigned>(code), byte);
  return text;
}

}  // namespace

// i must be below text.size(). Refuses overlong forms (leads C0 and C1, and 3- and 4-byte values
// below their ranges), surrogates and values past U+10FFFF. The lead keeps its low 0x7F >> length
// bits, 0x1F for two bytes.
size_t Utf8CharacterLength(const std::string& text, size_t i, uint32_t* code) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  if (lead < 0xC2 || lead > 0xF4)
    return 0;
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (i + length > text.size())
    return 0;
  uint32_t value = lead & (0x7Fu >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80)
      return 0;
    value = value << 6 | (next & 0x3Fu);
  }
  if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) ||
      value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  *code = value;
  return length;
}

bool IsPlainText(const std::string& text, std::string* why) {
  for (size_t i = 0; i < text.size();) {
    uint32_t code = 0;
    const size_t length = Utf8CharacterLength(text, i, &code);
    if (length == 0) {
      if (why != nullptr)
        *why = At("invalid UTF-8 (byte 0x%02X) at byte %zu",
                  static_cast<unsigned char>(text[i]), i);
      return false;
    }
    // C0 controls (tab and newline included), DEL and the C1 range are refused.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
      if (why != nullptr)
        *why = At("control character U+%04X at byte %zu", code, i);
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace platform
