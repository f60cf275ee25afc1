/*
 * Reads and writes a package's index: a line-based text naming the package, its size and version,
 * then one line per item giving its type, mode, size, BLAKE2b hash, zip method, compressed size
 * and the offsets of its local header and data. Parse walks the text with LineParser, taking the
 * header lines in a fixed order and then the item lines, each checked field by field by ParseItem;
 * the index is set only once every line and the span check pass. Text writes the same layout, so
 * an index whose names are sorted survives a round trip. Hasher wraps libsodium's generic hash
 * with a 32-byte digest.
 */
#include "engine/package_index.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include "engine/install_manifest.h"

namespace {

constexpr size_t kHashSize = 32;
// Size of the fixed part of a zip local file header, which comes before its name and extra field.
constexpr uint64_t kLocalHeaderFixedSize = 30;
// Caps every parsed number so it also fits int64_t, the type the version is stored in.
constexpr uint64_t kMaxNumber = static_cast<uint64_t>(INT64_MAX);
constexpr uint32_t kMaxMode = 07777;
// The fields are type, mode, size, hash, method, compressed size, header offset, data offset and
// name.
constexpr size_t kItemFields = 9;

const char* TypeWord(PackageIndexItem::Type type) {
  switch (type) {
    case PackageIndexItem::Type::kFolder:
      return "folder";
    case PackageIndexItem::Type::kLink:
      return "link";
    case PackageIndexItem::Type::kFile:
      break;
  }
  // kFile, and any value outside the enum, gives "file".
  return "file";
}

bool ParseType(const std::string& word, PackageIndexItem::Type* type) {
  for (auto candidate :
       {PackageIndexItem::Type::kFile, PackageIndexItem::Type::kFolder,
        PackageIndexItem::Type::kLink}) {
    if (word == TypeWord(candidate)) {
      *type = candidate;
      return true;
    }
  }
  return false;
}

// Decimal, no sign, no leading zero, at most kMaxNumber.
bool ParseNumber(const std::string& text, uint64_t* value) {
  // At most nineteen digits: even nineteen nines stay below 2^64, so the loop below cannot wrap
  // before the kMaxNumber check. Refusing a leading zero keeps one text per number, while "0"
  // itself is still taken.
  if (text.empty() || text.size() > 19 ||
      text.find_first_not_of("0123456789") != std::string::npos ||
      (text.size() > 1 && text[0] == '0')) {
    return false;
  }
  uint64_t result = 0;
  for (char c : text)
    result = result * 10 + static_cast<uint64_t>(c - '0');
  if (result > kMaxNumber)
    return false;
  *value = result;
  return true;
}

bool ParseMode(const std::string& text, uint32_t* mode) {
  if (text.size() != 4 ||
      text.find_first_not_of("01234567") != std::string::npos)
    return false;
  *mode = static_cast<uint32_t>(std::stoul(text, nullptr, 8));
  return *mode <= kMaxMode;
}

// Lowercase only, so a hash reads back only in the form HashText writes.
int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

bool ParseHash(const std::string& text, PackageIndexItem::Hash* hash) {
  if (text.size() != 2 * kHashSize)
    return false;
  // Two digits per byte, high nibble first: "a0" gives 160.
  for (size_t i = 0; i < kHashSize; ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0)
      return false;
    (*hash)[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

std::string HashText(const PackageIndexItem::Hash& hash) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : hash) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// The index names items as an unpacking would place them: relative, no
// empty, "." or ".." component, no NUL (which no file system takes).
bool IsItemName(const std::string& name) {
  // Splitting on '/' below means a leading slash yields an empty first part and a trailing or
  // doubled slash an empty later one, so "/a", "a/" and "a//b" are refused, as are "a/./b" and
  // "../x" for their parts.
  if (name.empty() || name.find('\0') != std::string::npos)
    return false;
  size_t start = 0;
  while (true) {
    const size_t slash = name.find('/', start);
    const std::string part = name.substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..")
      return false;
    if (slash == std::string::npos)
      return true;
    start = slash + 1;
  }
}

bool IsPackageName(const std::string& name) {
  // One plain name: no separator of either kind and no whitespace, so it cannot reach into another
  // folder.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/ \t\r\n\\") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Yields at most `count` fields, the last taking the rest of the line, spaces and all; with too
// few spaces fewer fields come back. For example, count 3 on "a b c d" gives "a", "b" and "c d".
std::vector<std::string> SplitFields(const std::string& line, size_t count) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() + 1 < count) {
    const size_t space = line.find(' ', start);
    if (space == std::string::npos)
      break;
    fields.push_back(line.substr(start, space - start));
    start = space + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

class LineParser {
 public:
  LineParser(const std::string& text, std::string* error)
      : text_(text), error_(error) {}

  // Always returns false, so a caller can return its result directly; the message carries the
  // number of the line read last.
  bool Fail(const std::string& why) {
    if (error_ != nullptr)
      *error_ = "line " + std::to_string(line_number_) + ": " + why;
    return false;
  }

  // False at the end of the text; a last line without "\n" is a fault.
  bool Next(std::string* line, bool* malformed) {
    *malformed = false;
    // At the end of the text no line is counted, which is how the end differs from a malformed
    // last line.
    if (position_ >= text_.size())
      return false;
    ++line_number_;
    const size_t newline = text_.find('\n', position_);
    if (newline == std::string::npos) {
      *malformed = true;
      Fail("the line does not end with a line feed");
      return false;
    }
    *line = text_.substr(position_, newline - position_);
    position_ = newline + 1;
    return true;
  }

  // Reads "<word> <value>" into `value`, with the header's own line number.
  bool Header(const char* word, std::string* value) {
    std::string line;
    bool malformed = false;
    if (!Next(&line, &malformed))
      return malformed ? false
                       : FailAfterEnd(std::string("the \"") + word +
                                      "\" line is missing");
    const std::string prefix = std::string(word) + " ";
    if (line.compare(0, prefix.size(), prefix) != 0)
      return Fail(std::string("expected the \"") + word + "\" line");
    *value = line.substr(prefix.size());
    return true;
  }

  // For a line that the text lacks: named as the one after the last.
  bool FailAfterEnd(const std::string& why) {
    ++line_number_;
    return Fail(why);
  }

 private:
  const std::string& text_;
  std::string* error_;
  size_t position_ = 0;
  size_t line_number_ = 0;
};

bool ParseItem(const std::string& line,
               uint64_t package_size,
               PackageIndexItem* item,
               LineParser* parser) {
  // A CRLF line would otherwise leave its carriage return inside the name field.
  if (line.find_first_of("\r\t") != std::string::npos)
    return parser->Fail("the line holds a carriage return or a tab");
  const std::vector<std::string> f = SplitFields(line, kItemFields);
  if (f.size() != kItemFields)
    return parser->Fail("an item line has nine fields");
  if (!ParseType(f[0], &item->type))
    return parser->Fail("the type is not file, folder or link");
  if (!ParseMode(f[1], &item->mode))
    return parser->Fail("the mode is not four octal digits");
  uint64_t method = 0;
  if (!ParseNumber(f[2], &item->size) || !ParseHash(f[3], &item->hash) ||
      !ParseNumber(f[4], &method) ||
      !ParseNumber(f[5], &item->compressed_size) ||
      !ParseNumber(f[6], &item->local_header_offset) ||
      !ParseNumber(f[7], &item->data_offset)) {
    return parser->Fail("a size, hash or offset is malformed");
  }
  // Unescaping and then escaping again must give back the same text, so only the canonical
  // escaping of a name is accepted and each name has exactly one spelling.
  if (!UnescapeManifestPath(f[8], &item->name) || !IsItemName(item->name) ||
      EscapeManifestPath(item->name) != f[8]) {
    return parser->Fail("the name is not a relative item name as escaped");
  }
  // 0 is stored and 8 is deflate, the only two zip methods accepted.
  if (method != PackageIndex::kStored && method != PackageIndex::kDeflated)
    return parser->Fail("the method is neither 0 nor 8");
  item->method = static_cast<uint16_t>(method);
  if (item->method == PackageIndex::kStored &&
      item->compressed_size != item->size) {
    return parser->Fail("a stored item's sizes differ");
  }
  if (item->type == PackageIndexItem::Type::kFolder &&
      (item->size != 0 || item->method != PackageIndex::kStored)) {
    return parser->Fail("a folder is stored and empty");
  }
  // Every value is below 2^63, so these sums cannot wrap.
  if (item->data_offset < item->local_header_offset + kLocalHeaderFixedSize + 1)
    return parser->Fail("the data offset is not after the local header");
  // Data that ends exactly at the package's last byte is accepted.
  if (item->data_offset + item->compressed_size > package_size)
    return parser->Fail("the item ends beyond the package");
  return true;
}

// Each span runs from an item's local header to the end of its data. Once they are sorted by
// start, any overlapping pair shows up in some pair of neighbours, so one pass is enough; spans
// that only touch, one ending where the next begins, pass.
bool SpansOverlap(const std::vector<PackageIndexItem>& items) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  spans.reserve(items.size());
  for (const PackageIndexItem& item : items) {
    spans.emplace_back(item.local_header_offset,
                       item.data_offset + item.compressed_size);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second)
      return true;
  }
  return false;
}

}  // namespace

