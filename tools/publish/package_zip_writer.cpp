/*
 * Writes the package as a zip archive and describes each entry for the package index. For each
 * item in the given order, Write emits a local header and its data, stored or raw-deflated,
 * whichever is smaller. It also appends the matching central directory record to an in-memory
 * buffer, then adds the directory and end record after the last item. Offsets are counted by hand,
 * not read back from the stream, so they rely on every header being exactly the size laid out
 * here. Only the 32-bit format is written, and anything that would need Zip64 is refused.
 */
#include "tools/publish/package_zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>

#include "platform/plain_text.h"

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
// Version 2.0, the lowest that covers deflate and folder entries.
constexpr uint16_t kVersionNeeded = 20;
// Unix host (3), specification 3.0.
constexpr uint16_t kVersionMadeBy = (3 << 8) | 30;
constexpr uint16_t kUtf8Flag = 1 << 11;
// For method 8, bits 1 and 2 tell the level used: "maximum" here.
constexpr uint16_t kBestDeflateFlag = 1 << 1;
constexpr uint32_t kMsDosFolder = 0x10;
constexpr uint32_t kUnixFile = 0100000;
constexpr uint32_t kUnixFolder = 0040000;
constexpr uint32_t kUnixLink = 0120000;
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
// The end record counts entries in 16 bits.
constexpr size_t kMaxItems = 0xFFFF;
// Signature plus the 26 bytes PutCommon writes; the name follows, with no extra field.
constexpr uint64_t kLocalHeaderSize = 30;

