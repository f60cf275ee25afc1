/*
 * Compiles resource scripts into a CompiledScript: a list of typed, numbered, language-tagged
 * resources plus the list of files read. Lexer turns one script's text into Tokens, and Parser
 * consumes them one statement at a time. LANGUAGE sets the current language, STRINGTABLE collects
 * strings into a map keyed by language and id, and an "id TYPE file" statement reads the named
 * file beside the script and converts it with the resource_files helpers. One Parser is fed every
 * script in turn, so ids, icon image numbers and strings are shared across them, and only Finish
 * packs the strings into 16-entry blocks appended after the other resources. Any fault throws
 * RcError as "path:line: what".
 */
#include "tools/rc/rc_script.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "engine/registered_strings.h"
#include "tools/rc/resource_files.h"

namespace rc {

namespace {

// The Windows resource type numbers for bitmaps, single icon images, string blocks and icon
// groups; any other type keeps its name and has number 0.
constexpr uint16_t kTypeBitmap = 2;
constexpr uint16_t kTypeIcon = 3;
constexpr uint16_t kTypeString = 6;
constexpr uint16_t kTypeGroupIcon = 14;
// windres starts every script in English (United States).
constexpr uint16_t kDefaultLanguage = 1033;

// kEnd marks the end of the input, while kEnd_ stands for both END and '}', just as kBegin stands
// for both BEGIN and '{'.
enum class TokenKind { kEnd, kNumber, kString, kWord, kComma, kBegin, kEnd_ };

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string word;     // upper-cased for words
  uint32_t number = 0;  // for numbers
  std::u16string text;  // for strings
  // The line the token starts on, after skipped space and comments; errors about the token are
  // reported there.
  int line = 0;
};

std::string ToUpper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class Lexer {
 public:
  Lexer(const std::string& text, const std::string& path)
      : text_(text), path_(path) {
    // Editors on Windows like to start UTF-8 scripts with a byte-order mark.
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0)
      pos_ = 3;
  }

  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw RcError(path_ + ":" + std::to_string(line) + ": " + what);
  }

  // Chooses the kind from the first character: a digit starts a number, a letter or '_' starts a
  // word, and L directly before a quote starts a wide string. At the end of the text the default
  // kEnd token is returned, and repeated calls keep returning it.
  Token Next() {
    SkipSpaceAndComments();
    Token token;
    token.line = line_;
    if (pos_ >= text_.size())
      return token;
    char c = text_[pos_];
    if (c == ',') {
      ++pos_;
      token.kind = TokenKind::kComma;
    } else if (c == '{' || c == '}') {
      ++pos_;
      token.kind = c == '{' ? TokenKind::kBegin : TokenKind::kEnd_;
    } else if (c == '"' || (c == 'L' && Peek(1) == '"')) {
      token.kind = TokenKind::kString;
      token.text = ReadString(c == 'L');
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      token.kind = TokenKind::kNumber;
      token.number = ReadNumber();
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      token.word = ToUpper(ReadWord());
      if (token.word == "BEGIN")
        token.kind = TokenKind::kBegin;
      else if (token.word == "END")
        token.kind = TokenKind::kEnd_;
      else
        token.kind = TokenKind::kWord;
    } else {
      Fail(line_, std::string("unexpected character '") + c + "'");
    }
    return token;
  }

 private:
  char Peek(size_t ahead) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }

  // Stops on the first character of the next token. at_line_start_ stays true across leading
  // blanks and comments, so '#' is refused here only as the first token of a line; elsewhere Next
  // refuses it as an unexpected character.
  void SkipSpaceAndComments() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
        at_line_start_ = true;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (c == '/' && Peek(1) == '/') {
        while (pos_ < text_.size() && text_[pos_] != '\n')
          ++pos_;
      } else if (c == '/' && Peek(1) == '*') {
        SkipBlockComment();
      } else if (c == '#' && at_line_start_) {
        Fail(line_, "preprocessor directives are not supported");
      } else {
        at_line_start_ = false;
        return;
      }
    }
  }

  // An unterminated comment is reported at the line it opened on, not at the end of the file.
  void SkipBlockComment() {
    int start = line_;
    pos_ += 2;
    while (pos_ < text_.size() && !(text_[pos_] == '*' && Peek(1) == '/')) {
      if (text_[pos_] == '\n')
        ++line_;
      ++pos_;
    }
    if (pos_ >= text_.size())
      Fail(start, "unterminated comment");
    pos_ += 2;
  }

  std::string ReadWord() {
    size_t start = pos_;
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
            text_[pos_] == '_'))
      ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // Reads the whole run of letters and digits, so 12abc fails as one malformed number instead of
  // being split in two. A trailing L is dropped and 0x selects hex: 0x1F gives 31 and 10L gives
  // 10. A bare 0x is too short for the prefix, so it stays decimal and fails on the x.
  uint32_t ReadNumber() {
    std::string digits = ReadWord();
    std::string body = digits;
    if (!body.empty() && (body.back() == 'L' || body.back() == 'l'))
      body.pop_back();
    int base = 10;
    if (body.size() > 2 && body[0] == '0' &&
        (body[1] == 'x' || body[1] == 'X')) {
      base = 16;
      body = body.substr(2);
    }
    uint64_t value = 0;
    for (char c : body) {
      int digit =
          std::isdigit(static_cast<unsigned char>(c))
              ? c - '0'
              : (base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                     ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                     : -1);
      if (digit < 0 || body.empty())
        Fail(line_, "malformed number '" + digits + "'");
      value =
          value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
      // Checked after every digit in 64 bits, so 4294967295 passes and 4294967296 fails before any
      // value is truncated.
      if (value > 0xFFFFFFFFu)
        Fail(line_, "number out of range '" + digits + "'");
    }
    return static_cast<uint32_t>(value);
  }

  // Literal characters are UTF-8; an escape gives one UTF-16 unit of its
  // value, so "\xE9" is U+00E9 as in the Western code page.
  std::u16string ReadString(bool wide) {
    int start = line_;
    pos_ += wide ? 2 : 1;
    std::u16string out;
    for (;;) {
      // A string may not cross a line: a newline before the closing quote fails at the line the
      // string began on.
      if (pos_ >= text_.size() || text_[pos_] == '\n')
        Fail(start, "unterminated string");
      char c = text_[pos_];
      if (c == '"') {
        if (Peek(1) == '"') {  // "" stands for one quote
          out += u'"';
          pos_ += 2;
          continue;
        }
        ++pos_;
        return out;
      }
      if (c == '\\') {
        out += ReadEscape(wide);
        continue;
      }
      AppendUtf8Character(&out);
    }
  }

  // Named escapes give their C meanings. \x takes up to 2 hex digits in a narrow string and 4 in a
  // wide one, and an octal escape takes up to 3 or 6 digits.
  char16_t ReadEscape(bool wide) {
    ++pos_;
    if (pos_ >= text_.size())
      Fail(line_, "unterminated string");
    char c = text_[pos_++];
    switch (c) {
      case 'a':
        return u'\a';
      case 'b':
        return u'\b';
      case 'f':
        return u'\f';
      case 'n':
        return u'\n';
      case 'r':
        return u'\r';
      case 't':
        return u'\t';
      case 'v':
        return u'\v';
      case '\\':
        return u'\\';
      case '"':
        return u'"';
      case '\'':
        return u'\'';
      case '?':
        return u'?';
      case 'x':
      case 'X':
        return ReadDigits(16, wide ? 4 : 2);
      default:
        break;
    }
    if (c >= '0' && c <= '7') {
      // Steps back so that ReadDigits reads the first octal digit together with the rest.
      --pos_;
      return ReadDigits(8, wide ? 6 : 3);
    }
    Fail(line_, std::string("unknown escape '\\") + c + "'");
  }

  // Stops at the first non-digit or after max_digits, so in a narrow string \x414 gives U+0041
  // followed by the character 4. A value above 0xFFFF fails: a wide \777777 is 262143, while a
  // narrow \777 gives U+01FF.
  char16_t ReadDigits(int base, int max_digits) {
    uint32_t value = 0;
    int count = 0;
    while (count < max_digits && pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      int digit = -1;
      if (c >= '0' && c <= '7')
        digit = c - '0';
      else if (base == 16 && std::isxdigit(c))
        digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
      if (digit < 0)
        break;
      value =
          value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
      ++pos_;
      ++count;
    }
    if (count == 0 || value > 0xFFFF)
      Fail(line_, "malformed escape in string");
    return static_cast<char16_t>(value);
  }

  // Decodes one UTF-8 character into one or two UTF-16 units. Leads from 0x80 to 0xC1 (stray
  // continuation bytes and overlong two-byte forms) and leads above 0xF4 are refused. Past the end
  // Peek yields 0, which fails the continuation test, so a cut-off sequence is refused too.
  void AppendUtf8Character(std::u16string* out) {
    unsigned char lead = static_cast<unsigned char>(text_[pos_]);
    int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    if (lead >= 0x80 && (lead < 0xC2 || lead > 0xF4))
      Fail(line_, "string is not valid UTF-8");
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    uint32_t code = extra == 0 ? lead : lead & (0x3Fu >> extra);
    for (int i = 1; i <= extra; ++i) {
      unsigned char next =
          static_cast<unsigned char>(Peek(static_cast<size_t>(i)));
      if ((next & 0xC0) != 0x80)
        Fail(line_, "string is not valid UTF-8");
      code = (code << 6) | (next & 0x3Fu);
    }
    pos_ += static_cast<size_t>(extra) + 1;
    // Refuses overlong three- and four-byte forms, surrogate code points and values above
    // U+10FFFF.
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) ||
        code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      Fail(line_, "string is not valid UTF-8");
    // Above U+FFFF a surrogate pair is built: U+1F600 less 0x10000 is 0xF600, which gives 0xD83D
    // and 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      *out += static_cast<char16_t>(0xD800 + (code >> 10));
      *out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      *out += static_cast<char16_t>(code);
    }
  }

  // Held by reference and never copied, which is why the text given to ParseScript must outlive
  // the parse.
  const std::string& text_;
  std::string path_;
  size_t pos_ = 0;
  int line_ = 1;
  // True from a newline until the first token character on that line.
  bool at_line_start_ = true;
};

