// Which bytes of a file of `size` bytes a GET answers, from its "Range"
// and "If-Range" headers. Only one range is served:
//   no Range, or a Range that is not one "bytes=" range (several ranges, or
//   another unit)            200, the whole file;
//   "bytes=A-B", "bytes=A-", "bytes=-N" inside the file
//                            206, B past the end is cut to the last byte;
//   A at or past the end, or "-0"
//                            416;
//   If-Range present and equal to neither the ETag nor the Last-Modified
//   text (the file changed since the client's first part)
//                            200, the whole file.
// Pure function; any thread.
#ifndef SERVICE_BYTE_RANGE_H_
#define SERVICE_BYTE_RANGE_H_

#include <cstdint>
#include <string>

struct ByteRange {
  int status = 200;
  uint64_t offset = 0;
  uint64_t length = 0;
};

ByteRange ChooseByteRange(const std::string& range,
                          const std::string& if_range,
                          const std::string& etag,
                          const std::string& last_modified,
                          uint64_t size);

#endif  // SERVICE_BYTE_RANGE_H_
