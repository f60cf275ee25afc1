/*
 * Exercises VoMemStream, a growable byte buffer whose first blocks come from pools of 1024- and
 * 2048-byte blocks. The tests cover writes, reads, strings ended by zero bytes or line feeds,
 * enciphering with a BlowfishKey, and a file format. That format is an 18-byte header, a one-byte
 * mark, a 32-bit payload length stored least significant byte first, then the payload. The helpers
 * build expected files byte by byte and read back the whole buffer, so each test checks layout and
 * state together. Enciphering locks the stream against reads and writes until Decipher succeeds,
 * and loading replaces the contents and resets the position.
 */
#include "support/vo_mem_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/stream_buffer_pool.h"
#include "tests/common/temp_folder.h"

namespace {

// The fixed 18-byte file header; the explicit length keeps the embedded zero bytes, which the
// C-string constructor would stop at.
const std::string kHeader("\0\0{VoMemStream}\0\0\0", 18);

// Builds a saved-stream file from the header, the mark byte, the length and the payload. The tests
// use mark 1 for an enciphered payload and 0 otherwise. The length is passed separately so files
// whose stated length disagrees with the payload can be made. With an empty payload the file is 18
// + 1 + 4 = 23 bytes.
std::string StreamFile(uint8_t mark,
                       uint32_t length,
                       const std::string& payload) {
  std::string file = kHeader;
  file.push_back(static_cast<char>(mark));
  for (int i = 0; i < 4; ++i)
    file.push_back(static_cast<char>(length >> (8 * i)));
  return file + payload;
}

// Takes the bytes from the start up to Length, whatever Position is, so comparisons see the whole
// buffer including embedded zeros.
std::string Contents(const VoMemStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Data()),
                     stream.Length());
}

// ASSERT inside a void helper returns only from the helper, but it still marks the calling test as
// failed when Write accepts fewer bytes than given.
void WriteText(VoMemStream& stream, const std::string& text) {
  ASSERT_EQ(text.size(),
            stream.Write(static_cast<uint32_t>(text.size()), text.data()));
}

// Turns each pair of hex digits into one byte; the i + 1 bound drops a trailing odd digit.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(
        static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The capacity is 1024 for sizes up to 1024 and 2048 up to 2048. Above that it is the size rounded