// Accepted after a resource type or in a STRINGTABLE header, and otherwise ignored.
bool IsMemoryOption(const std::string& word) {
  static const std::set<std::string> kOptions = {
      "PRELOAD", "LOADONCALL", "FIXED",  "MOVEABLE", "DISCARDABLE",
      "PURE",    "IMPURE",     "SHARED", "NONSHARED"};
  return kOptions.count(word) != 0;
}

// Keeps the trailing slash so a file name can be appended directly: res/app.rc gives res/. A bare
// app.rc gives an empty folder, which leaves its files relative to the working directory.
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

class Parser {
 public:
  // Scripts given one after another build one set of resources: ids are
  // unique across all of them, each starts in the default language and
  // reads its files beside itself. `text` must outlive the call.
  void ParseScript(const std::string& text, const std::string& path) {
    // The icon image counter is not reset either, so each script's icons continue where the
    // previous script's icons stopped.
    lexer_ = std::make_unique<Lexer>(text, path);
    folder_ = FolderOf(path);
    language_ = kDefaultLanguage;
    // Loads the first token; every parse step expects token_ to hold the next token not yet
    // consumed.
    Advance();
    while (token_.kind != TokenKind::kEnd)
      ParseStatement();
  }

  void AddInput(const std::string& path) { result_.inputs.push_back(path); }

