/*
 * Reads a zip archive through ZipSource. Open scans back from the end for the end record, which
 * gives the directory's place and item count, and derives prefix_, the bytes ahead of the archive
 * by which every stored offset is shifted. One cursor (current_number_, current_position_,
 * current_) walks the central directory forwards. Every per-item call stops any running
 * ZipItemReader before moving it. Each item's local header is checked once per cursor position,
 * GetItem keeps the last item it filled, and ExtractItem writes only through root_.
 */
#include "support/zip_archive.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/file_handle.h"
#include "platform/process.h"
#include "platform/root_folder.h"

namespace {

constexpr uint32_t kEndRecordSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
// Sizes of the fixed parts of the end record and of a central record, before their variable-length
// fields.
constexpr size_t kEndRecordSize = 22;
constexpr size_t kCentralRecordSize = 46;
// The end record must begin within this many bytes of the end of the file.
constexpr int64_t kEndSearchSpan = 65535;
constexpr int64_t kEndSearchStep = 1024;
// Host number, in the high byte of version_made_by, for which the upper half of the external
// attributes is a Unix mode.
constexpr uint8_t kHostUnix = 3;
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixTypeLink = 0120000;

// Days from 1970-01-01 to a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Counts years from March so that the leap day ends a year. For example, 1980-01-01 becomes year
  // 1979, day 306, era 4, giving 146097 * 4 + 138732 - 719468 = 3652 days.
  year -= month <= 2 ? 1 : 0;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t year_of_era = year - era * 400;
  int64_t day_of_year =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// DOS stamps carry no zone; they are taken as UTC. Out-of-range fields are
// clamped rather than rejected, so a sloppy writer still yields a time.
platform::FileTime DosDateTimeToFileTime(uint32_t dos) {
  // The high half holds the date: years since 1980 in bits 9-15, month in 5-8, day in 0-4. The low
  // half holds the time: hours in 11-15, minutes in 5-10, halved seconds in 0-4. Date 0x0021 with
  // time 0 is 1980-01-01, or 315532800 seconds. A day past the month's end rolls into the next
  // month.
  int64_t date = dos >> 16;
  int64_t time = dos & 0xFFFF;
  int64_t month = std::clamp<int64_t>((date >> 5) & 0xF, 1, 12);
  int64_t day = std::max<int64_t>(date & 0x1F, 1);
  int64_t days = DaysFromCivil(1980 + (date >> 9), month, day);
  int64_t seconds =
      (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
  return platform::FileTimeFromUnix(days * 86400 + seconds);
}

uint32_t AttributesFromExternal(uint32_t external) {
  // The low byte holds the MS-DOS attribute bits and the upper half the Unix mode. Bit 30 is the
  // Unix directory type and bit 23 owner-write, so an item is read-only when the DOS read-only bit
  // is set or owner-write is clear.
  uint32_t attributes = platform::kAttributeNormal;
  if ((external & (1u << 30)) || (external & 0x10))
    attributes |= platform::kAttributeDirectory;
  if (external & 0x20)
    attributes |= platform::kAttributeArchive;
  if (external & 0x2)
    attributes |= platform::kAttributeHidden;
  if (external & 0x4)
    attributes |= platform::kAttributeSystem;
  if ((external & 0x1) || !(external & (1u << 23)))
    attributes |= platform::kAttributeReadOnly;
  return attributes;
}

// Applies an extended-timestamp ("UT") block of a local extra field.
void ApplyExtendedTimes(const std::vector<unsigned char>& extra,
                        ZipItemInfo* info) {
  size_t start = 0;
  // Each block is a 2-byte tag and a 2-byte length; requiring start + 4 < size keeps the flags
  // byte at start + 4 in range even for a zero length.
  while (start + 4 < extra.size()) {
    uint16_t tag = ZipLoad16(&extra[start]);
    size_t length = ZipLoad16(&extra[start + 2]);
    if (tag != 0x5455) {
      start += length + 4;
      continue;
    }
    // A length running past the field is cut at its end. Flag bits 0, 1 and 2 select modification,
    // access and creation time, each a 4-byte Unix time in that order. Flags 3 with length 9 read
    // modification at start + 5 and access at start + 9. Only the first UT block is used.
    size_t end = std::min(extra.size(), start + 4 + length);
    size_t pos = start + 4;
    uint8_t flags = extra[pos++];
    platform::FileTime* targets[] = {&info->modification_time,
                                     &info->access_time, &info->creation_time};
    for (int bit = 0; bit < 3; ++bit) {
      if (!(flags & (1 << bit)))
        continue;
      if (pos + 4 > end)
        break;
      *targets[bit] = platform::FileTimeFromUnix(ZipLoad32(&extra[pos]));
      pos += 4;
    }
    return;
  }
}

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

// The fixed part of the central record under the cursor, overwritten in place by
// ReadCurrentRecord.
struct ZipArchive::CentralRecord {
  uint16_t version_made_by = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t dos_time = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t name_length = 0;
  uint16_t extra_length = 0;
  uint16_t comment_length = 0;
  uint32_t external_attributes = 0;
  uint32_t local_offset = 0;
};

// Splits on either separator and keeps real components. "a\./b//c/" gives "a/b/c", and "" gives ""
// and true, while "/a", "C:a" and "a/../b" give false.
bool NormalizeZipName(const std::string& name, std::string* normalized) {
  normalized->clear();
  if ((!name.empty() && IsSeparator(name[0])) ||
      (name.size() > 1 && name[1] == ':'))
    return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end]))
      ++end;
    std::string part = name.substr(start, end - start);
    if (part == "..")
      return false;
    if (!part.empty() && part != ".") {
      if (!normalized->empty())
        *normalized += '/';
      *normalized += part;
    }
    start = end + 1;
  }
  return true;
}

