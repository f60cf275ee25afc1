/*
 * Splits an urlencoded upload body at '&' and '=', decodes each name and keeps dest_pathname and
 * data, refusing duplicates, missing fields and a long destination. The data value is only located
 * while scanning and decoded in place over the body after every check passes, so a failure leaves
 * the body as it was.
 */
#include "service/upload_form.h"

#include "support/text_utils.h"

namespace {

// Decodes body[start, end) (see DecodeFormText) without copying it first:
// a 16 MiB log must not sit in memory three times over.
std::string DecodeRange(const std::string& text, size_t start, size_t end) {
  std::string out;
  out.reserve(end - start);
  for (size_t at = start; at < end; ++at) {
    const char c = text[at];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && at + 2 < end && HexDigitValue(text[at + 1]) >= 0 &&
               HexDigitValue(text[at + 2]) >= 0) {
      // Both digits must lie inside the range, so a '%' among the last two characters stays
      // literal; "%41" gives 4*16+1 = 65, 'A'.
      out += static_cast<char>(HexDigitValue(text[at + 1]) * 16 +
                               HexDigitValue(text[at + 2]));
      at += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string DecodeFormText(const std::string& text) {
  return DecodeRange(text, 0, text.size());
}

bool ParseUploadForm(const std::string& body,
                     UploadForm* form,
                     std::string* error) {
  std::string copy = body;
  return TakeUploadForm(&copy, form, error);
}

bool TakeUploadForm(std::string* body, UploadForm* form, std::string* error) {
  bool has_destination = false;
  bool has_data = false;
  size_t data_start = 0;
  size_t data_end = 0;
  size_t start = 0;
  // `<=` visits the empty field after a trailing '&', or an empty body, once; its empty name is
  // skipped.
  while (start <= body->size()) {
    size_t end = body->find('&', start);
    if (end == std::string::npos)
      end = body->size();
    size_t equals = body->find('=', start);
    // An '=' past this field's '&' belongs to a later field, so this one has an empty value.
    if (equals == std::string::npos || equals > end)
      equals = end;
    // Names are decoded before they are compared, so an encoded spelling of a field name matches
    // too.
    const std::string name = DecodeRange(*body, start, equals);
    const size_t value_start = equals < end ? equals + 1 : end;
    const size_t value_end = end;
    start = end + 1;
    bool* seen = name == "dest_pathname" ? &has_destination
                 : name == "data"        ? &has_data
                                         : nullptr;
    if (seen == nullptr)
      continue;
    if (*seen) {
      *error = "the field " + name + " is given twice";
      return false;
    }
    *seen = true;
    if (name == "data") {
      data_start = value_start;
      data_end = value_end;
    } else {
      // The destination is set before the checks below, so `form` may hold it even when the call
      // fails.
      form->destination = DecodeRange(*body, value_start, value_end);
    }
  }
  if (!has_destination || !has_data) {
    *error = "an upload needs the fields dest_pathname and data";
    return false;
  }
  if (form->destination.size() > kMaxUploadDestination) {
    *error = "dest_pathname is longer than " +
             std::to_string(kMaxUploadDestination) + " bytes";
    return false;
  }
  // Decoding only shortens the text, so it is written over itself from the
  // front, then the rest of the form is cut away.
  std::string& text = *body;
  size_t out = 0;
  // Each step reads at least one byte and writes one, and `out` starts at 0, at or before
  // data_start, so writing never overtakes reading.
  for (size_t at = data_start; at < data_end; ++at) {
    const char c = text[at];
    if (c == '+') {
      text[out++] = ' ';
    } else if (c == '%' && at + 2 < data_end &&
               HexDigitValue(text[at + 1]) >= 0 &&
               HexDigitValue(text[at + 2]) >= 0) {
      text[out++] = static_cast<char>(HexDigitValue(text[at + 1]) * 16 +
                                      HexDigitValue(text[at + 2]));
      at += 2;
    } else {
      text[out++] = c;
    }
  }
  text.resize(out);
  form->data = std::move(text);
  return true;
}
