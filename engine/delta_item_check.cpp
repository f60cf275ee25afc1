/*
 * Installs one package item into the staging folder from a span of package bytes already fetched,
 * after checking it against its index entry. Install checks that the local header and the data lie
 * inside the span and that the header agrees with the index. It then hands files to InstallFile
 * and links to InstallLink; folders need nothing more. Both of those go through Inflate, which
 * decompresses with the shared reader, caps the output at the index's size and compares the hash.
 * Refuse records a content mismatch, as against a file system failure, in refused_, which each
 * Install clears first.
 */
#include "engine/delta_item_check.h"

#include <algorithm>
#include <cstring>

#include "platform/file_system.h"
#include "platform/system_error.h"
#include "support/text_utils.h"
#include "support/zip_local_header.h"

namespace {

// The longest link target a file system takes; a longer one is no link.
constexpr uint64_t kMaxLinkTarget = 4096;
// The owner's write bit of a POSIX mode.
constexpr uint32_t kOwnerWrite = 0200;

uint32_t Load32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Traced for 1970, 1, 1: year becomes 1969, era 4, year_of_era 369 and day_of_year 306. The sum
// 584388 + 134685 + 92 - 3 + 306 comes to exactly 719468, so the result is 0.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  return era * 146097 + year_of_era * 365 + year_of_era / 4 -
         year_of_era / 100 + day_of_year - 719468;
}

// As the full unpack reads it: no zone (taken as UTC), sloppy fields
// clamped, so both ways give a file the same time.
platform::FileTime DosTimeToFileTime(uint32_t dos) {
  // The date is the high half and the time the low half. The year since 1980 is in bits 9 and up,
  // the month in bits 5 to 8 and the day in bits 0 to 4. Hours start at bit 11, minutes are in
  // bits 5 to 10, and seconds in two-second steps are in bits 0 to 4.
  const int64_t date = dos >> 16;
  const int64_t time = dos & 0xFFFF;
  const int64_t month = std::clamp<int64_t>((date >> 5) & 0xF, 1, 12);
  const int64_t day = std::max<int64_t>(date & 0x1F, 1);
  const int64_t days = DaysFromCivil(1980 + (date >> 9), month, day);
  const int64_t seconds =
      (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
  return platform::FileTimeFromUnix(days * 86400 + seconds);
}

std::string ParentOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

std::string SystemFailure(const char* what, const std::string& name) {
  return FormatText("%s %s: %s", what, name.c_str(),
                    platform::SystemMessage(platform::LastErrorCode()).c_str());
}

// The local header at `header` says what the index says of `item`.
bool HeaderAgrees(const PackageIndexItem& item,
                  const unsigned char* header,
                  const ZipLocalHeader& local) {
  // The header's size fields are 32 bits, so an index size that does not fit can never agree; it
  // is refused here rather than cut short by the casts below.
  if (item.size > UINT32_MAX || item.compressed_size > UINT32_MAX)
    return false;
  // Every flag of kZipFlagsThatMatter except the data descriptor bit must be clear, and the
  // header's own CRC is passed as the expected one.
  if ((local.flags & (kZipFlagsThatMatter & ~kZipFlagDataDescriptor)) != 0 ||
      local.method != item.method ||
      !ZipLocalValuesAgree(local, local.crc,
                           static_cast<uint32_t>(item.compressed_size),
                           static_cast<uint32_t>(item.size)) ||
      item.local_header_offset + static_cast<uint64_t>(local.data_offset()) !=
          item.data_offset) {
    return false;
  }
  // A folder's entry carries a trailing slash, so "docs" must appear as "docs/" in the header.
  const std::string expected = item.type == PackageIndexItem::Type::kFolder
                                   ? item.name + "/"
                                   : item.name;
  return local.name_length == expected.size() &&
         std::memcmp(header + kZipLocalHeaderSize, expected.data(),
                     expected.size()) == 0;
}

}  // namespace

DeltaItemCheck::DeltaItemCheck(platform::RootFolder* staging)
    : staging_(staging) {}

std::string DeltaItemCheck::Refuse(const char* check, const std::string& name) {
  refused_ = true;
  return std::string(check) + ": " + name;
}

bool DeltaItemCheck::Install(const PackageIndexItem& item,
                             const unsigned char* span,
                             size_t size,
                             uint64_t span_first,
                             std::string* error) {
  refused_ = false;
  const uint64_t span_end = span_first + size;
  // Traced: a span from 1000 of 500 bytes ends at 1500. An item with its header at 1100, data at
  // 1150 and 300 compressed bytes ends at 1450 and passes; with 360 bytes it would end at 1510 and
  // be refused.
  if (item.local_header_offset < span_first ||
      item.local_header_offset + kZipLocalHeaderSize > span_end ||
      item.data_offset < item.local_header_offset ||
      item.data_offset + item.compressed_size > span_end) {
    *error = Refuse("outside the span", item.name);
    return false;
  }
  const unsigned char* header = span + (item.local_header_offset - span_first);
  ZipLocalHeader local;
  if (!DecodeZipLocalHeader(header, &local)) {
    *error = Refuse("no local header", item.name);
    return false;
  }
  // The name must lie in the span before it is compared.
  if (item.local_header_offset + kZipLocalHeaderSize + local.name_length >
          span_end ||
      !HeaderAgrees(item, header, local)) {
    *error = Refuse("local header differs", item.name);
    return false;
  }
  const unsigned char* data = span + (item.data_offset - span_first);
  switch (item.type) {
    case PackageIndexItem::Type::kFile:
      // Offset 10 of a ZIP local header holds the modification time and date, read as one
      // little-endian 32-bit value with the date in the high half.
      return InstallFile(item, data, local.crc, Load32(header + 10), error);
    case PackageIndexItem::Type::kLink:
      return InstallLink(item, data, local.crc, error);
    case PackageIndexItem::Type::kFolder:
      break;
  }
  return true;
}

