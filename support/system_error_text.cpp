/*
 * Code 0 falls back to the thread's last error. Every '%' is doubled so that the text can serve as
 * a printf format.
 */
#include "support/system_error_text.h"

#include "platform/system_error.h"
#include "support/text_utils.h"

std::string SystemErrorText(int code) {
  if (code == 0)
    code = platform::LastErrorCode();
  std::string text;
  if (code == 0) {
    text = platform::kNoSystemErrorText;
  } else {
    // A message of only white space trims to nothing and is left out.
    std::string message = Trim(platform::SystemMessage(code));
    text = "[" + std::string(platform::kSystemErrorLabel) +
           std::to_string(code);
    if (!message.empty())
      text += ": " + message;
    text += "]";
  }
  ReplaceAll(text, "%", "%%");
  return text;
}

std::string LastSystemErrorText() {
  return SystemErrorText(platform::LastErrorCode());
}