bool PackageIndexItem::operator==(const PackageIndexItem& other) const {
  return type == other.type && mode == other.mode && size == other.size &&
         hash == other.hash && method == other.method &&
         compressed_size == other.compressed_size &&
         local_header_offset == other.local_header_offset &&
         data_offset == other.data_offset && name == other.name;
}

struct PackageIndex::Hasher::State {
  crypto_generichash_state hash;
};

PackageIndex::Hasher::Hasher() : state_(std::make_unique<State>()) {
  // Safe to repeat; BLAKE2b works without it, so a failure is no reason
  // to stop.
  if (sodium_init() < 0) {
  }
  // Unkeyed, with a 32-byte digest.
  crypto_generichash_init(&state_->hash, nullptr, 0, kHashSize);
}

PackageIndex::Hasher::~Hasher() = default;

void PackageIndex::Hasher::Update(const void* data, size_t size) {
  if (size == 0)
    return;
  crypto_generichash_update(&state_->hash,
                            static_cast<const unsigned char*>(data), size);
}

PackageIndexItem::Hash PackageIndex::Hasher::Final() {
  PackageIndexItem::Hash hash{};
  crypto_generichash_final(&state_->hash, hash.data(), hash.size());
  return hash;
}

// One-shot hash of a whole string, the same as feeding it to a Hasher in any number of pieces.
PackageIndexItem::Hash PackageIndex::HashOf(const std::string& content) {
  Hasher hasher;
  hasher.Update(content.data(), content.size());
  return hasher.Final();
}

