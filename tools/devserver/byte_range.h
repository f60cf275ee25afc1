// The one byte range a GET asks for with its Range header, resolved
// against the size of the file it asks it of.
#ifndef TOOLS_DEVSERVER_BYTE_RANGE_H_
#define TOOLS_DEVSERVER_BYTE_RANGE_H_

#include <cstdint>
#include <optional>
#include <string>

struct ByteRange {
  enum class Answer {
    kWhole,          // no range to honour: send the whole file (200)
    kPart,           // send `first` .. `last` (206)
    kUnsatisfiable,  // nothing of the file is in the range (416)
  };
  Answer answer = Answer::kWhole;
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  uint64_t length() const { return last - first + 1; }
};

// `header` is the Range header's value: "bytes=a-b", "bytes=a-" or
// "bytes=-n" (a suffix of n bytes). A last byte beyond the end is the
// end. An empty header, another unit, a header it cannot read and a list
// of several ranges all give kWhole: a server may always answer with the
// whole file.
ByteRange ResolveByteRange(const std::string& header, uint64_t size);

// The Range header's value as the HTTP library may see it. The library
// answers a bare 416 by itself to whatever it cannot read (another unit,
// a last byte before the first, a number past 64 bits), where a server
// must ignore an invalid range and send the whole file: such a header is
// dropped (nullopt). Offsets of more than 18 digits become the largest the
// library reads, which lies past the end of any file, so a valid range
// keeps its answer. A list of several ranges is dropped too: this server
// answers it with the whole file anyway.
std::optional<std::string> RangeForLibrary(const std::string& value);

#endif  // TOOLS_DEVSERVER_BYTE_RANGE_H_