  // Must run once, after the last script, since it moves result_ out.
  CompiledScript Finish() {
    BuildStringBlocks();
    return std::move(result_);
  }

 private:
  using StringKey = StringTableKey;

  void Advance() { token_ = lexer_->Next(); }

  [[noreturn]] void Fail(const std::string& what) const {
    lexer_->Fail(token_.line, what);
  }

  // Consumes the number only when it is in range; max caps ids at 0xFFFF and language parts at
  // their bit widths.
  uint32_t ExpectNumber(const char* what, uint32_t max) {
    if (token_.kind != TokenKind::kNumber)
      Fail(std::string("expected ") + what);
    uint32_t value = token_.number;
    if (value > max)
      Fail(std::string(what) + " out of range: " + std::to_string(value));
    Advance();
    return value;
  }

  void SkipComma() {
    if (token_.kind == TokenKind::kComma)
      Advance();
  }

  void ParseStatement() {
    if (token_.kind == TokenKind::kWord && token_.word == "LANGUAGE") {
      language_ = ParseLanguage();
    } else if (token_.kind == TokenKind::kWord &&
               token_.word == "STRINGTABLE") {
      ParseStringTable();
    } else if (token_.kind == TokenKind::kNumber) {
      ParseFileResource();
    } else if (token_.kind == TokenKind::kWord) {
      Fail("resource names are not supported, use a numeric id: '" +
           token_.word + "'");
    } else {
      Fail("expected a resource statement");
    }
  }

