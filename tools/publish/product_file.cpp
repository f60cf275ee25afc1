/*
 * Reads a product file into settings keyed by their configuration names, then checks each value
 * for its kind and rewrites it as the text the installer reads. ParseProductFile splits the text
 * into lines, and ParseLine records one value and its line number per known key.
 * CheckProductSettings then walks kFields in table order: it reports missing required keys, empty
 * values and per-kind faults from CheckValue, and sorts the good values into file paths (pictures,
 * icons) or strings keyed by resource id. Faults are collected rather than returned early, so one
 * run lists all of them.
 */
#include "tools/publish/product_file.h"

#include <algorithm>
#include <cctype>

#include "engine/installer_config.h"
#include "platform/plain_text.h"
#include "support/minisign_files.h"
#include "support/text_utils.h"
#include "tools/rc/rc_script.h"

namespace {

// Picks the branch of CheckValue that checks a value and sets its normal form.
enum class Kind {
  kText,       // one line of UTF-8 text
  kHost,       // host or host:port
  kName,       // one plain file or folder name
  kPixels,     // a window dimension
  kNumber,     // a decimal number
  kColour,     // r,g,b
  kFlag,       // yes or no
  kRect,       // top,right margin,height,left
  kUrl,        // http or https
  kPicture,    // PNG or BMP file
  kIcon,       // PNG or ICO file
  kPublicKey,  // minisign .pub file
};

// Keys match exactly, including case; a required field that is absent gets "is missing" from
// CheckProductSettings.
struct Field {
  const char* key;
  Kind kind;
  bool required;
};

// Every key of the configuration table, with what its value must be.
constexpr Field kFields[] = {
    {"UserAgent", Kind::kText, false},
    {"InetHost", Kind::kHost, true},
    {"TopicName", Kind::kName, true},
    {"CoreName", Kind::kName, true},
    {"AppFilename", Kind::kName, true},
    {"Width", Kind::kPixels, true},
    {"Height", Kind::kPixels, true},
    {"WindowBG", Kind::kColour, false},
    {"WindowBorder", Kind::kColour, false},
    {"EmptyBG", Kind::kColour, false},
    {"EmptyBorder", Kind::kColour, false},
    {"FilledBG", Kind::kColour, false},
    {"FilledBorder", Kind::kColour, false},
    {"WindowBackground", Kind::kFlag, false},
    {"SupportLine", Kind::kText, false},
    {"TitleText", Kind::kText, true},
    {"ShortcutFolderName", Kind::kName, false},
    {"ShortcutName", Kind::kName, true},
    {"UninstallerShortcutName", Kind::kName, true},
    {"Publisher", Kind::kText, false},
    {"UninstallName", Kind::kText, true},
    {"VersionMajor", Kind::kNumber, false},
    {"VersionMinor", Kind::kNumber, false},
    {"VersionBuild", Kind::kNumber, false},
    {"EstimatedSize", Kind::kNumber, false},
    {"AboutURL", Kind::kUrl, false},
    {"SupportURL", Kind::kUrl, false},
    {"Contact", Kind::kText, false},
    {"ProgBarY", Kind::kNumber, true},
    {"StatusRect", Kind::kRect, true},
    {"StatusFontSize", Kind::kNumber, true},
    {"Image", Kind::kPicture, true},
    {"ProgBarBG", Kind::kPicture, true},
    {"ProgBarFill", Kind::kPicture, true},
    {"Icon", Kind::kIcon, true},
    {"UninstallerIcon", Kind::kIcon, false},
    {"PublicKey", Kind::kPublicKey, true},
    {"MakerName", Kind::kName, false},
};

// Names a publisher may reach for, with the configuration's own.
constexpr std::pair<const char*, const char*> kOtherNames[] = {
    {"HostName", "InetHost"},
    {"Host", "InetHost"},
    {"ApplicationName", "AppFilename"},
    {"AppName", "AppFilename"},
    {"Title", "TitleText"},
    {"Maker", "MakerName"},
};

// Counted in code points (UTF-8 lead bytes) by CheckText, not in bytes.
constexpr size_t kMostTextCharacters = 1024;
// Applied after CheckText, so a name must pass both limits: 200 two-byte characters pass the
// 1024-character check but fail this one at 400 bytes.
constexpr size_t kMostNameBytes = 255;
// Upper bound for kPixels and for each of kRect's four numbers; kPixels also refuses 0.
constexpr long kMostPixels = 4096;

// Linear scan of kFields; nullptr means ParseLine reports the key as unknown.
const Field* FindField(const std::string& key) {
  for (const Field& field : kFields) {
    if (key == field.key)
      return &field;
  }
  return nullptr;
}

// The value after '=': up to a comment (a '#' after a blank), or the text
// between quotes, which may hold either. False when something other than
// a comment follows the closing quote, or the quote is not closed.
bool ReadValue(const std::string& rest, std::string* value) {
  // Blanks are trimmed first, so a quote preceded by blanks still opens a quoted value.
  const std::string text = Trim(rest);
  if (!text.empty() && text[0] == '"') {
    // The next quote closes the value, and there is no escape, so a quoted value cannot hold a
    // quote itself.
    const size_t close = text.find('"', 1);
    if (close == std::string::npos)
      return false;
    const std::string after = Trim(text.substr(close + 1));
    *value = text.substr(1, close - 1);
    // Example: "a # b" # note gives a # b and true; "a" b gives false.
    return after.empty() || after[0] == '#';
  }
  // A '#' starts a comment only after a blank or tab: in P#1 # note the first '#' follows 'P' and
  // is skipped, giving P#1. A '#' at position 0 also ends the search, which leaves the value
  // empty.
  size_t comment = text.find('#');
  while (comment != std::string::npos && comment > 0 &&
         text[comment - 1] != ' ' && text[comment - 1] != '\t')
    comment = text.find('#', comment + 1);
  *value = Trim(text.substr(0, comment));
  return true;
}

// Only the aliases in kOtherNames get the hint naming the configuration key.
std::string UnknownName(const std::string& key) {
  for (const auto& other : kOtherNames) {
    if (key == other.first)
      return "unknown setting " + key + " (the installer calls it " +
             other.second + ")";
  }
  return "unknown setting " + key;
}

// Prefix "path:line: " shared by every located fault.
std::string Where(const std::string& path, int line) {
  return path + ":" + std::to_string(line) + ": ";
}

void ParseLine(const std::string& raw,
               int line,
               ProductFile* file,
               std::vector<std::string>* faults) {
  // Leading blanks are trimmed, so an indented '#' or ';' line is still a comment.
  const std::string text = Trim(raw);
  if (text.empty() || text[0] == '#' || text[0] == ';')
    return;
  // The first '=' splits the line, so the value itself may contain '='.
  const size_t equals = text.find('=');
  if (equals == std::string::npos) {
    faults->push_back(Where(file->path, line) +
                      "expected NAME = VALUE, found \"" + text + "\"");
    return;
  }
  // An empty key (a line starting with '=') fails FindField and is reported as an unknown setting.
  const std::string key = Trim(text.substr(0, equals));
  if (FindField(key) == nullptr) {
    faults->push_back(Where(file->path, line) + UnknownName(key));
    return;
  }
  // The first occurrence wins; a repeat is reported with the line that set it first.
  auto known = file->settings.find(key);
  if (known != file->settings.end()) {
    faults->push_back(Where(file->path, line) + key +
                      " is set again (first on line " +
                      std::to_string(known->second.line) + ")");
    return;
  }
  std::string value;
  if (!ReadValue(text.substr(equals + 1), &value)) {
    faults->push_back(Where(file->path, line) + key +
                      " has a quote that is not closed, or text after it");
    return;
  }
  // Stored only when valid; the line number lets ProductFault point at it later.
  file->settings[key] = ProductSetting{value, line};
}

}  // namespace