// up to a multiple of 8, so 2049 gives 2056 and 5000 stays 5000. Sizes above 0xFFFFFFF8 cannot be
// rounded within 32 bits and give 0.
TEST(VoMemStreamTest, CapacityRule) {
  struct Case {
    uint64_t size;
    uint32_t capacity;
  } cases[] = {
      {0, 1024},
      {1, 1024},
      {1024, 1024},
      {1025, 2048},
      {2048, 2048},
      {2049, 2056},
      {5000, 5000},
      {5001, 5008},
      {33554432, 33554432},
      {0xFFFFFFF8u, 0xFFFFFFF8u},
      {0xFFFFFFF9u, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.capacity, VoMemStream::CapacityFor(c.size)) << c.size;
}

// The first 1024 one-byte writes fit the first pool block. The 1025th moves the data into a 2048
// block, copies the old bytes and returns the small block to its pool.
TEST(VoMemStreamTest, GrowsTo2048AtThe1025thByteTakingTheOtherPoolsBlock) {
  StreamBufferPool& small = StreamBufferPool::Pool1024();
  StreamBufferPool& large = StreamBufferPool::Pool2048();
  VoMemStream stream;
  const uint8_t* first_block = stream.Data();
  EXPECT_TRUE(small.Contains(first_block));
  for (int i = 0; i < 1024; ++i) {
    const uint8_t byte = static_cast<uint8_t>(i);
    ASSERT_EQ(1u, stream.Write(1, &byte));
  }
  EXPECT_EQ(1024u, stream.Capacity());
  EXPECT_EQ(first_block, stream.Data());

  // Counted before the growth, so the released block shows as exactly one more free block.
  const size_t small_free = small.FreeBlockCount();
  const uint8_t last = 0xAB;
  ASSERT_EQ(1u, stream.Write(1, &last));
  EXPECT_EQ(2048u, stream.Capacity());
  EXPECT_EQ(1025u, stream.Length());
  EXPECT_TRUE(large.Contains(stream.Data()));
  EXPECT_EQ(small_free + 1, small.FreeBlockCount());
  for (uint32_t i = 0; i < 1024; ++i)
    ASSERT_EQ(static_cast<uint8_t>(i), stream.Data()[i]);
  EXPECT_EQ(0xAB, stream.Data()[1024]);

  // The 1024 block went to the head of its pool's free list.
  uint8_t* reused = small.Allocate();
  EXPECT_EQ(first_block, reused);
  // Released again so the pool is left as it was found for later tests.
  small.Release(reused);
}

// Growth takes the larger of double the current capacity and the length needed, then applies the
// capacity rule. For 2048 + 3000, doubling gives 4096 but 5048 bytes are needed, already a
// multiple of 8, so the capacity becomes 5048.
TEST(VoMemStreamTest, LargeWritesGrowToWhatTheyNeed) {
  struct Case {
    uint32_t first;
    uint32_t second;
    uint32_t capacity;
  } cases[] = {
      {5000, 0, 5000},     // max(2 x 1024, 5000)
      {5001, 0, 5008},     // rounded up to whole blocks
      {2048, 1, 4096},     // doubling beats the need
      {2048, 3000, 5048},  // the need beats doubling
  };
  for (const Case& c : cases) {
    VoMemStream stream;
    // One buffer long enough for both writes; the second write reuses its start, since only the
    // count matters.
    const std::vector<uint8_t> data(c.first + c.second, 0x5A);
    ASSERT_EQ(c.first, stream.Write(c.first, data.data()));
    if (c.second) {
      ASSERT_EQ(c.second, stream.Write(c.second, data.data()));
    }
    EXPECT_EQ(c.capacity, stream.Capacity()) << c.first << "+" << c.second;
    EXPECT_EQ(c.first + c.second, stream.Length());
  }
}

// A destroyed stream gives its block back to the pool, and the next stream is handed that same
// address.
TEST(VoMemStreamTest, DestructionGivesTheBlockBack) {
  const uint8_t* block;
  {
    VoMemStream stream;
    block = stream.Data();
  }
  VoMemStream next;
  EXPECT_EQ(block, next.Data());
}

// Read copies at most the bytes between Position and Length and advances Position. Reset empties
// the stream but keeps its 1024 capacity.
TEST(VoMemStreamTest, ReadsFromThePositionUpToTheLength) {
  VoMemStream stream;
  WriteText(stream, "abcdef");
  char out[8] = {};
  EXPECT_EQ(4u, stream.Read(4, out));
  EXPECT_EQ("abcd", std::string(out, 4));
  // Only 2 of the 6 bytes remain after the first read, so asking for 8 gives 2.
  EXPECT_EQ(2u, stream.Read(8, out));
  EXPECT_EQ("ef", std::string(out, 2));
  EXPECT_EQ(0u, stream.Read(8, out));

  stream.Reset();
  EXPECT_EQ(0u, stream.Length());
  EXPECT_EQ(0u, stream.Position());
  EXPECT_EQ(1024u, stream.Capacity());
}

// Null pointers make Write return 0 and WriteString return false without changing Length; a null
// Read target leaves Position at 0.
TEST(VoMemStreamTest, NullSourcesAndTargetsAreRefused) {
  VoMemStream stream;
  EXPECT_EQ(0u, stream.Write(4, nullptr));
  EXPECT_FALSE(stream.WriteString(nullptr));
  EXPECT_EQ(0u, stream.Length());
  WriteText(stream, "data");
  EXPECT_EQ(0u, stream.Read(4, nullptr));
  EXPECT_EQ(0u, stream.Position());
}

// WriteString appends the text plus a zero byte. ReadString stops at a zero byte or a line feed
// and drops carriage returns. At the end of the data it returns what it has, which here is an
// empty string.
TEST(VoMemStreamTest, StringsEndAtZeroBytesAndLineFeeds) {
  VoMemStream stream;
  ASSERT_TRUE(stream.WriteString("first\nsecond"));
  ASSERT_TRUE(stream.WriteString("with\r\rreturns\r"));
  ASSERT_TRUE(stream.WriteString(""));
  WriteText(stream, "unterminated");
  // 41 bytes: 12 characters and a zero, 14 and a zero, a lone zero for the empty string, and 12
  // unterminated characters.
  EXPECT_EQ(std::string("first\nsecond\0with\r\rreturns\r\0\0unterminated", 41),
            Contents(stream));

  // The line feed splits the first written string in two; the final empty result comes from
  // reading past the end.
  const char* expected[] = {"first", "second",       "withreturns",
                            "",      "unterminated", ""};
  // Starts non-empty to show that ReadString replaces the target instead of appending to it.
  std::string text = "stale";
  for (const char* want : expected) {
    EXPECT_EQ(std::string(want).size(), stream.ReadString(text));
    EXPECT_EQ(want, text);
  }
}

// Encipher pads the length with zero bytes to a multiple of 8 and marks the stream. Decipher
// restores the payload but keeps the padding: 9 bytes become 16, and 3001 become 3008.
TEST(VoMemStreamTest, PaddingAndCipherRoundTrip) {
  struct Case {
    std::string payload;
    uint32_t padded;
  } cases[] = {
      {"12345678", 8},
      {"123456789", 16},
      {std::string(3000, 'q'), 3000},
      {std::string(3001, 'q'), 3008},
  };
  BlowfishKey key;
  key.SetKey(kSavedQueryKey);
  for (const Case& c : cases) {
    VoMemStream stream;
    WriteText(stream, c.payload);
    ASSERT_TRUE(stream.Encipher(key));
    EXPECT_TRUE(stream.IsEnciphered());
    EXPECT_EQ(c.padded, stream.Length());
    // Checks only that the leading bytes changed, not any particular ciphertext.
    EXPECT_NE(c.payload, Contents(stream).substr(0, c.payload.size()));

    ASSERT_TRUE(stream.Decipher(key));
    EXPECT_FALSE(stream.IsEnciphered());
    EXPECT_EQ(c.payload + std::string(c.padded - c.payload.size(), '\0'),
              Contents(stream));
  }
}

// While the stream is enciphered, every write, read and second Encipher fails, and the bytes and
// Position stay untouched. Decipher works once, then fails because the mark is gone. An empty
// stream cannot be enciphered at all.
TEST(VoMemStreamTest, EncipheredStreamsRefuseReadsWritesAndASecondCipher) {
  BlowfishKey key;
  key.SetKey(kSavedQueryKey);
  VoMemStream stream;
  ASSERT_TRUE(stream.WriteString("secret"));
  ASSERT_TRUE(stream.Encipher(key));
  const std::string sealed = Contents(stream);

  EXPECT_FALSE(stream.Encipher(key));
  EXPECT_EQ(0u, stream.Write(1, "x"));
  EXPECT_FALSE(stream.WriteString("x"));
  char out[4];
  EXPECT_EQ(0u, stream.Read(4, out));
  std::string text = "kept";
  EXPECT_EQ(0u, stream.ReadString(text));
  EXPECT_EQ("kept", text);
  EXPECT_EQ(sealed, Contents(stream));
  EXPECT_EQ(0u, stream.Position());

  ASSERT_TRUE(stream.Decipher(key));
  EXPECT_FALSE(stream.Decipher(key));  // no longer marked
  EXPECT_EQ(6u, stream.ReadString(text));
  EXPECT_EQ("secret", text);

  VoMemStream empty;
  EXPECT_FALSE(empty.Encipher(key));
  EXPECT_FALSE(empty.IsEnciphered());
}

// A file marked enciphered whose 12-byte payload is not a multiple of 8 cannot be deciphered. The
// stream stays marked and sealed against reads, with its bytes unchanged.
TEST(VoMemStreamTest, AnEncipheredPayloadOfPartBlocksStaysSealed) {
  BlowfishKey key;
  key.SetKey(kSavedQueryKey);
  VoMemStream stream;
  const std::string file = StreamFile(1, 12, "0123456789ab");
  ASSERT_TRUE(stream.LoadFromBytes(
      reinterpret_cast<const uint8_t*>(file.data()), file.size()));
  EXPECT_FALSE(stream.Decipher(key));
  EXPECT_TRUE(stream.IsEnciphered());
  EXPECT_EQ("0123456789ab", Contents(stream));
  std::string text;
  EXPECT_EQ(0u, stream.ReadString(text));
}

// An empty stream saves as the header, a zero mark and a zero length: 18 + 1 + 4 = 23 bytes.
TEST(VoMemStreamTest, ASavedEmptyStreamIs23Bytes) {
  TempFolder folder;
  VoMemStream stream;
  ASSERT_TRUE(stream.SaveToFile(folder.Join("empty.ssq")));
  EXPECT_EQ(StreamFile(0, 0, ""), ReadFile(folder.Join("empty.ssq")));
  EXPECT_EQ(23u, ReadFile(folder.Join("empty.ssq")).size());
}

// The layout of a saved query: two strings, enciphered with the program's
// key. The bytes come from an independent reference of the format; files
// already saved by installers in the field must stay readable.
TEST(VoMemStreamTest, SavedQueryFileKnownAnswer) {
  // The expected file bytes for the two strings written below, enciphered and saved.
  const std::string expected = FromHex(
      "00007b566f4d656d53747265616d7d0000000118000000807030f11843c26347aa14"
      "8874fbfeb491421364e40421c3");
  TempFolder folder;
  const std::string path = folder.Join("1_0_0.ssq");
  BlowfishKey key;
  key.SetKey(kSavedQueryKey);
  {
    VoMemStream stream;
    ASSERT_TRUE(stream.WriteString("topic_name=demo"));
    ASSERT_TRUE(stream.WriteString(""));
    ASSERT_TRUE(stream.Encipher(key));
    ASSERT_TRUE(stream.SaveToFile(path));
  }
  EXPECT_EQ(expected, ReadFile(path));

  VoMemStream loaded;
  ASSERT_TRUE(loaded.LoadFromFile(path));
  EXPECT_TRUE(loaded.IsEnciphered());
  // The 15 characters plus a zero, and a zero for the empty string, make 17 bytes, padded to 24.
  EXPECT_EQ(24u, loaded.Length());
  ASSERT_TRUE(loaded.Decipher(key));
  // Pre-filled so that the empty second string shows ReadString cleared its target.
  std::string params = "x", post = "x";
  loaded.ReadString(params);
  loaded.ReadString(post);
  EXPECT_EQ("topic_name=demo", params);
  EXPECT_EQ("", post);
}

// Saving truncates an existing longer file. A new file gets mode 0666 even under a 077 umask, so
// its permissions do not follow the process mask.
TEST(VoMemStreamTest, SavingReplacesTheFileAndCreatesItForEveryUser) {
  TempFolder folder;
  const std::string path = folder.Join("query.ssq");
  WriteFile(path, std::string(100, 'z'));
  VoMemStream stream;
  ASSERT_TRUE(stream.WriteString("a"));
  ASSERT_TRUE(stream.SaveToFile(path));
  EXPECT_EQ(StreamFile(0, 2, std::string("a\0", 2)), ReadFile(path));

  const std::string fresh = folder.Join("fresh.ssq");
  // umask returns the previous mask, which is restored right after the save so later tests are
  // unaffected.
  const mode_t old_mask = umask(077);
  const bool saved = stream.SaveToFile(fresh);
  umask(old_mask);
  ASSERT_TRUE(saved);
  struct stat info {};
  ASSERT_EQ(0, stat(fresh.c_str(), &info));
  EXPECT_EQ(0666u, info.st_mode & 0777u);
}

// SaveToFile returns false when the path cannot be opened, such as a missing folder or a folder
// itself, and when writing fails after a successful open.
TEST(VoMemStreamTest, ReportsFilesThatCannotBeWritten) {
  TempFolder folder;
  VoMemStream stream;
  ASSERT_TRUE(stream.WriteString("query"));
  EXPECT_FALSE(stream.SaveToFile(folder.Join("no/such/folder/q.ssq")));
  EXPECT_FALSE(stream.SaveToFile(folder.path()));

  // A full disk fails the writes after a successful open, whether the bytes
  // are flushed at close (small) or during the write (large).
  EXPECT_FALSE(stream.SaveToFile("/dev/full"));
  // One MiB is added so the failure surfaces during the write instead of at close.
  const std::vector<uint8_t> big(1 << 20, 1);
  ASSERT_EQ(big.size(),
            stream.Write(static_cast<uint32_t>(big.size()), big.data()));
  EXPECT_FALSE(stream.SaveToFile("/dev/full"));
}

// Loading discards the earlier contents and the partly read position. The capacity follows the
// capacity rule for the loaded length, 3000 here.
TEST(VoMemStreamTest, LoadsAndReplacesEarlierContents) {
  TempFolder folder;
  const std::string path = folder.Join("q.ssq");
  const std::string payload(3000, 'p');
  WriteFile(path, StreamFile(0, 3000, payload));
  VoMemStream stream;
  WriteText(stream, "earlier");
  char skip[3];
  stream.Read(3, skip);
  ASSERT_TRUE(stream.LoadFromFile(path));
  EXPECT_EQ(payload, Contents(stream));
  EXPECT_EQ(0u, stream.Position());
  EXPECT_EQ(3000u, stream.Capacity());
  EXPECT_FALSE(stream.IsEnciphered());
}

// Flipping the lowest or the highest bit of any of the 18 header bytes must make loading fail and
// leave the earlier contents in place.
TEST(VoMemStreamTest, AnyChangedHeaderByteIsRefused) {
  TempFolder folder;
  const std::string path = folder.Join("q.ssq");
  const std::string good = StreamFile(0, 2, std::string("a\0", 2));
  for (size_t i = 0; i < 18; ++i) {
    for (int flip : {0x01, 0x80}) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ flip);
      WriteFile(path, bad);
      VoMemStream stream;
      WriteText(stream, "kept");
      EXPECT_FALSE(stream.LoadFromFile(path)) << "byte " << i;
      EXPECT_EQ("kept", Contents(stream)) << "byte " << i;
    }
  }
  // The unflipped file loads, which shows the failures above came from the flips.
  WriteFile(path, good);
  VoMemStream stream;
  EXPECT_TRUE(stream.LoadFromFile(path));
}

