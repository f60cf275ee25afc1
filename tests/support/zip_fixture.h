// Test helpers for the zip reader: a hand-made archive writer whose every
// field can be bent (for damaged and hostile archives), running the real
// archivers, and comparing an extracted tree with its source.
#ifndef TESTS_SUPPORT_ZIP_FIXTURE_H_
#define TESTS_SUPPORT_ZIP_FIXTURE_H_

#include <sys/stat.h>
#include <zlib.h>

#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/temp_folder.h"

namespace zip_fixture {

inline void Put16(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

inline void Put32(std::string* out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

inline uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uInt>(data.size())));
}

inline std::string RawDeflate(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// One item of a hand-made archive. Unset overrides take the true values.
struct Entry {
  std::string name;
  std::string data;
  uint16_t method = 8;
  uint16_t version_made_by = (3 << 8) | 30;  // Unix host
  uint32_t external = 0100644u << 16;
  uint16_t flags = 0;
  uint32_t dos_time = (40u << 25) | (1u << 21) | (2u << 16);  // 2020-01-02
  std::string local_extra;
  std::optional<uint32_t> crc;
  std::optional<uint32_t> uncompressed_size;
  std::optional<std::string> stored_bytes;  // replaces the compressed data
  // Flag bit 3: zeros in the local header, the values in a descriptor after
  // the data (with or without its signature; its values may be bent).
  bool descriptor = false;
  bool descriptor_signature = true;
  std::optional<uint32_t> descriptor_crc;
  std::optional<uint32_t> descriptor_compressed_size;
  std::optional<uint32_t> descriptor_uncompressed_size;
  // The flag without the descriptor after the data.
  bool descriptor_written = true;
  // The local header states these (and its CRC) even with a descriptor.
  std::optional<uint32_t> local_size;
  // How often the central directory lists the item (0, 1 or 2), and what
  // it says unlike the local header.
  int listed = 1;
  std::optional<std::string> central_name;
  std::optional<uint32_t> central_crc;
  std::optional<uint32_t> central_size;
  std::optional<uint16_t> central_flags;
  std::optional<uint16_t> central_method;
  // Added to the local header's offset in the central record.
  uint32_t central_offset_shift = 0;
  // No local record of its own: its central record names `central_offset`,
  // where another item's data holds (or does not hold) its local header.
  bool local_record = true;
  uint32_t central_offset = 0;
  // Its central record comes before those of every other item (the
  // directory's order need not be the order of the data).
  bool central_first = false;
};

inline Entry FileEntry(const std::string& name, const std::string& data) {
  Entry entry;
  entry.name = name;
  entry.data = data;
  return entry;
}

inline Entry FolderEntry(const std::string& name) {
  Entry entry;
  entry.name = name;
  entry.method = 0;
  entry.external = (040755u << 16) | 0x10;
  return entry;
}

// The local record (header, name, extra, data, descriptor) of `entry` as
// BuildZip writes it.
inline std::string LocalRecord(const Entry& entry);

// Writes a whole archive: `prefix` bytes first (offsets not adjusted), then
// local headers with data, the central directory and the end record.
inline std::string BuildZip(const std::vector<Entry>& entries,
                            const std::string& comment = std::string(),
                            const std::string& prefix = std::string()) {
  std::string body;
  std::string central_front;
  std::string central;
  uint32_t listed = 0;
  for (const Entry& e : entries) {
    std::string packed = e.stored_bytes  ? *e.stored_bytes
                         : e.method == 8 ? RawDeflate(e.data)
                                         : e.data;
    uint32_t crc = e.crc ? *e.crc : Crc32(e.data);
    uint32_t size = e.uncompressed_size ? *e.uncompressed_size
                                        : static_cast<uint32_t>(e.data.size());
    const std::string central_name = e.central_name ? *e.central_name : e.name;
    auto header = [&](std::string* out, bool local) {
      const bool zeros = local && e.descriptor && !e.local_size;
      const uint16_t flags = e.flags | (e.descriptor ? 0x8 : 0);
      Put16(out, 20);
      Put16(out, !local && e.central_flags ? *e.central_flags : flags);
      Put16(out, !local && e.central_method ? *e.central_method : e.method);
      Put32(out, e.dos_time);
      Put32(out, zeros ? 0 : !local && e.central_crc ? *e.central_crc : crc);
      Put32(out, zeros ? 0 : static_cast<uint32_t>(packed.size()));
      Put32(out, zeros                      ? 0
                 : !local && e.central_size ? *e.central_size
                 : local && e.local_size    ? *e.local_size
                                            : size);
      Put16(out,
            static_cast<uint32_t>(local ? e.name.size() : central_name.size()));
      Put16(out, local ? static_cast<uint32_t>(e.local_extra.size()) : 0);
    };
    uint32_t offset =
        e.local_record ? static_cast<uint32_t>(body.size()) : e.central_offset;
    if (e.local_record) {
      Put32(&body, 0x04034b50);
      header(&body, true);
      body += e.name + e.local_extra + packed;
    }
    if (e.local_record && e.descriptor && e.descriptor_written) {
      if (e.descriptor_signature)
        Put32(&body, 0x08074b50);
      Put32(&body, e.descriptor_crc ? *e.descriptor_crc : crc);
      Put32(&body, e.descriptor_compressed_size
                       ? *e.descriptor_compressed_size
                       : static_cast<uint32_t>(packed.size()));
      Put32(&body, e.descriptor_uncompressed_size
                       ? *e.descriptor_uncompressed_size
                       : size);
    }
    for (int i = 0; i < e.listed; ++i) {
      std::string* out = e.central_first ? &central_front : &central;
      Put32(out, 0x02014b50);
      Put16(out, e.version_made_by);
      header(out, false);
      Put16(out, 0);  // comment length
      Put16(out, 0);  // disk
      Put16(out, 0);  // internal attributes
      Put32(out, e.external);
      Put32(out, offset + e.central_offset_shift);
      *out += central_name;
    }
    listed += e.listed;
  }
  central = central_front + central;
  std::string end;
  Put32(&end, 0x06054b50);
  Put16(&end, 0);
  Put16(&end, 0);
  Put16(&end, listed);
  Put16(&end, listed);
  Put32(&end, static_cast<uint32_t>(central.size()));
  Put32(&end, static_cast<uint32_t>(body.size()));
  Put16(&end, static_cast<uint32_t>(comment.size()));
  return prefix + body + central + end + comment;
}

inline std::string LocalRecord(const Entry& entry) {
  std::string zip = BuildZip({entry});
  return zip.substr(0, zip.find("PK\1\2"));
}

// An extended-timestamp extra block with the times given (flags bit 0
// modification, 1 access, 2 creation).
inline std::string UtBlock(uint8_t flags, const std::vector<uint32_t>& times) {
  std::string data(1, static_cast<char>(flags));
  for (uint32_t t : times)
    Put32(&data, t);
  std::string block = "UT";
  Put16(&block, static_cast<uint32_t>(data.size()));
  return block + data;
}

inline int Run(const std::string& command) {
  return std::system(command.c_str());
}

inline std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A small tree that exercises what archivers differ on: nested folders, an
// empty folder, an empty file, an executable, a read-only file, a
// compressible file above the 16 KB chunk size and a random one.
inline void MakeSampleTree(const std::string& root) {
  namespace fs = boost::filesystem;
  fs::create_directories(root + "/bin");
  fs::create_directories(root + "/share/doc/deep");
  fs::create_directories(root + "/empty");
  WriteFile(root + "/bin/app", "#!/bin/sh\necho app\n");
  chmod((root + "/bin/app").c_str(), 0755);
  WriteFile(root + "/share/empty.txt", "");
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "line " + std::to_string(i) + " of the readme\n";
  WriteFile(root + "/share/doc/readme.txt", text);
  std::string noise;
  uint32_t state = 12345;
  for (int i = 0; i < 70000; ++i) {
    state = state * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(state >> 24));
  }
  WriteFile(root + "/share/doc/deep/noise.bin", noise);
  WriteFile(root + "/share/locked.cfg", "key=value\n");
  chmod((root + "/share/locked.cfg").c_str(), 0444);
}