ProductFile ParseProductFile(const std::string& text,
                             const std::string& path,
                             std::vector<std::string>* faults) {
  ProductFile file;
  file.path = path;
  // Only '/' counts as a separator. The folder keeps its trailing slash so FilePath can append a
  // name directly; a bare file name gives "", so names resolve from the working directory.
  const size_t slash = path.find_last_of('/');
  file.folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string body = text;
  // Drops a UTF-8 byte-order mark so it does not become part of the first key.
  if (body.compare(0, 3, "\xEF\xBB\xBF") == 0)
    body.erase(0, 3);
  size_t start = 0;
  for (int line = 1; start <= body.size(); ++line) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos)
      end = body.size();
    ParseLine(body.substr(start, end - start), line, &file, faults);
    start = end + 1;
  }
  return file;
}

// A key never set has no line, so the message carries only the path.
std::string ProductFault(const ProductFile& file,
                         const std::string& key,
                         const std::string& what) {
  auto it = file.settings.find(key);
  if (it == file.settings.end())
    return file.path + ": " + what;
  return Where(file.path, it->second.line) + what;
}

namespace {

// A length cap of 6 digits keeps std::stol well inside long, and since signs are not digits,
// negatives never reach it.
bool AllDigits(const std::string& text, size_t most) {
  return !text.empty() && text.size() <= most &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Comma-separated decimal numbers, blanks allowed around each.
bool Numbers(const std::string& text,
             size_t count,
             long most,
             std::vector<long>* numbers) {
  // When no comma is left, comma is npos and the substring runs to the end, so the last piece is
  // read the same way.
  numbers->clear();
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string piece = Trim(text.substr(start, comma - start));
    // An empty piece fails here, so "1,,2" and a trailing comma are refused.
    if (!AllDigits(piece, 6) || std::stol(piece) > most)
      return false;
    numbers->push_back(std::stol(piece));
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  // The count is checked only after every piece parses: "1,2" for a colour gives false.
  return numbers->size() == count;
}

std::string CheckText(const std::string& value) {
  std::string why;
  if (!platform::IsPlainText(value, &why))
    return "is not one line of UTF-8 text (" + why + ")";
  size_t characters = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (two bytes) counts
  // as one character.
  for (char c : value)
    characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  if (characters > kMostTextCharacters)
    return "is longer than " + std::to_string(kMostTextCharacters) +
           " characters";
  return std::string();
}

std::string CheckName(const std::string& value) {
  const std::string text = CheckText(value);
  if (!text.empty())
    return text;
  // Keeps the value a single path component, which is how it is used as a folder or file name.
  if (value == "." || value == ".." ||
      value.find_first_of("/\\") != std::string::npos)
    return "must be one file or folder name, without / or \\ and not . or ..";
  if (value.size() > kMostNameBytes)
    return "is longer than " + std::to_string(kMostNameBytes) + " bytes";
  return std::string();
}

std::string CheckHost(const std::string& value) {
  const char* kNotAHost =
      "is not a host name or address (optionally with :port; no http://, no "
      "path)";
  if (value.find('/') != std::string::npos)
    return kNotAHost;
  std::string host = value;
  // The last colon starts a port, but for a bracketed value only when it follows ']': "[::1]" has
  // no port, while "[::1]:8080" has port 8080.
  const size_t colon = value.rfind(':');
  const bool bracketed = !value.empty() && value[0] == '[';
  if (colon != std::string::npos && (!bracketed || value[colon - 1] == ']')) {
    const std::string port = value.substr(colon + 1);
    if (!AllDigits(port, 5) || std::stol(port) < 1 || std::stol(port) > 65535)
      return "has a port that is not a number from 1 to 65535";
    host = value.substr(0, colon);
  }
  if (bracketed) {
    // Needs at least "[x]", a closing ']' at the end, and only hex digits, ':' or '.' in between.
    if (host.size() < 3 || host.back() != ']' ||
        host.find_first_not_of("0123456789abcdefABCDEF:.", 1) !=
            host.size() - 1)
      return "is not a host name, an address or [an IPv6 address]";
    return std::string();
  }
  // Letters, digits, '.' and '-' only, at most 253 characters, so underscores and non-ASCII names
  // are refused.
  if (host.empty() || host.size() > 253 ||
      host.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
          "0123456789.-") != std::string::npos)
    return kNotAHost;
  return std::string();
}

std::string CheckUrl(const std::string& value) {
  const bool web = value.compare(0, 7, "http://") == 0 ||
                   value.compare(0, 8, "https://") == 0;
  if (!web || value.find_first_of(" \t") != std::string::npos ||
      value.size() <= (value[4] == 's' ? 8u : 7u))
    return "is not an http:// or https:// address";
  return CheckText(value);
}

// Case-insensitive: "YES" and "On" both become "true".
std::string CheckFlag(const std::string& value, std::string* normal) {
  std::string lower;
  for (char c : value)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* yes : {"true", "yes", "on", "1"}) {
    if (lower == yes) {
      *normal = "true";
      return std::string();
    }
  }
  for (const char* no : {"false", "no", "off", "0"}) {
    if (lower == no) {
      *normal = "false";
      return std::string();
    }
  }
  return "is neither true nor false (yes, no, on, off, 1, 0 also do)";
}