  uint16_t ParseLanguage() {
    Advance();
    // The two parts pack as sub << 10 | primary: LANGUAGE 9, 1 gives 1024 + 9 = 1033, the default.
    uint32_t primary = ExpectNumber("primary language", 0x3FF);
    if (token_.kind != TokenKind::kComma)
      Fail("expected ',' in LANGUAGE");
    Advance();
    uint32_t sub = ExpectNumber("sub-language", 0x3F);
    return static_cast<uint16_t>((sub << 10) | primary);
  }

  void ParseStringTable() {
    Advance();
    // A LANGUAGE in the table's header changes only this table; the script-wide language_ is left
    // as it was.
    uint16_t language = language_;
    while (token_.kind == TokenKind::kWord) {
      if (token_.word == "LANGUAGE") {
        language = ParseLanguage();
      } else if (token_.word == "VERSION" || token_.word == "CHARACTERISTICS") {
        Advance();
        // VERSION and CHARACTERISTICS values are range-checked and then dropped.
        ExpectNumber("number", 0xFFFFFFFFu);
      } else if (IsMemoryOption(token_.word)) {
        Advance();
      } else {
        Fail("unexpected '" + token_.word + "' in STRINGTABLE");
      }
    }
    if (token_.kind != TokenKind::kBegin)
      Fail("expected BEGIN after STRINGTABLE");
    Advance();
    while (token_.kind != TokenKind::kEnd_) {
      if (token_.kind == TokenKind::kEnd)
        Fail("STRINGTABLE is missing its END");
      ParseStringEntry(language);
    }
    // Consumes the END or the closing brace.
    Advance();
  }

  void ParseStringEntry(uint16_t language) {
    int line = token_.line;
    uint32_t id = ExpectNumber("string id", 0xFFFF);
    // The comma between the id and the text is optional.
    SkipComma();
    if (token_.kind != TokenKind::kString)
      Fail("expected a quoted string after string id " + std::to_string(id));
    std::u16string text;
    while (token_.kind == TokenKind::kString) {  // adjacent texts join
      text += token_.text;
      Advance();
    }
    // Each string is stored in its block with a 16-bit count, so a longer text cannot be recorded.
    if (text.size() > 0xFFFF)
      lexer_->Fail(line, "string " + std::to_string(id) + " is too long");
    CheckStringText(id, text, line);
    // The key is language and id, so the same id may hold one text per language, across all
    // scripts.
    if (!strings_.emplace(StringKey(language, id), text).second)
      lexer_->Fail(line, "duplicate string id " + std::to_string(id));
  }