// Every entry below `folder` whose name marks it as an unpacker's
// temporary file. Also called while an unpacking runs, when entries may
// vanish under the walk: errors end the walk instead of throwing.
inline std::vector<std::string> TemporaryFiles(const std::string& folder) {
  std::vector<std::string> found;
  boost::system::error_code error;
  for (boost::filesystem::recursive_directory_iterator it(folder, error), end;
       it != end && !error; it.increment(error)) {
    if (it->path().filename().string().rfind(".unzip-", 0) == 0)
      found.push_back(it->path().string());
  }
  return found;
}

// Makes the sample tree in `source` and packs it with an archiver's
// `command`, run in that folder: ARCHIVE in it stands for `archive`, a
// leading PYTHON for a zipfile script that takes the compression method.
// The command's exit status.
inline int PackSampleTree(const std::string& source,
                          std::string command,
                          const std::string& archive) {
  static const char kPythonZip[] =
      "python3 -c 'import os,sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1],\"w\",int(sys.argv[2]))\n"
      "for d,ds,fs in os.walk(\".\"):\n"
      " for n in sorted(ds+fs): z.write(os.path.join(d,n))\n"
      "z.close()' ARCHIVE ";
  MakeSampleTree(source);
  if (command.rfind("PYTHON", 0) == 0)
    command.replace(0, 6, kPythonZip);
  command.replace(command.find("ARCHIVE"), 7, Quote(archive));
  return Run("cd " + Quote(source) + " && " + command);
}

struct FileFacts {
  std::string content;
  unsigned mode = 0;
  bool folder = false;
};

// Every path below `root` (relative) with its content and permission bits.
inline std::map<std::string, FileFacts> ListTree(const std::string& root) {
  namespace fs = boost::filesystem;
  std::map<std::string, FileFacts> tree;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    std::string relative = it->path().string().substr(root.size() + 1);
    struct stat st {};
    lstat(it->path().c_str(), &st);
    FileFacts facts;
    facts.folder = S_ISDIR(st.st_mode);
    facts.mode = st.st_mode & 07777;
    if (S_ISREG(st.st_mode))
      facts.content = ReadFile(it->path().string());
    tree[relative] = facts;
  }
  return tree;
}

}  // namespace zip_fixture

#endif  // TESTS_SUPPORT_ZIP_FIXTURE_H_