bool IsZipFolderItem(const ZipItemInfo& info) {
  size_t length = std::strlen(info.name);
  return (info.attributes & platform::kAttributeDirectory) ||
         (length > 0 && IsSeparator(info.name[length - 1]));
}

bool IsZipLinkItem(const ZipItemInfo& info) {
  return (info.unix_mode & kUnixTypeMask) == kUnixTypeLink;
}

bool EnsureFolderChain(platform::RootFolder& root,
                       const std::string& relative) {
  if (relative.empty())
    return true;
  std::string normalized;
  return NormalizeZipName(relative, &normalized) &&
         root.CreateFolders(normalized);
}

ZipArchive::ZipArchive() : current_(std::make_unique<CentralRecord>()) {}

ZipArchive::~ZipArchive() {
  Close();
}

int32_t ZipArchive::Open(const std::string& path) {
  if (open_ || reading_)
    return ZipAlreadyOpen;
  // The root is fixed when the archive is opened, so later changes of the current folder do not
  // move where ExtractItem writes.
  root_ = std::make_unique<platform::RootFolder>(platform::CurrentDirectory());
  if (!source_.Open(path))
    return ZipFileError;
  int64_t end_position = 0;
  int status = FindEndRecord(&end_position);
  if (status == 0)
    status = ReadEndRecord(end_position);
  if (status != 0) {
    source_.Close();
    return status;
  }
  // The base offset the source reports is added to the prefix that ReadEndRecord derived and then
  // cleared in the source, so later positions count it exactly once.
  prefix_ += source_.base_offset();
  source_.set_base_offset(0);
  open_ = true;
  cache_index_ = -1;
  // Its status is not checked: an unreadable first record leaves current_valid_ false, and
  // GoToItem retries from the start on each call.
  GoToFirstItem();
  return ZipOk;
}

int ZipArchive::FindEndRecord(int64_t* position) {
  int64_t size = source_.Size();
  if (size < 5)
    return kZipStatusInputFailure;
  int64_t span = std::min(size, kEndSearchSpan);
  std::vector<unsigned char> window(kEndSearchStep + 4);
  // Each window overlaps the previous one by 4 bytes so that a signature
  // across the border is still seen.
  for (int64_t back = 4; back < span;) {
    // Windows are taken from the end backwards, each scanned from its end, so the signature
    // nearest the end of the file wins. For a 100-byte file, back becomes 100 at once and the
    // single read covers bytes 0 to 99, testing offsets 96 down to 0.
    back = std::min(back + kEndSearchStep, span);
    int64_t start = size - back;
    size_t length = static_cast<size_t>(
        std::min<int64_t>(kEndSearchStep + 4, size - start));
    if (source_.ReadSome(start, window.data(), length) !=
        static_cast<int64_t>(length))
      return kZipStatusInputFailure;
    for (size_t i = length - 3; i-- > 0;) {
      if (ZipLoad32(&window[i]) == kEndRecordSignature) {
        // A hit at the very start is an archive without items.
        *position = start + static_cast<int64_t>(i);
        return 0;
      }
    }
  }
  return kZipStatusInputFailure;
}