  // A lone surrogate (from an escape) has no UTF-8 form, so the program
  // would read broken text. A control character in a string that goes into
  // the uninstall entry or a desktop entry would break those files; the
  // installer refuses such values, so the product could never register.
  void CheckStringText(uint32_t id,
                       const std::u16string& text,
                       int line) const {
    // Control characters are refused only for ids that FindRegisteredString returns an entry for;
    // the surrogate checks apply to every string.
    const RegisteredString* registered = FindRegisteredString(id);
    for (size_t i = 0; i < text.size(); ++i) {
      const char16_t unit = text[i];
      const bool high = unit >= 0xD800 && unit <= 0xDBFF;
      const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
      // A high surrogate followed by a low one is a valid pair, and both units are skipped
      // together.
      if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      if (high || low)
        lexer_->Fail(line, "string " + std::to_string(id) +
                               " holds a lone UTF-16 surrogate " +
                               UnitText(unit) + ", which is not valid text");
      // The refused ranges are the controls below 0x20 and the units from 0x7F through 0x9F.
      if (registered != nullptr &&
          (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)))
        lexer_->Fail(line, "string " + std::to_string(id) + " (" +
                               registered->key +
                               ") holds the control "
                               "character " +
                               UnitText(unit) +
                               "; it goes into the uninstall entry and "
                               "desktop entries, which cannot hold one");
    }
  }

  static std::string UnitText(char16_t unit) {
    // Eight bytes hold the longest form, U+FFFF, together with its terminator.
    char text[8];
    std::snprintf(text, sizeof(text), "U+%04X", static_cast<unsigned>(unit));
    return text;
  }

  void ParseFileResource() {
    int line = token_.line;
    uint32_t id = ExpectNumber("resource id", 0xFFFF);
    if (id == 0)
      lexer_->Fail(line, "resource id 0 is not allowed");
    if (token_.kind != TokenKind::kWord)
      Fail("expected a resource type after id " + std::to_string(id));
    std::string type = token_.word;
    Advance();
    while (token_.kind == TokenKind::kWord && IsMemoryOption(token_.word))
      Advance();
    if (token_.kind != TokenKind::kString)
      Fail("expected a quoted file name for resource " + std::to_string(id));
    std::string file = Narrow(token_.text);
    Advance();
    std::vector<uint8_t> bytes = ReadInput(file, line);
    // Conversion faults come back as ResourceFileError and are rethrown with the statement's line
    // and the file name.
    try {
      AddFileResource(type, id, bytes, line);
    } catch (const ResourceFileError& error) {
      lexer_->Fail(line, file + ": " + error.what());
    }
  }

  void AddFileResource(const std::string& type,
                       uint32_t id,
                       const std::vector<uint8_t>& bytes,
                       int line) {
    if (type == "BITMAP") {
      Add(kTypeBitmap, "", id, BitmapResourceData(bytes), line);
    } else if (type == "ICON") {
      // SplitIconFile is given the next free image id. The counter then moves past as many ids as
      // images came back, so the next icon file's images get later ids. The group takes the
      // statement's own id.
      IconResources icon = SplitIconFile(bytes, next_icon_image_id_);
      for (auto& image : icon.images)
        Add(kTypeIcon, "", image.first, std::move(image.second), line);
      next_icon_image_id_ += static_cast<uint32_t>(icon.images.size());
      Add(kTypeGroupIcon, "", id, std::move(icon.group), line);
    } else if (type == "STRINGTABLE" || type == "LANGUAGE") {
      // These words only open statements; after an id they would otherwise become a custom type
      // name.
      lexer_->Fail(line, type + " cannot follow a resource id");
    } else {
      // Any other type word is kept by name with type number 0, and the file's bytes are stored
      // unchanged.
      Add(0, type, id, bytes, line);
    }
  }

  void Add(uint16_t type,
           const std::string& type_name,
           uint32_t id,
           std::vector<uint8_t> data,
           int line) {
    // A duplicate needs the same type, type name, id and current language, so one id may serve
    // both a bitmap and an icon group, or one resource per language.
    auto key = std::make_tuple(type, type_name, id, language_);
    if (!seen_.insert(key).second)
      lexer_->Fail(line, "duplicate resource id " + std::to_string(id));
    CompiledResource resource;
    resource.type = type;
    resource.type_name = type_name;
    resource.id = id;
    resource.language = language_;
    resource.data = std::move(data);
    result_.resources.push_back(std::move(resource));
  }

  // File names come from a quoted string already in UTF-16; any unit at or above 0x80 is refused
  // rather than re-encoded.
  std::string Narrow(const std::u16string& text) const {
    std::string out;
    for (char16_t unit : text) {
      if (unit >= 0x80)
        Fail("file names must be ASCII");
      out += static_cast<char>(unit);
    }
    return out;
  }

  std::vector<uint8_t> ReadInput(const std::string& file, int line) {
    // An absolute name is used as given; any other name is taken relative to the script's own
    // folder.
    std::string path = !file.empty() && file[0] == '/' ? file : folder_ + file;
    std::string text;
    std::string why;
    if (!ReadRegularFile(path, &text, &why))
      lexer_->Fail(line, "cannot read '" + path + "': " + why);
    // Recorded so the caller can list it as a dependency of the output.
    result_.inputs.push_back(path);
    return std::vector<uint8_t>(text.begin(), text.end());
  }

  // Runs only from Finish, so the string blocks follow every file resource in the result.
  void BuildStringBlocks() {
    for (CompiledResource& block : StringTableResources(strings_))
      result_.resources.push_back(std::move(block));
  }

  std::unique_ptr<Lexer> lexer_;
  std::string folder_;
  Token token_;
  uint16_t language_ = kDefaultLanguage;
  uint32_t next_icon_image_id_ = 1;
  std::map<StringKey, std::u16string> strings_;
  std::set<std::tuple<uint16_t, std::string, uint32_t, uint16_t>> seen_;
  CompiledScript result_;
};