std::string PackageIndex::Text() const {
  // The lines come in the order Parse demands. Items are written in their stored order, so the
  // text parses back only if their names are strictly ascending.
  std::string text = std::string(kFormatLine) + "\n";
  text += "name " + package_name + "\n";
  text += "size " + std::to_string(package_size) + "\n";
  text += "version " + std::to_string(version) + "\n";
  for (const PackageIndexItem& item : items) {
    char mode[8];
    // Masking to 07777 keeps "%04o" at exactly four octal digits, as ParseMode requires.
    std::snprintf(mode, sizeof mode, "%04o", item.mode & kMaxMode);
    text += std::string(TypeWord(item.type)) + " " + mode + " " +
            std::to_string(item.size) + " " + HashText(item.hash) + " " +
            std::to_string(item.method) + " " +
            std::to_string(item.compressed_size) + " " +
            std::to_string(item.local_header_offset) + " " +
            std::to_string(item.data_offset) + " " +
            EscapeManifestPath(item.name) + "\n";
  }
  return text;
}

bool PackageIndex::Parse(const std::string& text,
                         PackageIndex* index,
                         std::string* error) {
  LineParser parser(text, error);
  // Built apart and moved into *index only at the end, so a failed parse leaves *index as it was.
  PackageIndex parsed;
  std::string line;
  bool malformed = false;
  if (!parser.Next(&line, &malformed))
    return malformed ? false : parser.FailAfterEnd("the text is empty");
  if (line != kFormatLine)
    return parser.Fail(std::string("the first line is not \"") + kFormatLine +
                       "\"");
  std::string value;
  if (!parser.Header("name", &parsed.package_name))
    return false;
  if (!IsPackageName(parsed.package_name))
    return parser.Fail("the package name is not one plain file name");
  if (!parser.Header("size", &value))
    return false;
  if (!ParseNumber(value, &parsed.package_size))
    return parser.Fail("the package size is not a decimal number");
  if (!parser.Header("version", &value))
    return false;
  uint64_t version = 0;
  if (!ParseNumber(value, &version))
    return parser.Fail("the version is not a decimal number");
  parsed.version = static_cast<int64_t>(version);

  // Next returns false both at the end of the text and on a last line without a line feed;
  // `malformed` tells which.
  while (parser.Next(&line, &malformed)) {
    PackageIndexItem item;
    if (!ParseItem(line, parsed.package_size, &item, &parser))
      return false;
    // The order is strict, so a repeated name fails here as well.
    if (!parsed.items.empty() && !(parsed.items.back().name < item.name))
      return parser.Fail("the names are not in strictly ascending order");
    parsed.items.push_back(std::move(item));
  }
  if (malformed)
    return false;
  // No single line is at fault, so this message carries no line number.
  if (SpansOverlap(parsed.items)) {
    if (error != nullptr)
      *error = "the items' byte spans overlap";
    return false;
  }
  *index = std::move(parsed);
  return true;
}

bool PackageIndex::Load(const std::string& path,
                        PackageIndex* index,
                        std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // The whole file is read at once in binary mode, so Parse sees its bytes unchanged.
  if (in)
    text << in.rdbuf();
  if (!in || in.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  return Parse(text.str(), index, error);
}