// Rewrites parsed numbers without blanks or leading zeros: " 020, 24 ,40" becomes "20,24,40".
std::string Joined(const std::vector<long>& numbers) {
  std::string text;
  for (long number : numbers)
    text += (text.empty() ? "" : ",") + std::to_string(number);
  return text;
}

std::string CheckPublicKey(const std::string& path, std::string* normal) {
  std::string text;
  std::string why;
  // Resolved against the product file's folder by the caller, and read here, unlike pictures and
  // icons.
  if (!rc::ReadRegularFile(path, &text, &why))
    return "names " + path + ", which cannot be read: " + why;
  MinisignPublicKey key;
  if (!ParseMinisignPublicKey(text, &key, &why))
    return "names " + path + ", which is not a minisign public key: " + why;
  // The normal form is the line after the first, trimmed; a file with no newline gives its whole
  // trimmed text.
  const size_t newline = text.find('\n');
  *normal =
      Trim(newline == std::string::npos ? text : text.substr(newline + 1));
  *normal = Trim(normal->substr(0, normal->find('\n')));
  return std::string();
}

// A leading '/' marks an absolute path, used as it stands.
std::string FilePath(const ProductFile& file, const std::string& value) {
  return !value.empty() && value[0] == '/' ? value : file.folder + value;
}

