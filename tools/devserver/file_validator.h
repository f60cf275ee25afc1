// What tells one version of a served file from another: the ETag and
// Last-Modified of its replies, and the If-Range check a resumed download
// makes with them.
#ifndef TOOLS_DEVSERVER_FILE_VALIDATOR_H_
#define TOOLS_DEVSERVER_FILE_VALIDATOR_H_

#include <cstdint>
#include <ctime>
#include <string>

struct FileStamp {
  uint64_t size = 0;
  uint64_t inode = 0;
  std::time_t modified = 0;  // seconds since 1970 (UTC)
  long modified_ns = 0;      // and nanoseconds
};

struct FileValidator {
  std::string etag;           // strong, with its quotes
  std::string last_modified;  // an HTTP date

  // The ETag comes from the size, the inode and the modification time to
  // the nanosecond, so a file rewritten within the same second, or
  // replaced by another of its size, gets another. A non-empty
  // `replacement` (the etag fault) is the ETag instead, and moves
  // Last-Modified by a span derived from it: both validators change, as
  // if the file had.
  static FileValidator Of(const FileStamp& stamp,
                          const std::string& replacement);

  // Whether an If-Range value names this version: the same strong ETag,
  // or exactly the same date. A weak ETag never does.
  bool Matches(const std::string& if_range) const;
};

#endif  // TOOLS_DEVSERVER_FILE_VALIDATOR_H_
