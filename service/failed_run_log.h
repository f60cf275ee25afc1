// A log the installer uploaded after a failed run, read for the dashboard.
// The text is attacker-controlled: anyone can post one. So it is only ever
// stored and shown as text, and reading it never fails:
//
//   text       the log as valid UTF-8 without NUL bytes (each NUL byte and
//              each byte of an invalid sequence becomes U+FFFD), so both
//              databases store it and every page can show it; at most
//              `max_text_bytes` of it (cut between characters), since the
//              repair may make a text three times longer;
//   signature  the first "ERROR: " entry with what changes from run to run
//              replaced: quoted values by "\"*\"", paths and URLs (words
//              with '/' or '\\') by "<path>", digit runs by "N"; cut to
//              kMaxSignatureBytes; "(no error entry)" when there is none;
//   product    the topic the run asked for: the folder before the version
//              in the "Start Download: " URL, else the topic named in the
//              destination's file name ("... - TOPIC - CORE.txt");
//   version    the version folder of that URL (digits only; a replaced
//              release's files lie one folder deeper), else empty.
//
// Pure functions; any thread.
#ifndef SERVICE_FAILED_RUN_LOG_H_
#define SERVICE_FAILED_RUN_LOG_H_

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t kMaxSignatureBytes = 240;

struct FailedRunLog {
  std::string text;
  std::string signature;
  std::string product;
  std::string version;
};

// `raw_text` is taken over: a text that is valid already becomes `text`
// without a copy.
FailedRunLog ReadFailedRunLog(const std::string& destination,
                              std::string raw_text,
                              size_t max_text_bytes = SIZE_MAX);

// Valid UTF-8 without NUL bytes, as described for `text` above, of at most
// `max_bytes` bytes.
std::string ToValidUtf8(const std::string& bytes, size_t max_bytes = SIZE_MAX);
// The size ToValidUtf8 gives `bytes` without a cap.
size_t ValidUtf8Size(const std::string& bytes);

// The signature of one error entry's text (after "ERROR: ").
std::string NormaliseError(const std::string& entry);

#endif  // SERVICE_FAILED_RUN_LOG_H_