// The fault of `value` for `field` ("" when it is good) and the text the
// installer is given.
std::string CheckValue(const ProductFile& file,
                       const Field& field,
                       const std::string& value,
                       std::string* normal) {
  *normal = value;
  std::vector<long> numbers;
  switch (field.kind) {
    case Kind::kText:
      return CheckText(value);
    case Kind::kHost:
      return CheckHost(value);
    case Kind::kName:
      return CheckName(value);
    // Numbers allows 0, so 0 is refused here to keep widths and heights from 1 to 4096.
    case Kind::kPixels:
      if (!Numbers(value, 1, kMostPixels, &numbers) || numbers[0] == 0)
        return "is not a number of pixels from 1 to " +
               std::to_string(kMostPixels);
      *normal = Joined(numbers);
      return std::string();
    case Kind::kNumber:
      // Six digits make 999999 the largest value anyway; 0 is accepted.
      if (!Numbers(value, 1, 999999, &numbers))
        return "is not a whole number from 0 to 999999";
      *normal = Joined(numbers);
      return std::string();
    case Kind::kColour:
      if (!Numbers(value, 3, 255, &numbers))
        return "is not a colour: red, green, blue, each from 0 to 255 "
               "(such as \"20,24,40\")";
      *normal = Joined(numbers);
      return std::string();
    case Kind::kFlag:
      return CheckFlag(value, normal);
    case Kind::kRect:
      if (!Numbers(value, 4, kMostPixels, &numbers))
        return "is not four numbers of pixels: top, right margin, height, "
               "left (such as \"280,20,60,20\")";
      *normal = Joined(numbers);
      return std::string();
    case Kind::kUrl:
      return CheckUrl(value);
    // Only the path is resolved here; ProductResources reads and checks the picture itself.
    case Kind::kPicture:
    case Kind::kIcon:
      *normal = FilePath(file, value);
      return std::string();
    case Kind::kPublicKey:
      return CheckPublicKey(FilePath(file, value), normal);
  }
  // Reached only for a kind missing from the switch.
  return std::string();
}

}  // namespace

CheckedProduct CheckProductSettings(const ProductFile& file,
                                    std::vector<std::string>* faults) {
  CheckedProduct checked;
  // Used only to map configuration keys to resource ids.
  const InstallerConfig config(nullptr);
  for (const Field& field : kFields) {
    auto setting = file.settings.find(field.key);
    if (setting == file.settings.end()) {
      if (field.required)
        faults->push_back(file.path + ": " + field.key + " is missing");
      continue;
    }
    const std::string& value = setting->second.value;
    std::string normal;
    // "X =" and X = "" both land here, before any kind check runs.
    const std::string fault =
        value.empty() ? "has no value (leave the line out for the default)"
                      : CheckValue(file, field, value, &normal);
    if (!fault.empty()) {
      faults->push_back(
          ProductFault(file, field.key, std::string(field.key) + " " + fault));
    } else if (field.kind == Kind::kPicture || field.kind == Kind::kIcon) {
      checked.files[field.key] = normal;
    } else {
      checked.strings[config.GetResourceId(field.key)] = normal;
    }
  }
  return checked;
}
