#include "engine/package_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Sixty-four lower-case hex digits, the only shape the hash field takes, as the short and
// upper-case cases show.
const std::string kHashA(64, 'a');

// A well-formed index whose item lines tests replace one at a time.
std::string Index(const std::string& items) {
  return "package index 1\nname Lumenfield-3.zip\nsize 1000\nversion 3\n" +
         items;
}

// The name is the ninth and last field, after a single blank.
std::string Item(const std::string& fields_before_name,
                 const std::string& name) {
  return fields_before_name + " " + name + "\n";
}

// Items are in ascending byte order of name ("bin", then "bin/odd...", then "bin/run me"), and
// their spans follow each other without overlap. The folder runs 0 to 34, the file 34 to 978 (78 +
// 900) and the link 978 to 1023 (1020 + 3), all inside the package size of 4000.
PackageIndex Sample() {
  PackageIndex index;
  index.package_name = "Lumenfield-3.zip";
  index.package_size = 4000;
  index.version = 12;
  PackageIndexItem folder;
  folder.type = PackageIndexItem::Type::kFolder;
  folder.mode = 0755;
  folder.hash = PackageIndex::HashOf("");
  folder.local_header_offset = 0;
  folder.data_offset = 34;
  folder.name = "bin";
  PackageIndexItem file;
  file.mode = 04755;
  file.size = 5000;
  file.hash = PackageIndex::HashOf("program");
  file.method = PackageIndex::kDeflated;
  file.compressed_size = 900;
  file.local_header_offset = 34;
  file.data_offset = 78;
  file.name = "bin/run me";
  PackageIndexItem link;
  link.type = PackageIndexItem::Type::kLink;
  link.mode = 0777;
  link.size = 3;
  link.hash = PackageIndex::HashOf("run");
  link.compressed_size = 3;
  link.local_header_offset = 978;
  link.data_offset = 1020;
  // The name holds a backslash, a control byte and a byte above 0x7F, each of which the text must
  // escape.
  link.name = "bin/odd\\\x01name\xff";
  index.items = {folder, link, file};
  return index;
}

TEST(PackageIndexTest, TextParsesBackToTheSameIndex) {
  const PackageIndex index = Sample();
  const std::string text = index.Text();
  // Names are escaped as the install manifest escapes them.
  EXPECT_NE(text.find(" bin/odd\\\\\\x01name\\xFF\n"), std::string::npos)
      << text;
  // The mode 04755 is written in octal as 4755, with its special bits kept.
  EXPECT_NE(text.find("file 4755 5000 "), std::string::npos) << text;

  PackageIndex parsed;
  std::string error;
  ASSERT_TRUE(PackageIndex::Parse(text, &parsed, &error)) << error;
  EXPECT_EQ(parsed.package_name, index.package_name);
  EXPECT_EQ(parsed.package_size, index.package_size);
  EXPECT_EQ(parsed.version, index.version);
  EXPECT_EQ(parsed.items, index.items);
  // Writing the parsed index gives the same bytes, so the text form has one spelling per index.
  EXPECT_EQ(parsed.Text(), text);
}

