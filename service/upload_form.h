// The body of a log upload: an "application/x-www-form-urlencoded" form
// with the fields "dest_pathname" and "data" (the installer's query client
// sends exactly these). Names and values are percent-decoded ("%41" and
// "+" for a space); a '%' not followed by two hex digits stays as it is.
// Other fields are ignored. Refused, with a reason: a missing field, a
// field given twice (which value would be meant is unclear), a destination
// longer than kMaxUploadDestination bytes.
//
// Pure function; any thread. The body is bounded by the caller.
#ifndef SERVICE_UPLOAD_FORM_H_
#define SERVICE_UPLOAD_FORM_H_

#include <cstddef>
#include <string>

inline constexpr size_t kMaxUploadDestination = 1024;

struct UploadForm {
  std::string destination;
  std::string data;
};

bool ParseUploadForm(const std::string& body,
                     UploadForm* form,
                     std::string* error);
// The same, with the data decoded in place: `body` becomes `form->data`
// (no second copy of a log of megabytes); on failure `body` is unchanged.
bool TakeUploadForm(std::string* body, UploadForm* form, std::string* error);

// Percent-decodes one name or value of such a form.
std::string DecodeFormText(const std::string& text);

#endif  // SERVICE_UPLOAD_FORM_H_
