// Extracts an archive with Unzip and shows every report on standard error.
// Exit status 0 exactly when Unzip succeeded, 1 when it did not, 2 on wrong
// usage.
#include <cstdio>
#include <string>

#include "support/report.h"
#include "support/unzip.h"

namespace {

void ToStandardError(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  if (text.empty() || text.back() != '\n')
    std::fputc('\n', stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE TARGET_FOLDER\n", argv[0]);
    return 2;
  }
  PrintHook = ToStandardError;
  ErrorHook = ToStandardError;
  WarningHook = ToStandardError;
  UnzipProgress quiet = [](int32_t, int32_t, int32_t, int32_t) {};
  return Unzip(argv[1], argv[2], false, quiet) ? 0 : 1;
}