void Put16(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Writes only the low 32 bits; Write checks values against kMax32 before storing them.
void Put32(std::string* out, uint64_t value) {
  Put16(out, static_cast<uint32_t>(value & 0xFFFF));
  Put16(out, static_cast<uint32_t>((value >> 16) & 0xFFFF));
}

// MS-DOS date in the high half, time in the low; 1980 is its first year.
uint32_t DosTime(int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  const std::tm* local = std::localtime(&time);
  if (local == nullptr || local->tm_year < 80)
    return (1 << 16) | (1 << 21);  // 1980-01-01 00:00
  // For example, tm_year 124, tm_mon 2, tm_mday 15 give (44 << 9) | (3 << 5) | 15 = 22639. Years
  // past the 7-bit field saturate at 127.
  const auto year = static_cast<uint32_t>(std::min(local->tm_year - 80, 127));
  const uint32_t date = (year << 9) |
                        (static_cast<uint32_t>(local->tm_mon + 1) << 5) |
                        static_cast<uint32_t>(local->tm_mday);
  const uint32_t clock = (static_cast<uint32_t>(local->tm_hour) << 11) |
                         (static_cast<uint32_t>(local->tm_min) << 5) |
                         (static_cast<uint32_t>(local->tm_sec) / 2);
  return (date << 16) | clock;
}

// Readers take an unflagged name as code page 437, and a flagged one that
// is not UTF-8 as an error; plain ASCII reads alike either way.
bool IsNonAsciiUtf8(const std::string& name) {
  bool non_ascii = false;
  for (size_t i = 0; i < name.size();) {
    uint32_t code = 0;
    const size_t length = platform::Utf8CharacterLength(name, i, &code);
    // An invalid sequence leaves the flag off, so such a name is never marked as UTF-8.
    if (length == 0)
      return false;
    non_ascii = non_ascii || length > 1;
    i += length;
  }
  return non_ascii;
}

bool Deflate(const std::string& content, std::string* deflated) {
  z_stream stream{};
  // Negative window bits produce raw deflate without the zlib wrapper, the form zip method 8
  // stores.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  // deflateBound leaves room for a single Z_FINISH call to finish, so no output loop is needed.
  deflated->resize(deflateBound(&stream, static_cast<uLong>(content.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(&(*deflated)[0]);
  stream.avail_out = static_cast<uInt>(deflated->size());
  const int result = deflate(&stream, Z_FINISH);
  deflated->resize(stream.total_out);
  deflateEnd(&stream);
  return result == Z_STREAM_END;
}

bool Content(const PackageSourceItem& item, std::string* content) {
  // A link's data in the archive is its target text.
  if (item.type == PackageIndexItem::Type::kLink) {
    *content = item.link_target;
    return true;
  }
  content->clear();
  if (item.type == PackageIndexItem::Type::kFolder)
    return true;
  std::ifstream in(item.path, std::ios::binary);
  if (!in)
    return false;
  content->assign(std::istreambuf_iterator<char>(in),
                  std::istreambuf_iterator<char>());
  return !in.bad();
}

uint32_t UnixType(PackageIndexItem::Type type) {
  switch (type) {
    case PackageIndexItem::Type::kFolder:
      return kUnixFolder;
    case PackageIndexItem::Type::kLink:
      return kUnixLink;
    case PackageIndexItem::Type::kFile:
      break;
  }
  return kUnixFile;
}

struct Header {
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t dos_time = 0;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  std::string name;
};

// The fields the local and the central header share, from "version
// needed" to the name's length.
void PutCommon(std::string* out, const Header& header, uint16_t extra) {
  Put16(out, kVersionNeeded);
  Put16(out, header.flags);
  Put16(out, header.method);
  Put32(out, header.dos_time);
  Put32(out, header.crc);
  Put32(out, header.compressed_size);
  Put32(out, header.size);
  Put16(out, static_cast<uint32_t>(header.name.size()));
  Put16(out, extra);
}

bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

}  // namespace

bool PackageZipWriter::Write(const std::vector<PackageSourceItem>& items,
                             const std::string& zip_path,
                             PackageIndex* index,
                             std::string* error) {
  if (items.size() > kMaxItems)
    return Fail(error, "more than 65535 items need Zip64, which is not made");
  std::ofstream out(zip_path, std::ios::binary | std::ios::trunc);
  if (!out)
    return Fail(error, "cannot create " + zip_path);
  uint64_t offset = 0;
  std::string central;
  std::vector<PackageIndexItem> described;
  for (const PackageSourceItem& item : items) {
    std::string content;
    // The content is read once and serves the CRC, the deflate attempt and the index hash.
    if (!Content(item, &content))
      return Fail(error, item.name + ": cannot be read");
    Header header;
    header.name = item.name;
    if (item.type == PackageIndexItem::Type::kFolder)
      header.name += '/';
    if (IsNonAsciiUtf8(header.name))
      header.flags |= kUtf8Flag;
    header.dos_time = DosTime(item.modified);
    header.size = content.size();
    // The CRC and size describe the uncompressed content whatever the method.
    header.crc = static_cast<uint32_t>(crc32_z(
        0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
    std::string deflated;
    const std::string* data = &content;
    // Only non-empty files are tried, and deflate is kept only when strictly smaller. Otherwise
    // the item is stored with method 0.
    if (item.type == PackageIndexItem::Type::kFile && !content.empty()) {
      if (!Deflate(content, &deflated))
        return Fail(error, item.name + ": cannot be deflated");
      if (deflated.size() < content.size()) {
        header.method = PackageIndex::kDeflated;
        header.flags |= kBestDeflateFlag;
        data = &deflated;
      }
    }
    header.compressed_size = data->size();
    const uint64_t data_offset = offset + kLocalHeaderSize + header.name.size();
    // 0xFFFFFFFF in a size or offset field tells readers to look for Zip64, so values reaching it
    // are refused, not only larger ones.
    if (header.size >= kMax32 || data_offset + data->size() >= kMax32)
      return Fail(error, item.name +
                             ": the package would need Zip64 (4 GB "
                             "or more), which is not made");

    std::string local;
    Put32(&local, kLocalSignature);
    PutCommon(&local, header, 0);
    local += header.name;
    out.write(local.data(), static_cast<std::streamsize>(local.size()));
    out.write(data->data(), static_cast<std::streamsize>(data->size()));

    Put32(&central, kCentralSignature);
    Put16(&central, kVersionMadeBy);
    PutCommon(&central, header, 0);
    Put16(&central, 0);  // comment length
    Put16(&central, 0);  // disk number
    Put16(&central, 0);  // internal attributes
    // For example, a folder with mode 0755 gives ((0040000 | 0755) << 16) | 0x10 = 0x41ED0010.
    uint32_t external = (UnixType(item.type) | (item.mode & 07777)) << 16;
    if (item.type == PackageIndexItem::Type::kFolder)
      external |= kMsDosFolder;
    Put32(&central, external);
    Put32(&central, offset);
    central += header.name;

    PackageIndexItem entry;
    entry.type = item.type;
    entry.mode = item.mode & 07777;
    entry.size = header.size;
    entry.hash = PackageIndex::HashOf(content);
    entry.method = header.method;
    entry.compressed_size = header.compressed_size;
    entry.local_header_offset = offset;
    entry.data_offset = data_offset;
    entry.name = item.name;
    described.push_back(std::move(entry));
    // The next local header starts right after this item's data.
    offset = data_offset + data->size();
  }
  // `offset` is now where the central directory starts, which the end record stores.
  if (offset + central.size() >= kMax32)
    return Fail(error,
                "the package would need Zip64 (4 GB or more), which "
                "is not made");
  std::string end;
  Put32(&end, kEndSignature);
  Put16(&end, 0);  // this disk
  Put16(&end, 0);  // the central directory's disk
  Put16(&end, static_cast<uint32_t>(items.size()));
  Put16(&end, static_cast<uint32_t>(items.size()));
  Put32(&end, central.size());
  Put32(&end, offset);
  Put16(&end, 0);  // comment length
  // Writes are not checked one by one; the stream's failure state persists, so the check after
  // flush covers them all.
  out.write(central.data(), static_cast<std::streamsize>(central.size()));
  out.write(end.data(), static_cast<std::streamsize>(end.size()));
  out.flush();
  if (!out)
    return Fail(error, "cannot write " + zip_path);
  // `index` is filled only on success.
  index->package_size = offset + central.size() + end.size();
  index->items = std::move(described);
  return true;
}
