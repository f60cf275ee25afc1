// The signed item index of a package zip: what an update needs to fetch
// single items of the package by byte range and to check each one before
// it is used, since the zip's CRC-32 proves nothing. The publisher's tool
// writes it beside the package as "<package>.index" and signs it like the
// package.
//
// UTF-8 text, one record a line, every line ending in "\n" (no "\r"):
//
//   package index 1
//   name Lumenfield-3.zip
//   size 2250
//   version 3
//   folder 0755 0 0e5751c0...(64 hex digits) 0 0 0 34 bin
//   file 0755 4120 9a1f03...(64 hex digits) 8 1893 34 78 bin/lumenfield
//   link 0777 11 4c2e88...(64 hex digits) 0 11 1971 2014 lib/libfoo.so
//
// Line 1 is exactly "package index 1". Lines 2 to 4, in this order, give
// the package's file name (one plain name: no '/', '\', blank or NUL, not
// "." or ".."), its size in bytes and its version, as the package's signature
// names them. Every further line is one item of the zip, in strictly
// ascending byte order of the names (so no name twice), with nine fields
// separated by one space:
//   type         "file", "folder" or "link";
//   mode         the permission bits, four octal digits (at most 07777);
//   size         the uncompressed size (a link's content is its target;
//                a folder's size is 0);
//   hash         BLAKE2b-256 of the uncompressed content, 64 lower-case
//                hexadecimal digits;
//   method       0 (stored) or 8 (deflated); a stored item's compressed
//                size equals its size, a folder is stored;
//   compressed   the compressed size;
//   local        the offset of the item's local header in the zip;
//   data         the offset of the item's data: at least local + 31 (the
//                30 fixed bytes and a name), and data + compressed at most
//                the package size;
//   name         the rest of the line: the item's name relative to the
//                package root, '/'-separated, without a folder's trailing
//                '/', escaped as the install manifest escapes paths
//                (EscapeManifestPath), so it may hold blanks; no empty,
//                "." or ".." component.
// Numbers are decimal without leading zeros (below 2^63). The byte spans
// of the items (local header through data) do not overlap. Nothing else
// is allowed: no blank line, no comment, no field more or less.
//
// Parse refuses any text that breaks a rule above and names the line
// ("line 7: the mode is not four octal digits"); it never throws and
// allocates at most in proportion to the text. A value type; no shared
// state.
#ifndef ENGINE_PACKAGE_INDEX_H_
#define ENGINE_PACKAGE_INDEX_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct PackageIndexItem {
  enum class Type { kFile, kFolder, kLink };
  using Hash = std::array<uint8_t, 32>;

  Type type = Type::kFile;
  uint32_t mode = 0;
  uint64_t size = 0;
  Hash hash{};
  uint16_t method = 0;
  uint64_t compressed_size = 0;
  uint64_t local_header_offset = 0;
  uint64_t data_offset = 0;
  // Unescaped, without a folder's trailing '/'.
  std::string name;

  bool operator==(const PackageIndexItem& other) const;
};

class PackageIndex {
 public:
  static constexpr const char* kFormatLine = "package index 1";
  static constexpr uint16_t kStored = 0;
  static constexpr uint16_t kDeflated = 8;

  // BLAKE2b-256 of content given in pieces; the hash the index records.
  class Hasher {
   public:
    Hasher();
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    void Update(const void* data, size_t size);
    // Ends the hash; the object is then spent.
    PackageIndexItem::Hash Final();

   private:
    struct State;
    std::unique_ptr<State> state_;
  };
  static PackageIndexItem::Hash HashOf(const std::string& content);

  // The text described above. The caller keeps the items sorted and
  // consistent; Text does not check them (Parse of its result does).
  std::string Text() const;

  // Reads `text` into `index`. False, with `error` naming the line and the
  // fault, when anything breaks the format; `index` is then unchanged.
  static bool Parse(const std::string& text,
                    PackageIndex* index,
                    std::string* error);

  // Parse of the file at `path`; false, with `error`, when it cannot be
  // read too.
  static bool Load(const std::string& path,
                   PackageIndex* index,
                   std::string* error);

  std::string package_name;
  uint64_t package_size = 0;
  int64_t version = 0;
  std::vector<PackageIndexItem> items;
};

#endif  // ENGINE_PACKAGE_INDEX_H_