int ZipArchive::ReadEndRecord(int64_t position) {
  unsigned char record[kEndRecordSize];
  if (!source_.ReadExact(position, record, sizeof(record)))
    return kZipStatusInputFailure;
  uint16_t disk = ZipLoad16(record + 4);
  uint16_t directory_disk = ZipLoad16(record + 6);
  uint16_t disk_entries = ZipLoad16(record + 8);
  count_ = ZipLoad16(record + 10);
  directory_size_ = ZipLoad32(record + 12);
  directory_offset_ = ZipLoad32(record + 16);
  comment_length_ = ZipLoad16(record + 20);
  // Archives spread over several disks are refused, as is a directory said to end past the end
  // record.
  if (disk != 0 || directory_disk != 0 || disk_entries != count_ ||
      position < directory_offset_ + directory_size_)
    return kZipStatusInvalid;
  // For example, a directory at offset 1000 of size 200 whose end record lies at 1500 gives a
  // prefix of 300, added to every stored offset afterwards.
  prefix_ = position - (directory_offset_ + directory_size_);
  return 0;
}

int ZipArchive::GoToFirstItem() {
  current_number_ = 0;
  current_position_ = directory_offset_;
  int status = ReadCurrentRecord();
  current_valid_ = status == 0;
  return status;
}

int ZipArchive::GoToNextItem() {
  // Stepping uses the lengths in current_, and a failed read leaves the previous record's values
  // there, hence the current_valid_ test.
  if (!current_valid_ || current_number_ + 1 >= count_)
    return kZipStatusEndOfList;
  current_position_ += static_cast<int64_t>(kCentralRecordSize) +
                       current_->name_length + current_->extra_length +
                       current_->comment_length;
  ++current_number_;
  int status = ReadCurrentRecord();
  current_valid_ = status == 0;
  return status;
}

// A record that cannot be read ends the walk: the item asked for cannot be
// reached, and later ones cannot either.
int ZipArchive::GoToItem(int32_t index) {
  int status = 0;
  // The walk only goes forward, so a lower index restarts from the first record: asking for 5
  // after 7 reads records 0 to 5 again.
  if (index < current_number_ || !current_valid_)
    status = GoToFirstItem();
  while (status == 0 && current_number_ < index)
    status = GoToNextItem();
  return status;
}

int ZipArchive::ReadCurrentRecord() {
  // Cleared first, so a cached local header never stands for another record, even when this read
  // fails.
  checked_ = false;
  unsigned char record[kCentralRecordSize];
  if (!source_.ReadExact(current_position_ + prefix_, record, sizeof(record)))
    return kZipStatusInputFailure;
  if (ZipLoad32(record) != kCentralSignature)
    return kZipStatusInvalid;
  CentralRecord& r = *current_;
  r.version_made_by = ZipLoad16(record + 4);
  r.flags = ZipLoad16(record + 8);
  r.method = ZipLoad16(record + 10);
  r.dos_time = ZipLoad32(record + 12);
  r.crc = ZipLoad32(record + 16);
  r.compressed_size = ZipLoad32(record + 20);
  r.uncompressed_size = ZipLoad32(record + 24);
  r.name_length = ZipLoad16(record + 28);
  r.extra_length = ZipLoad16(record + 30);
  r.comment_length = ZipLoad16(record + 32);
  r.external_attributes = ZipLoad32(record + 38);
  r.local_offset = ZipLoad32(record + 42);
  return 0;
}

int ZipArchive::ReadCurrentName(ZipItemInfo* info) {
  // At most 259 bytes are kept, so the zeroed buffer stays NUL-terminated. A 259-byte name is
  // whole, while a 260-byte one is cut to 259 and flagged.
  size_t length = std::min<size_t>(current_->name_length, kZipNameSize - 1);
  std::memset(info->name, 0, sizeof(info->name));
  info->name_truncated = current_->name_length >= kZipNameSize;
  int64_t at =
      current_position_ + prefix_ + static_cast<int64_t>(kCentralRecordSize);
  return source_.ReadExact(at, info->name, length) ? 0 : kZipStatusInputFailure;
}

