#include "service/upload_form.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string DecodeFormText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && at + 2 < text.size() &&
               HexValue(text[at + 1]) >= 0 && HexValue(text[at + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[at + 1]) * 16 +
                               HexValue(text[at + 2]));
      at += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool ParseUploadForm(const std::string& body,
                     UploadForm* form,
                     std::string* error) {
  bool has_destination = false;
  bool has_data = false;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos)
      end = body.size();
    const std::string pair = body.substr(start, end - start);
    start = end + 1;
    const size_t equals = pair.find('=');
    const std::string name = DecodeFormText(pair.substr(0, equals));
    const std::string value =
        equals == std::string::npos ? "" : pair.substr(equals + 1);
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
    (name == "data" ? form->data : form->destination) = DecodeFormText(value);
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
  return true;
}
