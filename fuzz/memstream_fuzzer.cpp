// Loads arbitrary bytes as a stream file, from memory and from disk, and
// checks that both loads agree, that a refused file leaves the stream as
// promised, and that an accepted one survives deciphering, string reads and
// a save-and-reload unchanged.
#include <boost/filesystem.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "support/blowfish_key.h"
#include "support/vo_mem_stream.h"

namespace {

constexpr size_t kPayloadOffset = 23;

const ScratchFile& Scratch() {
  static const ScratchFile file("memstream-fuzz-%%%%-%%%%.ssq");
  return file;
}

std::string Contents(const VoMemStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Data()),
                     stream.Length());
}

void CheckAccepted(VoMemStream& stream, const uint8_t* data, size_t size) {
  Check(size >= kPayloadOffset);
  const uint32_t length = stream.Length();
  Check(length <= kMaxStreamFileLength && length <= size - kPayloadOffset);
  Check(stream.Capacity() >= 1024 && stream.Capacity() % 8 == 0 &&
        stream.Capacity() >= length);
  Check(stream.Position() == 0);
  Check(stream.IsEnciphered() == (data[18] != 0));
  Check(length == 0 ||
        std::memcmp(stream.Data(), data + kPayloadOffset, length) == 0);

  // Saving and reloading gives the same stream back.
  Check(stream.SaveToFile(Scratch().path()));
  VoMemStream reloaded;
  Check(reloaded.LoadFromFile(Scratch().path()));
  Check(Contents(reloaded) == Contents(stream));
  Check(reloaded.IsEnciphered() == stream.IsEnciphered());

  static const BlowfishKey key = [] {
    BlowfishKey keyed;
    keyed.SetKey(kSavedQueryKey);
    return keyed;
  }();
  stream.Decipher(key);
  std::string text;
  uint32_t consumed = 0;
  while (stream.Position() < stream.Length() && !stream.IsEnciphered()) {
    consumed += stream.ReadString(text);
    Check(consumed <= length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VoMemStream from_memory;
  from_memory.WriteString("before");
  const std::string before = Contents(from_memory);
  const bool accepted = from_memory.LoadFromBytes(data, size);

  Scratch().Write(data, size);
  VoMemStream from_file;
  from_file.WriteString("before");
  Check(from_file.LoadFromFile(Scratch().path()) == accepted);
  Check(Contents(from_file) == Contents(from_memory));

  if (accepted) {
    CheckAccepted(from_memory, data, size);
  } else {
    // Refused: untouched when the header was wrong, else emptied.
    const std::string after = Contents(from_memory);
    Check(after == before || (after.empty() && !from_memory.IsEnciphered()));
  }
  Scratch().Remove();
  return 0;
}