int ZipArchive::CheckLocalHeader(LocalHeader* header) {
  if (checked_) {
    *header = checked_header_;
    return 0;
  }
  const CentralRecord& r = *current_;
  const int64_t offset = static_cast<int64_t>(r.local_offset) + prefix_;
  unsigned char bytes[kZipLocalHeaderSize];
  ZipLocalHeader local;
  if (!source_.ReadExact(offset, bytes, sizeof(bytes)))
    return kZipStatusInputFailure;
  if (!DecodeZipLocalHeader(bytes, &local) || local.method != r.method ||
      (local.method != kZipMethodStored &&
       local.method != kZipMethodDeflated) ||
      (local.flags & kZipFlagsThatMatter) != (r.flags & kZipFlagsThatMatter) ||
      local.name_length != r.name_length ||
      !ZipLocalValuesAgree(local, r.crc, r.compressed_size,
                           r.uncompressed_size))
    return kZipStatusInvalid;
  // The name too: a local header of another item at this place would be
  // unpacked under one name and checked under the other.
  std::vector<char> names(2 * static_cast<size_t>(r.name_length));
  // Both names go into one buffer, central first and local second, and the two halves are
  // compared.
  const int64_t central_name =
      current_position_ + prefix_ + static_cast<int64_t>(kCentralRecordSize);
  if (!source_.ReadExact(central_name, names.data(), r.name_length) ||
      !source_.ReadExact(offset + static_cast<int64_t>(kZipLocalHeaderSize),
                         names.data() + r.name_length, r.name_length))
    return kZipStatusInputFailure;
  if (!std::equal(names.begin(), names.begin() + r.name_length,
                  names.begin() + r.name_length))
    return kZipStatusInvalid;
  // These positions exclude prefix_; callers add it when they read the extra field or locate the
  // data.
  header->extra_position = r.local_offset +
                           static_cast<int64_t>(kZipLocalHeaderSize) +
                           r.name_length;
  header->extra_length = local.extra_length;
  header->data_position = header->extra_position + header->extra_length;
  checked_header_ = *header;
  checked_ = true;
  return 0;
}

int32_t ZipArchive::GetItem(int32_t index, ZipItemInfo* info) {
  if (!open_)
    return ZipWrongHandle;
  if (info == nullptr || index < -1 || index >= count_)
    return ZipBadArgument;
  CloseReader();
  if (index == -1) {
    *info = ZipItemInfo();
    info->index = count_;
    return ZipOk;
  }
  // A hit skips the walk and the local header check and leaves the cursor where it was. Only items
  // filled without error are cached.
  if (index == cache_index_) {
    *info = cache_;
    return ZipOk;
  }
  if (GoToItem(index) != 0 || ReadCurrentName(info) != 0)
    return ZipCorrupt;
  int32_t result = FillItem(info);
  if (result == ZipOk) {
    cache_ = *info;
    cache_index_ = index;
  }
  return result;
}

int32_t ZipArchive::FillItem(ZipItemInfo* info) {
  LocalHeader header;
  if (CheckLocalHeader(&header) != 0)
    return ZipCorrupt;
  std::vector<unsigned char> extra(header.extra_length);
  if (!source_.seekable() || !source_.ReadExact(header.extra_position + prefix_,
                                                extra.data(), extra.size()))
    return ZipReadError;
  const CentralRecord& r = *current_;
  info->index = current_number_;
  info->attributes = AttributesFromExternal(r.external_attributes);
  // All three times start as the DOS stamp, and a UT block in the local extra field then replaces
  // those it carries.
  info->creation_time = info->access_time = info->modification_time =
      DosDateTimeToFileTime(r.dos_time);
  info->compressed_size = static_cast<int32_t>(r.compressed_size);
  info->uncompressed_size = static_cast<int32_t>(r.uncompressed_size);
  info->unix_mode =
      (r.version_made_by >> 8) == kHostUnix ? r.external_attributes >> 16 : 0;
  ApplyExtendedTimes(extra, info);
  return ZipOk;
}

int32_t ZipArchive::SelectItem(int32_t index) {
  if (!open_)
    return ZipWrongHandle;
  // A running reader is stopped even when the index is then refused.
  CloseReader();
  if (index < 0 || index >= count_)
    return ZipBadArgument;
  return GoToItem(index) != 0 ? ZipCorrupt : ZipOk;
}

