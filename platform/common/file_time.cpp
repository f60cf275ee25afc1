// The portable file time and Unix time, the same arithmetic on every
// system.
#include "platform/file_system.h"

namespace platform {
namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

}  // namespace

FileTime FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  return static_cast<FileTime>(seconds * 10000000LL + kUnixEpochAsFileTime +
                               nanoseconds / 100);
}

void FileTimeToUnix(FileTime time, int64_t* seconds, uint32_t* nanoseconds) {
  int64_t since_unix = static_cast<int64_t>(time) - kUnixEpochAsFileTime;
  int64_t whole = since_unix / 10000000LL;
  int64_t rest = since_unix % 10000000LL;
  if (rest < 0) {
    rest += 10000000LL;
    --whole;
  }
  *seconds = whole;
  *nanoseconds = static_cast<uint32_t>(rest * 100);
}

}  // namespace platform
