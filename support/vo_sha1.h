// SHA-1 digest as published, fed in pieces. Its one use is the salted
// digest that identifies the installer to the web service.
//
// The state goes from fresh to computed on the first Result or Text; input
// after that, or a message longer than 2^64 - 1 bits, corrupts it, and a
// corrupted state yields no result until Reset. A VoSHA1 is a plain value
// owned by its caller, used on one thread at a time. Nothing here throws.
#ifndef SUPPORT_VO_SHA1_H_
#define SUPPORT_VO_SHA1_H_

#include <cstddef>
#include <cstdint>
#include <string>

class VoSHA1 {
 public:
  static constexpr size_t kDigestWords = 5;

  VoSHA1();
  virtual ~VoSHA1();

  void Reset();

  // Appends `count` bytes; zero bytes change nothing. Ignored, and the state
  // corrupted, once computed or corrupted.
  void Input(const void* bytes, size_t count);
  // Appends the bytes of a NUL-terminated text, without the terminator; a
  // null text is empty.
  void Input(const char* text);

  // The five chaining words of the digest; false, leaving `digest` as it was,
  // when the state is corrupted.
  bool Result(uint32_t (&digest)[kDigestWords]);
  // The digest as 40 lowercase hexadecimal digits; empty when corrupted.
  std::string Text();

  bool IsComputed() const { return computed_; }
  bool IsCorrupted() const { return corrupted_; }

 private:
  void AddByte(uint8_t byte);
  void ProcessBlock();
  void Pad();

  uint32_t hash_[kDigestWords];
  uint32_t length_low_;  // message length in bits, low half
  uint32_t length_high_;
  uint8_t block_[64];
  size_t block_index_;
  bool computed_;
  bool corrupted_;
};

#endif  // SUPPORT_VO_SHA1_H_
