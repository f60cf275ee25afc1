// Tells a web page from a package (or its signature) by the first bytes of
// a body, whatever its Content-Type claims: some servers send every file as
// text/html, and a network's sign-in page may come with any type at all.
//   - a body that starts with a zip's local header ("PK\3\4") is a zip;
//   - one that starts, after an optional UTF-8 byte order mark and blank
//     space (line ends, spaces, tabs), with '<' is a page;
//   - anything else is neither, and so is a start that stays undecided for
//     more than kMaxUndecidedBytes (blank space without end).
// The bytes may come in pieces of any size, even one byte at a time; the
// verdict is final once it is not kUndecided.
//
// Plain data; one thread. Nothing throws.
#ifndef ENGINE_BODY_START_H_
#define ENGINE_BODY_START_H_

#include <cstddef>
#include <cstdint>

class BodyStart {
 public:
  enum class Verdict { kUndecided, kZip, kPage, kOther };
  static constexpr size_t kMaxUndecidedBytes = 4096;

  // The next `size` bytes of the body; the verdict so far.
  Verdict Add(const char* data, size_t size);
  Verdict verdict() const { return verdict_; }

 private:
  Verdict Next(unsigned char byte);

  Verdict verdict_ = Verdict::kUndecided;
  // Bytes seen so far; the first ones may be a zip's signature or a BOM.
  size_t seen_ = 0;
  bool zipPrefix_ = true;
  bool bomPrefix_ = true;
};

#endif  // ENGINE_BODY_START_H_
