/*
 * Serves reply bodies by offset: TextBody splices a generated padding line into in-memory text,
 * and FileBody seeks into a slice of a file on each call, so pieces can be read in any order.
 */
#include "tools/devserver/body_source.h"

#include <algorithm>

TextBody::TextBody(std::string text, size_t padding) : padding_(padding) {
  const size_t end_of_first = text.find('\n');
  // Without a newline the whole text is the head, and the padding goes at its end.
  const size_t split =
      end_of_first == std::string::npos ? text.size() : end_of_first + 1;
  head_ = text.substr(0, split);
  tail_ = text.substr(split);
}

size_t TextBody::size() const {
  return head_.size() + padding_ + tail_.size();
}

size_t TextBody::Read(size_t offset, char* out, size_t length) {
  size_t done = 0;
  while (done < length && offset < size()) {
    if (offset < head_.size()) {
      out[done] = head_[offset];
    } else if (offset < head_.size() + padding_) {
      const size_t at = offset - head_.size();
      // The newline test comes first, so a padding of 1 is just "\n" and a padding of 2 is "#\n".
      out[done] = at + 1 == padding_ ? '\n' : at == 0 ? '#' : 'x';
    } else {
      out[done] = tail_[offset - head_.size() - padding_];
    }
    ++done;
    ++offset;
  }
  return done;
}

FileBody::FileBody(const std::string& path, size_t start, size_t size)
    : in_(path, std::ios::binary), start_(start), size_(size) {}

size_t FileBody::Read(size_t offset, char* out, size_t length) {
  if (offset >= size_)
    return 0;
  length = std::min(length, size_ - offset);
  // Resets the end-of-file or failure flags left by an earlier short read so that this seek can
  // succeed.
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(start_ + offset));
  in_.read(out, static_cast<std::streamsize>(length));
  return static_cast<size_t>(std::max<std::streamsize>(0, in_.gcount()));
}
