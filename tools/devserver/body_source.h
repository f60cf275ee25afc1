// Reply bodies read piece by piece, so a package file never sits in memory
// whole and the transfer faults can cut, slow or hold any body alike.
#ifndef TOOLS_DEVSERVER_BODY_SOURCE_H_
#define TOOLS_DEVSERVER_BODY_SOURCE_H_

#include <cstddef>
#include <fstream>
#include <string>

class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual size_t size() const = 0;
  // Copies up to `length` bytes from `offset` to `out`; 0 when it cannot.
  virtual size_t Read(size_t offset, char* out, size_t length) = 0;
};

// Text, optionally with a padding line of `padding` bytes inserted after
// its first line ("#xxx...\n"; a single byte pads with an empty line).
class TextBody : public BodySource {
 public:
  TextBody(std::string text, size_t padding);
  size_t size() const override;
  size_t Read(size_t offset, char* out, size_t length) override;

 private:
  std::string head_;
  std::string tail_;
  size_t padding_;
};

// `size` bytes of a file on disk from byte `start` on (a range of it, or
// all of it), read at the offsets asked for.
class FileBody : public BodySource {
 public:
  FileBody(const std::string& path, size_t start, size_t size);
  bool ok() const { return static_cast<bool>(in_); }
  size_t size() const override { return size_; }
  size_t Read(size_t offset, char* out, size_t length) override;

 private:
  std::ifstream in_;
  size_t start_;
  size_t size_;
};

// A length with nothing behind it: a HEAD reply states the size only.
class SizeOnlyBody : public BodySource {
 public:
  explicit SizeOnlyBody(size_t size) : size_(size) {}
  size_t size() const override { return size_; }
  size_t Read(size_t, char*, size_t) override { return 0; }

 private:
  size_t size_;
};

#endif  // TOOLS_DEVSERVER_BODY_SOURCE_H_
