/*
 * Add passes bytes one at a time to Next until a verdict is reached. Next first tries the zip
 * signature, then the byte order mark, then looks for '<' among blank space. For example, EF BB
 * BF, a space and then '<' give kUndecided four times and then kPage.
 */
#include "engine/body_start.h"

namespace {

constexpr unsigned char kZipSignature[] = {'P', 'K', 3, 4};
constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

bool IsBlank(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

}  // namespace

BodyStart::Verdict BodyStart::Add(const char* data, size_t size) {
  // Once a verdict is reached, later bytes are not examined and Add only returns the stored
  // verdict.
  for (size_t at = 0; at < size && verdict_ == Verdict::kUndecided; ++at)
    verdict_ = Next(static_cast<unsigned char>(data[at]));
  return verdict_;
}

BodyStart::Verdict BodyStart::Next(unsigned char byte) {
  const size_t at = seen_++;
  if (zipPrefix_ && at < sizeof(kZipSignature)) {
    if (byte == kZipSignature[at])
      return at + 1 == sizeof(kZipSignature) ? Verdict::kZip
                                             : Verdict::kUndecided;
    zipPrefix_ = false;
    // Not a zip after all: the bytes before this one were "P", "PK" or
    // "PK\3", none of which opens a page.
    if (at > 0)
      return Verdict::kOther;
  }
  zipPrefix_ = false;
  if (bomPrefix_ && at < sizeof(kByteOrderMark)) {
    if (byte == kByteOrderMark[at])
      return Verdict::kUndecided;
    // A partial mark followed by anything else, such as EF followed by '<', is kOther.
    if (at > 0)
      return Verdict::kOther;
  }
  bomPrefix_ = false;
  if (byte == '<')
    return Verdict::kPage;
  // seen_ already counts this byte, so a blank 4,097th byte gives kOther.
  if (!IsBlank(byte) || seen_ > kMaxUndecidedBytes)
    return Verdict::kOther;
  return Verdict::kUndecided;
}