// A missing path, a folder, and any file shorter than the 23 bytes of header, mark and length all
// fail to load.
TEST(VoMemStreamTest, RefusesMissingAndShortFiles) {
  TempFolder folder;
  VoMemStream stream;
  EXPECT_FALSE(stream.LoadFromFile(folder.Join("missing.ssq")));
  EXPECT_FALSE(stream.LoadFromFile(folder.path()));
  const std::string full = StreamFile(0, 0, "");
  for (size_t size : {0u, 1u, 17u, 18u, 19u, 22u}) {
    WriteFile(folder.Join("short.ssq"), full.substr(0, size));
    EXPECT_FALSE(stream.LoadFromFile(folder.Join("short.ssq"))) << size;
  }
}

// A file cut short must never pass for a good one over the bytes a buffer
// held before.
TEST(VoMemStreamTest, AFileEndingBeforeItsPayloadIsRefusedAndEmptiesTheStream) {
  TempFolder folder;
  const std::string path = folder.Join("cut.ssq");
  // States 10 payload bytes but holds only 5.
  WriteFile(path, StreamFile(0, 10, "only5"));
  VoMemStream stream;
  ASSERT_TRUE(stream.WriteString("stale bytes"));
  EXPECT_FALSE(stream.LoadFromFile(path));
  EXPECT_EQ(0u, stream.Length());
  EXPECT_EQ(0u, stream.Position());
  std::string text = "x";
  EXPECT_EQ(0u, stream.ReadString(text));
  EXPECT_EQ("", text);

  // Longer than the buffer as well as cut short.
  WriteFile(path, StreamFile(1, 5000, std::string(4999, 'c')));
  EXPECT_FALSE(stream.LoadFromFile(path));
  EXPECT_EQ(0u, stream.Length());
  EXPECT_FALSE(stream.IsEnciphered());
}

// 33554432 bytes (32 MiB) is the largest payload accepted; one byte more is refused and empties
// the stream.
TEST(VoMemStreamTest, PayloadLimitIs32MiB) {
  TempFolder folder;
  const std::string path = folder.Join("big.ssq");
  const uint32_t limit = 33554432;
  std::string payload(limit, 'L');
  // A distinct last byte shows the whole payload was read.
  payload.back() = 'E';

  WriteFile(path, StreamFile(0, limit, payload));
  VoMemStream stream;
  ASSERT_TRUE(stream.LoadFromFile(path));
  EXPECT_EQ(limit, stream.Length());
  EXPECT_EQ('E', stream.Data()[limit - 1]);

  payload.push_back('!');
  WriteFile(path, StreamFile(0, limit + 1, payload));
  EXPECT_FALSE(stream.LoadFromFile(path));
  EXPECT_EQ(0u, stream.Length());
}

}  // namespace