int32_t ZipArchive::ExtractItem(int32_t index, const std::string& destination) {
  // Selecting first matters: a cached GetItem does not move the cursor, and ExtractFile reads
  // whatever record the cursor holds.
  int32_t result = SelectItem(index);
  if (result != ZipOk)
    return result;
  ZipItemInfo info;
  result = GetItem(index, &info);
  if (result != ZipOk)
    return result;
  if (info.name_truncated || IsZipLinkItem(info))
    return ZipFileError;
  if (IsZipFolderItem(info))
    return EnsureFolderChain(*root_, info.name) ? ZipOk : ZipFileError;
  std::string relative;
  if (!NormalizeZipName(destination, &relative))
    return ZipFileError;
  size_t slash = relative.rfind('/');
  if (slash != std::string::npos)
    EnsureFolderChain(*root_, relative.substr(0, slash));
  return ExtractFile(info, relative);
}

int32_t ZipArchive::ExtractFile(const ZipItemInfo& info,
                                const std::string& relative) {
  platform::FileHandle out = root_->CreateFile(relative);
  if (!out.IsOpen())
    return ZipFileError;
  out.SetPermissions(info.attributes, info.unix_mode);
  bool failed = ReadCurrentData([&out](const unsigned char* data, size_t size) {
                  return out.Write(data, size);
                }) != ZipOk;
  // Times are set only when every byte was written and the data checked; Close runs regardless,
  // and its own failure counts too.
  if (!failed)
    out.SetTimes(info.creation_time, info.access_time, info.modification_time);
  failed = !out.Close() || failed;
  return failed ? ZipWriteError : ZipOk;
}

int32_t ZipArchive::ReadCurrentData(const ZipChunkSink& sink) {
  LocalHeader header;
  // A local header that disagrees also ends as ZipWriteError here, not ZipCorrupt.
  bool failed = CheckLocalHeader(&header) != 0;
  if (!failed) {
    ZipItemData data{header.data_position + prefix_, current_->compressed_size,
                     current_->uncompressed_size, current_->crc,
                     current_->method};
    if (!reader_)
      reader_ = std::make_unique<ZipItemReader>();
    reader_->Begin(&source_, data);
    reading_ = true;
    const unsigned char* chunk = nullptr;
    int n = 0;
    // The loop goes on while Next gives a positive chunk length; 0 ends the data and a negative
    // value counts as failure.
    while ((n = reader_->Next(&chunk)) > 0) {
      if (!sink(chunk, static_cast<size_t>(n))) {
        failed = true;
        break;
      }
    }
    failed = failed || n < 0;
  }
  // A CRC mismatch means the bytes handed on are not the item's.
  failed = CloseReader() != 0 || failed;
  return failed ? ZipWriteError : ZipOk;
}

int32_t ZipArchive::ReadItem(int32_t index, const ZipChunkSink& sink) {
  const int32_t result = SelectItem(index);
  return result != ZipOk ? result : ReadCurrentData(sink);
}

int32_t ZipArchive::LocateItem(int32_t index, ZipItemData* data) {
  const int32_t result = SelectItem(index);
  if (result != ZipOk)
    return result;
  // prefix_ is added below, so the position handed out is absolute in the file.
  LocalHeader header;
  if (CheckLocalHeader(&header) != 0)
    return ZipCorrupt;
  *data =
      ZipItemData{header.data_position + prefix_, current_->compressed_size,
                  current_->uncompressed_size, current_->crc, current_->method};
  return ZipOk;
}

int64_t ZipArchive::LocalHeaderPosition(int32_t index) {
  if (!open_ || index < 0 || index >= count_)
    return -1;
  CloseReader();
  if (GoToItem(index) != 0)
    return -1;
  return static_cast<int64_t>(current_->local_offset) + prefix_;
}

int64_t ZipArchive::UncompressedTotal() {
  if (!open_)
    return -1;
  CloseReader();
  // Walks every record from the first and leaves the cursor on the last; 65535 items of under 4
  // GiB each stay far within int64_t.
  int64_t total = 0;
  for (int32_t i = 0; i < count_; ++i) {
    if (GoToItem(i) != 0)
      return -1;
    total += current_->uncompressed_size;
  }
  return total;
}

int ZipArchive::CloseReader() {
  // Only a reader with an item in progress is closed, and its Close result is what ReadCurrentData
  // counts as failure.
  if (!reading_)
    return 0;
  reading_ = false;
  return reader_->Close();
}

int32_t ZipArchive::Close() {
  if (!open_)
    return ZipWrongHandle;
  CloseReader();
  source_.Close();
  root_.reset();
  open_ = false;
  // directory_offset_ is left as it was, but with open_ false DirectoryPosition answers -1 and the
  // item calls refuse.
  count_ = 0;
  prefix_ = 0;
  current_valid_ = false;
  checked_ = false;
  cache_index_ = -1;
  return ZipOk;
}