// Little-endian: U+00E9 is written as E9 then 00.
void PutUnit(std::vector<uint8_t>* out, char16_t unit) {
  out->push_back(static_cast<uint8_t>(unit & 0xFF));
  out->push_back(static_cast<uint8_t>(unit >> 8));
}

}  // namespace

// Windows keeps strings in blocks of 16 counted UTF-16 strings; block
// id / 16 + 1 holds the string at entry id % 16, and absent ids count 0.
std::vector<CompiledResource> StringTableResources(
    const std::map<StringTableKey, std::u16string>& strings) {
  std::map<StringTableKey, std::vector<uint8_t>> blocks;
  for (const auto& item : strings) {
    // For example, id 35 in language 1033 falls in block 3, which covers ids 32 to 47, at entry 3.
    StringTableKey block_key(item.first.first, item.first.second / 16 + 1);
    // Each block is built the first time any of its ids is met; later ids of the same block are
    // already inside it.
    if (blocks.count(block_key) != 0)
      continue;
    std::vector<uint8_t> block;
    for (uint32_t entry = 0; entry < 16; ++entry) {
      uint32_t id = (block_key.second - 1) * 16 + entry;
      auto found = strings.find(StringTableKey(item.first.first, id));
      std::u16string text =
          found == strings.end() ? std::u16string() : found->second;
      // Each of the 16 entries gets a count, zero for an absent id, followed by its units with no
      // terminator.
      PutUnit(&block, static_cast<char16_t>(text.size()));
      for (char16_t unit : text)
        PutUnit(&block, unit);
    }
    blocks[block_key] = std::move(block);
  }
  std::vector<CompiledResource> resources;
  // Blocks leave the map ordered by language and then by block id.
  for (auto& block : blocks) {
    CompiledResource resource;
    resource.type = kTypeString;
    resource.id = block.first.second;
    resource.language = block.first.first;
    resource.data = std::move(block.second);
    resources.push_back(std::move(resource));
  }
  return resources;
}

// Compiles one script from text in memory; unlike CompileScriptFiles, it records no script path in
// inputs, only the files the script reads.
CompiledScript CompileScript(const std::string& text, const std::string& path) {
  Parser parser;
  parser.ParseScript(text, path);
  return parser.Finish();
}

bool ReadRegularFile(const std::string& path,
                     std::string* text,
                     std::string* why) {
  // A folder makes the stream library throw on the first read, and a FIFO
  // or a device may block or never end: only regular files are inputs.
  std::error_code error;
  // std::filesystem::status follows links, so a link to a regular file is accepted as that file.
  const std::filesystem::file_status status =
      std::filesystem::status(path, error);
  if (error) {
    *why = error.message();
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    *why = std::filesystem::is_directory(status) ? "it is a folder"
                                                 : "not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot be opened";
    return false;
  }
  // A read failure that throws is turned into a false result with a reason instead of escaping.
  try {
    text->assign(std::istreambuf_iterator<char>(in),
                 std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    *why = "read error";
    return false;
  }
  return true;
}

CompiledScript CompileScriptFile(const std::string& path) {
  return CompileScriptFiles({path});
}

CompiledScript CompileScriptFiles(const std::vector<std::string>& paths) {
  // One Parser serves all paths, so ids and strings must be unique across the whole set; an empty
  // list gives an empty result.
  Parser parser;
  for (const std::string& path : paths) {
    std::string text;
    std::string why;
    if (!ReadRegularFile(path, &text, &why))
      throw RcError(path + ":1: cannot read the script: " + why);
    // The script path is listed before any file that it reads.
    parser.AddInput(path);
    parser.ParseScript(text, path);
  }
  return parser.Finish();
}

}  // namespace rc