TEST(PackageIndexTest, HashIsBlake2b256) {
  // BLAKE2b-256 of "abc" (RFC 7693's input with a 32-byte output).
  const PackageIndexItem::Hash hash = PackageIndex::HashOf("abc");
  // At two digits a byte, the 64 digits plus terminator fit only a 32-byte hash; the size 3 given
  // to snprintf leaves room for the NUL each call writes.
  char hex[65] = {};
  for (size_t i = 0; i < hash.size(); ++i)
    std::snprintf(hex + 2 * i, 3, "%02x", hash[i]);
  EXPECT_EQ(std::string(hex),
            "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
}

TEST(PackageIndexTest, AnIndexWithoutItemsIsValid) {
  PackageIndex parsed;
  std::string error;
  EXPECT_TRUE(PackageIndex::Parse(Index(""), &parsed, &error)) << error;
  EXPECT_TRUE(parsed.items.empty());
}

TEST(PackageIndexTest, RefusesMalformedTextAndNamesTheLine) {
  // A valid item: method 8, compressed size 5, local header at 0 and data at 40, so it ends at 45,
  // well inside the size of 1000.
  const std::string good = "file 0644 10 " + kHashA + " 8 5 0 40";
  const std::string header = "package index 1\nname Lumenfield-3.zip\n";
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "line 1: the text is empty"},
      {"other format", "package index 2\n", "line 1: the first line"},
      {"carriage return", "package index 1\r\n", "line 1: the first line"},
      {"no final line feed", Index(Item(good, "a")).substr(0, 100),
       "line 5: the line does not end"},
      {"header missing", header, "line 3: the \"size\" line is missing"},
      {"headers swapped", header + "version 3\nsize 1000\n",
       "line 3: expected the \"size\""},
      {"package name with slash",
       "package index 1\nname a/b.zip\nsize 1\nversion 1\n",
       "line 2: the package name"},
      {"package name with blank",
       "package index 1\nname a b.zip\nsize 1\nversion 1\n",
       "line 2: the package name"},
      {"negative version", header + "size 1000\nversion -3\n",
       "line 4: the version"},
      {"leading zero size", header + "size 01000\nversion 3\n",
       "line 3: the package size"},
      {"huge size", header + "size 99999999999999999999\nversion 3\n",
       "line 3: the package size"},
      {"blank line", Index("\n"), "line 5: an item line has nine fields"},
      {"unknown type", Index(Item("pipe" + good.substr(4), "a")),
       "line 5: the type"},
      {"mode not octal",
       Index(Item("file 0648 10 " + kHashA + " 8 5 0 40", "a")),
       "line 5: the mode"},
      {"mode too short",
       Index(Item("file 644 10 " + kHashA + " 8 5 0 40", "a")),
       "line 5: the mode"},
      {"short hash",
       Index(Item("file 0644 10 " + kHashA.substr(1) + " 8 5 0 40", "a")),
       "line 5: a size, hash or offset"},
      {"upper-case hash",
       Index(Item("file 0644 10 " + std::string(64, 'A') + " 8 5 0 40", "a")),
       "line 5: a size, hash or offset"},
      {"two blanks", Index(Item("file 0644  10 " + kHashA + " 8 5 0 40", "a")),
       "line 5: a size, hash or offset"},
      {"signed offset",
       Index(Item("file 0644 10 " + kHashA + " 8 5 +0 40", "a")),
       "line 5: a size, hash or offset"},
      {"too few fields", Index("file 0644 10 " + kHashA + " 8 5 0\n"),
       "line 5: an item line has nine fields"},
      {"unknown method",
       Index(Item("file 0644 10 " + kHashA + " 12 5 0 40", "a")),
       "line 5: the method"},
      {"stored sizes differ",
       Index(Item("file 0644 10 " + kHashA + " 0 5 0 40", "a")),
       "line 5: a stored item's sizes differ"},
      {"folder with content",
       Index(Item("folder 0755 10 " + kHashA + " 0 10 0 40", "a")),
       "line 5: a folder"},
      {"data inside the local header",
       Index(Item("file 0644 10 " + kHashA + " 8 5 10 40", "a")),
       "line 5: the data offset"},
      {"item beyond the package",
       Index(Item("file 0644 10 " + kHashA + " 8 5 0 996", "a")),
       "line 5: the item ends beyond"},
      {"offset sum that would wrap",
       Index(
           Item("file 0644 10 " + kHashA + " 8 9223372036854775807 0 40", "a")),
       "line 5: the item ends beyond"},
      {"empty name", Index(good + " \n"), "line 5: the name"},
      {"absolute name", Index(Item(good, "/etc/passwd")), "line 5: the name"},
      {"dot-dot name", Index(Item(good, "a/../../b")), "line 5: the name"},
      {"dot name", Index(Item(good, "./a")), "line 5: the name"},
      {"empty component", Index(Item(good, "a//b")), "line 5: the name"},
      {"folder with trailing slash", Index(Item(good, "a/")),
       "line 5: the name"},
      {"bad escape", Index(Item(good, "a\\q")), "line 5: the name"},
      {"escape not canonical", Index(Item(good, "\\x41")), "line 5: the name"},
      {"escaped NUL", Index(Item(good, "a\\x00")), "line 5: the name"},
      {"raw control byte", Index(Item(good, "a\tb")), "line 5: the line holds"},
      {"names out of order",
       Index(Item(good, "b") +
             Item("file 0644 10 " + kHashA + " 8 5 100 140", "a")),
       "line 6: the names are not in strictly ascending order"},
      {"name twice",
       Index(Item(good, "a") +
             Item("file 0644 10 " + kHashA + " 8 5 100 140", "a")),
       "line 6: the names are not in strictly ascending order"},
      {"overlapping spans",
       Index(Item(good, "a") +
             Item("file 0644 10 " + kHashA + " 8 5 44 80", "b")),
       "the items' byte spans overlap"},
  };
  // Each refusal must leave the output index as it was and give an error that starts with the
  // expected text; rfind at position 0 is a prefix check.
  for (const Case& c : cases) {
    PackageIndex index;
    index.package_name = "unchanged";
    std::string error;
    EXPECT_FALSE(PackageIndex::Parse(c.text, &index, &error)) << c.what;
    EXPECT_EQ(error.rfind(c.error, 0), 0u)
        << c.what << ": got \"" << error << "\"";
    EXPECT_EQ(index.package_name, "unchanged") << c.what;
  }
}

}  // namespace