template <typename Sink>
bool DeltaItemCheck::Inflate(const PackageIndexItem& item,
                             const unsigned char* data,
                             uint32_t crc,
                             Sink sink,
                             std::string* error) {
  ZipItemData zip;
  zip.compressed_size = static_cast<uint32_t>(item.compressed_size);
  zip.uncompressed_size = static_cast<uint32_t>(item.size);
  zip.crc = crc;
  zip.method = item.method;
  reader_.Begin(data, static_cast<size_t>(item.compressed_size), zip);
  PackageIndex::Hasher hasher;
  uint64_t produced = 0;
  for (;;) {
    const unsigned char* chunk = nullptr;
    const int got = reader_.Next(&chunk);
    if (got == 0)
      break;
    if (got < 0) {
      reader_.Close();
      *error = Refuse("data damaged", item.name);
      return false;
    }
    // The size check comes before hashing and the sink, so a chunk that would pass the index's
    // size is never written.
    produced += static_cast<uint64_t>(got);
    // Never more than the index allows reaches the disk.
    if (produced > item.size) {
      reader_.Close();
      *error = Refuse("size differs", item.name);
      return false;
    }
    hasher.Update(chunk, static_cast<size_t>(got));
    // A failing sink ends Inflate without an error and without Refuse; the caller fills in the
    // reason.
    if (!sink(chunk, static_cast<size_t>(got))) {
      reader_.Close();
      return false;
    }
  }
  // The hash below is the check that counts; the CRC-32 adds nothing.
  reader_.Close();
  if (produced != item.size) {
    *error = Refuse("size differs", item.name);
    return false;
  }
  if (hasher.Final() != item.hash) {
    *error = Refuse("hash differs", item.name);
    return false;
  }
  return true;
}

bool DeltaItemCheck::InstallFile(const PackageIndexItem& item,
                                 const unsigned char* data,
                                 uint32_t crc,
                                 uint32_t dos_time,
                                 std::string* error) {
  const std::string parent = ParentOf(item.name);
  if (!parent.empty() && !staging_->CreateFolders(parent)) {
    *error = SystemFailure("Could not create the folder of", item.name);
    return false;
  }
  // Traced: mode 0444 with a creation mask of 022 gives 0444 | 0200, that is 0644; only the
  // permission bits are kept.
  const uint32_t mode =
      (item.mode & 0777 & ~platform::FileCreationMask()) | kOwnerWrite;
  std::string temporary;
  platform::FileHandle out =
      staging_->CreateTemporaryFile(item.name, mode, &temporary);
  if (!out.IsOpen()) {
    *error = SystemFailure("Could not create a file for", item.name);
    return false;
  }
  bool wrote = true;
  const bool checked = Inflate(
      item, data, crc,
      [&](const unsigned char* chunk, size_t size) {
        wrote = out.Write(chunk, size);
        return wrote;
      },
      error);
  // Inflate leaves `error` unset when the write failed, so the system's message is filled in here.
  if (!wrote)
    *error = SystemFailure("Could not write", item.name);
  bool placed = checked && wrote;
  const platform::FileTime time = DosTimeToFileTime(dos_time);
  if (placed && !out.SetTimes(time, time, time)) {
    *error = SystemFailure("Could not set the time of", item.name);
    placed = false;
  }
  // Closing runs on every path, but its failure counts only when nothing failed before, so an
  // earlier reason is kept.
  if (!out.Close() && placed) {
    *error = SystemFailure("Could not write", item.name);
    placed = false;
  }
  // The temporary file takes the item's name only after every step above succeeded; on any failure
  // it is removed.
  if (placed && !staging_->Replace(temporary, item.name)) {
    *error = SystemFailure("Could not put in place", item.name);
    placed = false;
  }
  if (!placed)
    staging_->RemoveFile(temporary);
  return placed;
}

bool DeltaItemCheck::InstallLink(const PackageIndexItem& item,
                                 const unsigned char* data,
                                 uint32_t crc,
                                 std::string* error) {
  // The target is collected in memory, so its size is capped before inflating.
  if (item.size > kMaxLinkTarget) {
    *error = Refuse("size differs", item.name);
    return false;
  }
  std::string target;
  if (!Inflate(
          item, data, crc,
          [&target](const unsigned char* chunk, size_t size) {
            target.append(reinterpret_cast<const char*>(chunk), size);
            return true;
          },
          error)) {
    return false;
  }
  const std::string parent = ParentOf(item.name);
  if (!parent.empty() && !staging_->CreateFolders(parent)) {
    *error = SystemFailure("Could not create the folder of", item.name);
    return false;
  }
  // This is checked after the folders exist; the link is then made directly at its name, with no
  // temporary file.
  if (!staging_->LinkStaysInside(item.name, target)) {
    *error = Refuse("link leads outside", item.name);
    return false;
  }
  if (!staging_->CreateLink(item.name, target)) {
    *error = SystemFailure("Could not make the link", item.name);
    return false;
  }
  return true;
}
