/*
 * Tests the resource-script compiler: string literals and their escapes, byte order marks and CRLF
 * line ends, LANGUAGE scoping, errors that name file and line, file resources read beside the
 * script, several scripts compiled as one, and resource lookups in a program that links no script.
 * StringOf decodes string-table blocks so a test can read one string back by id. ErrorOf compiles
 * text under a fixed path and returns the error message. Tests that read files first write them
 * into a TempFolder.
 */
#include "tools/rc/rc_script.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <string>

#include "platform/resources.h"
#include "tests/common/temp_folder.h"

namespace {

// String ids are grouped sixteen to a block of type 6 whose id is id / 16 + 1, and the entry
// within the block is id % 16. For example, id 1037 is entry 13 of block 65, and id 5 is entry 5
// of block 1.
std::u16string StringOf(const rc::CompiledScript& script, uint32_t id) {
  for (const rc::CompiledResource& r : script.resources) {
    if (r.type != 6 || r.id != id / 16 + 1)
      continue;
    size_t at = 0;
    // Each entry is a little-endian 16-bit count followed by that many little-endian UTF-16 units;
    // earlier entries, including empty ones with count 0, are skipped by 2 * count bytes.
    for (uint32_t entry = 0;; ++entry) {
      size_t count = r.data[at] | r.data[at + 1] << 8;
      at += 2;
      if (entry == id % 16) {
        std::u16string text;
        for (size_t k = 0; k < count; ++k, at += 2)
          text += static_cast<char16_t>(r.data[at] | r.data[at + 1] << 8);
        return text;
      }
      at += 2 * count;
    }
  }
  // ADD_FAILURE marks the test failed but lets it go on, so the caller's EXPECT_EQ also shows the
  // empty text it got.
  ADD_FAILURE() << "no block for " << id;
  return u"";
}

// The fixed path makes every message begin with "/x/bad.rc:", and file names resolve under /x, as
// in '/x/missing.bmp'. A script that compiles returns "no error", so the prefix check fails and
// prints that text.
std::string ErrorOf(const std::string& text) {
  try {
    rc::CompileScript(text, "/x/bad.rc");
  } catch (const rc::RcError& error) {
    return error.what();
  }
  return "no error";
}

// A narrow \xE9 yields U+00E9 and octal \303\251 yields two characters, U+00C3 and U+00A9, while
// raw UTF-8 bytes in the source are decoded. An L prefix takes four hex digits, adjacent literals
// join, and a doubled quote is one quote.
TEST(RcScriptTest, StringEscapes) {
  struct Case {
    const char* literal;
    std::u16string expected;
  } cases[] = {
      {R"("a\nb\tc\\d")", u"a\nb\tc\\d"},
      {R"("say ""hi""")", u"say \"hi\""},
      {R"("\"q\"")", u"\"q\""},
      {R"("\x41\102C")", u"ABC"},
      {R"("\xE9t\xE9")", u"\u00e9t\u00e9"},
      {R"(L"\x263a!")", u"\u263a!"},
      {R"("caf\303\251")", u"caf\u00c3\u00a9"},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", u"caf\u00e9 \U0001F600"},
      {R"("one" " two")", u"one two"},
      {R"("")", u""},
  };
  for (const Case& c : cases) {
    // Each literal becomes string 5 of a one-entry table; the comma after the id is optional, as
    // the next test shows.
    std::string script =
        std::string("STRINGTABLE\nBEGIN\n 5, ") + c.literal + "\nEND\n";
    rc::CompiledScript compiled = rc::CompileScript(script, "t.rc");
    EXPECT_EQ(c.expected, StringOf(compiled, 5)) << c.literal;
  }
}

TEST(RcScriptTest, ByteOrderMarkAndWindowsLineEndsAreAccepted) {
  rc::CompiledScript compiled = rc::CompileScript(
      "\xEF\xBB\xBFSTRINGTABLE\r\nBEGIN\r\n  7 \"seven\"\r\nEND\r\n", "t.rc");
  EXPECT_EQ(u"seven", StringOf(compiled, 7));
}

// A LANGUAGE primary, sub pair maps to sub << 10 | primary: 7, 1 gives 1031, the default 9, 1
// gives 1033, and 12, 1 gives 1036. The expected order follows language rather than script order,
// so resources sharing a type and id come out sorted by language.
TEST(RcScriptTest, LanguageAppliesToLaterResourcesAndDefaultsToEnglishUS) {
  rc::CompiledScript compiled = rc::CompileScript(
      "STRINGTABLE { 1 \"a\" }\n"
      "LANGUAGE 7, 1\n"
      "STRINGTABLE { 1 \"b\" }\n"
      "STRINGTABLE LANGUAGE 12, 1 BEGIN 1 \"c\" END\n",
      "t.rc");
  std::vector<uint16_t> languages;
  for (const auto& r : compiled.resources)
    languages.push_back(r.language);
  EXPECT_EQ((std::vector<uint16_t>{1031, 1033, 1036}), languages);
}

// Line numbers count from 1, and a missing END is reported on the line after the input's last one.
// Ids 1003, 1004, 1018, 1020 and 1021 are named with a label and refuse control characters; a lone
// surrogate is refused in any string.
TEST(RcScriptTest, MalformedScriptsNameFileAndLine) {
  struct Case {
    const char* script;
    const char* expected;
  } cases[] = {
      {"#include <windows.h>\n", "/x/bad.rc:1: preprocessor"},
      {"STRINGTABLE\nBEGIN\n 1 \"open\nEND\n",
       "/x/bad.rc:3: unterminated string"},
      {"STRINGTABLE\nBEGIN\n 1 \"a\"\n",
       "/x/bad.rc:4: STRINGTABLE is missing its END"},
      {"STRINGTABLE\nBEGIN\n 1 \"a\"\n 1 \"b\"\nEND\n",
       "/x/bad.rc:4: duplicate string id 1"},
      {"STRINGTABLE\nBEGIN\n 70000 \"a\"\nEND\n",
       "/x/bad.rc:3: string id out of range"},
      {"STRINGTABLE\nBEGIN\n 1 two\nEND\n",
       "/x/bad.rc:3: expected a quoted string"},
      {"STRINGTABLE\nBEGIN\n 1 \"\\q\"\nEND\n", "/x/bad.rc:3: unknown escape"},
      {"STRINGTABLE\nBEGIN\n 1 \"\xC3(\"\nEND\n",
       "/x/bad.rc:3: string is not valid UTF-8"},
      {"\n\nIDB_LOGO BITMAP \"a.bmp\"\n",
       "/x/bad.rc:3: resource names are not supported"},
      {"LANGUAGE 9\n", "/x/bad.rc:2: expected ',' in LANGUAGE"},
      {"12 BITMAP\n", "/x/bad.rc:2: expected a quoted file name"},
      {"\n12 BITMAP \"missing.bmp\"\n",
       "/x/bad.rc:2: cannot read '/x/missing.bmp'"},
      {"/* never\nclosed\n", "/x/bad.rc:1: unterminated comment"},
      {"12x BITMAP \"a.bmp\"\n", "/x/bad.rc:1: malformed number"},
      {"STRINGTABLE\n@\n", "/x/bad.rc:2: unexpected character '@'"},
      // Texts that go into the uninstall entry and desktop entries.
      {"STRINGTABLE\nBEGIN\n 1003 \"P_\\nQuillon\"\nEND\n",
       "/x/bad.rc:3: string 1003 (TopicName) holds the control character "
       "U+000A"},
      {"STRINGTABLE\nBEGIN\n\n 1021 \"Lumen\" \"\\tfield\"\nEND\n",
       "/x/bad.rc:4: string 1021 (UninstallName) holds the control "
       "character U+0009"},
      {"STRINGTABLE\nBEGIN\n 1018 \"L\\x7f.lnk\"\nEND\n",
       "/x/bad.rc:3: string 1018 (ShortcutName) holds the control"},
      {"STRINGTABLE\nBEGIN\n 1020 L\"\\x0085\"\nEND\n",
       "/x/bad.rc:3: string 1020 (Publisher) holds the control"},
      {"STRINGTABLE\nBEGIN\n 1004 \"\\0\"\nEND\n",
       "/x/bad.rc:3: string 1004 (CoreName) holds the control"},
      // No UTF-8 form at all, in any string.
      {"STRINGTABLE\nBEGIN\n 1015 L\"a\\xD800b\"\nEND\n",
       "/x/bad.rc:3: string 1015 holds a lone UTF-16 surrogate U+D800"},
      {"STRINGTABLE\nBEGIN\n 5 L\"\\xDC00\"\nEND\n",
       "/x/bad.rc:3: string 5 holds a lone UTF-16 surrogate U+DC00"},
  };
  for (const Case& c : cases) {
    std::string error = ErrorOf(c.script);
    // A position of 0 means the expected text is a prefix of the message, so several
    // control-character cases check only the start of it.
    EXPECT_EQ(0u, error.find(c.expected)) << error;
  }
}

// File contents are checked by kind: text is refused as a BMP, and a six-byte icon header with
// nothing after it is refused. Four bytes beginning a PNG are taken whole.
TEST(RcScriptTest, FileResourcesAreCheckedAndReadBesideTheScript) {
  TempFolder folder;
  WriteFile(folder.Join("fake.bmp"), "not a bitmap at all, really");
  WriteFile(folder.Join("short.ico"), std::string("\0\0\1\0\2\0", 6));
  WriteFile(folder.Join("blob.png"), "\x89PNG");
  std::string script = folder.Join("t.rc");
  WriteFile(script, "3 PNG \"blob.png\"\n4 BITMAP \"fake.bmp\"\n");
  try {
    rc::CompileScriptFile(script);
    ADD_FAILURE() << "a file that is no bitmap was taken";
  } catch (const rc::RcError& error) {
    EXPECT_EQ(script + ":2: fake.bmp: not a BMP file", error.what());
  }
  WriteFile(script, "\n5 ICON \"short.ico\"\n");
  EXPECT_THROW(rc::CompileScriptFile(script), rc::RcError);

  WriteFile(script, "3 png \"blob.png\"\n");
  rc::CompiledScript compiled = rc::CompileScriptFile(script);
  ASSERT_EQ(1u, compiled.resources.size());
  // The lower-case type "png" is stored upper-case.
  EXPECT_EQ("PNG", compiled.resources[0].type_name);
  EXPECT_EQ(4u, compiled.resources[0].data.size());
  // Inputs list the script first, then each file it read, in order.
  EXPECT_EQ((std::vector<std::string>{script, folder.Join("blob.png")}),
            compiled.inputs);
}

// Inputs that are not regular files once crashed the compiler (a folder)
// or hung it (a FIFO); each is an error naming the file and the line.
TEST(RcScriptTest, InputsThatAreNoRegularFilesAreErrors) {
  TempFolder folder;
  boost::filesystem::create_directory(folder.Join("folder.png"));
  // The FIFO is made so the compiler must refuse it rather than block on reading it.
  ASSERT_EQ(0, mkfifo(folder.Join("fifo.png").c_str(), 0600));
  const std::string script = folder.Join("t.rc");
  for (const char* name : {"folder.png", "fifo.png", "missing.png"}) {
    WriteFile(script, std::string("\n3 PNG \"") + name + "\"\n");
    try {
      rc::CompileScriptFile(script);
      ADD_FAILURE() << name << " was taken";
    } catch (const rc::RcError& error) {
      EXPECT_EQ(0u, std::string(error.what()).find(script + ":2: cannot read"))
          << error.what();
    }
  }
  for (const char* name : {"folder.png", "fifo.png"}) {
    try {
      rc::CompileScriptFile(folder.Join(name));
      ADD_FAILURE() << name << " was taken as a script";
    } catch (const rc::RcError& error) {
      EXPECT_EQ(0u, std::string(error.what()).find(folder.Join(name) + ":1:"))
          << error.what();
    }
  }
}

// A product script completed by a generated one: one set of resources.
TEST(RcScriptTest, SeveralScriptsCompileAsOne) {
  // Ids 1001 and 1002 share block 63 and 1037 lies in block 65. Both tables end up in language
  // 1033, so two string blocks result; the PNG follows LANGUAGE 7, 1 and gets 1031.
  TempFolder folder;
  boost::filesystem::create_directories(folder.Join("product"));
  boost::filesystem::create_directories(folder.Join("build"));
  WriteFile(folder.Join("product/blob.png"), "\x89PNG");
  const std::string product = folder.Join("product/p.rc");
  const std::string generated = folder.Join("build/key.rc");
  // The product's LANGUAGE does not carry over into the next script.
  WriteFile(product,
            "LANGUAGE 7, 1\nSTRINGTABLE LANGUAGE 9, 1 { 1001 \"agent\" }\n"
            "3 PNG \"blob.png\"\n");
  WriteFile(generated, "STRINGTABLE { 1002 \"host\"\n 1037 \"key\" }\n");
  rc::CompiledScript compiled = rc::CompileScriptFiles({product, generated});
  EXPECT_EQ(u"agent", StringOf(compiled, 1001));
  EXPECT_EQ(u"host", StringOf(compiled, 1002));  // the same block as 1001
  EXPECT_EQ(u"key", StringOf(compiled, 1037));
  size_t string_blocks = 0;
  for (const rc::CompiledResource& r : compiled.resources) {
    if (r.type == 6) {
      ++string_blocks;
      EXPECT_EQ(r.language, 1033);
    }
    if (r.type_name == "PNG") {
      EXPECT_EQ(r.language, 1031);
    }
  }
  EXPECT_EQ(string_blocks, 2u);
  // Inputs keep script order, each script's files following it.
  EXPECT_EQ((std::vector<std::string>{product, folder.Join("product/blob.png"),
                                      generated}),
            compiled.inputs);

  // An id given twice is refused where the second script gives it.
  WriteFile(generated, "\nSTRINGTABLE { 1001 \"again\" }\n");
  try {
    rc::CompileScriptFiles({product, generated});
    ADD_FAILURE() << "a duplicate id across scripts was taken";
  } catch (const rc::RcError& error) {
    // The duplicate is reported in the second script at its own line, 2.
    EXPECT_EQ(generated + ":2: duplicate string id 1001", error.what());
  }
}

// This suite links no resource script: lookups must fail, not crash.
TEST(RcScriptTest, ProgramWithoutResourcesFindsNothing) {
  // Lookups by numeric type with an empty name, and by the type name "PNG", both return false.
  platform::ResourceData data;
  EXPECT_FALSE(
      platform::FindResource(platform::kResourceString, "", 63, 0, &data));
  EXPECT_FALSE(platform::FindResource(0, "PNG", 1, 0, &data));
}

// Messages and shown texts may break lines; a surrogate pair is one
// character.
TEST(RcScriptTest, LineBreaksStayAllowedWhereTheyAreOnlyShown) {
  // Ids 1015 and 1016 may hold line breaks. The pair \xD83C\xDFB2 in 1021 counts as one character,
  // U+1F3B2, and is not refused as a lone surrogate.
  rc::CompiledScript compiled = rc::CompileScript(
      "STRINGTABLE\nBEGIN\n"
      " 1015 \"Call us:\\nany time\"\n"
      " 1016 \"Title\\r\\n\"\n"
      " 1021 L\"Lumen \\xD83C\\xDFB2\"\n"
      "END\n",
      "t.rc");
  EXPECT_EQ(u"Call us:\nany time", StringOf(compiled, 1015));
  EXPECT_EQ(u"Lumen \U0001F3B2", StringOf(compiled, 1021));
}

}  // namespace
