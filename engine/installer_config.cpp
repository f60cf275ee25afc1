/*
 * Maps each configuration key to a numbered string resource and turns that resource's text into
 * strings, integers, packed colours, rectangles and flags. The constructor registers every key
 * with a kind and a default text through Add, which hands out ids one after another. GetString
 * looks the key up and asks the string source for that id on every call, falling back to the
 * default when the text is empty. The typed getters only pass GetString's result to the matching
 * Parse function, so callers of either share the same parsing rules.
 */
#include "engine/installer_config.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace {

// Never returns an empty vector: n commas give n + 1 pieces, empty ones included, so "" gives one
// empty piece and "a,,b" gives "a", "", "b".
std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace

int32_t ParseConfigInt(const std::string& text) {
  // atoi stops at the first character that is not part of a number and gives 0 when there is none,
  // so "12px" reads as 12 and "" or "abc" as 0.
  return std::atoi(text.c_str());
}

uint32_t ParseConfigColour(const std::string& text) {
  // Empty pieces are dropped, so ",,5" is red 5.
  std::vector<std::string> pieces;
  for (std::string& piece : SplitAtCommas(text)) {
    if (!piece.empty())
      pieces.push_back(std::move(piece));
  }
  uint32_t colour = 0;
  // Pieces past the third are ignored and missing ones leave their byte 0; "10,20,30" packs to 10
  // | 20 << 8 | 30 << 16.
  for (size_t i = 0; i < 3 && i < pieces.size(); ++i) {
    const uint32_t component =
        static_cast<uint32_t>(ParseConfigInt(pieces[i])) & 0xFFu;
    colour |= component << (8 * i);
  }
  return colour;
}

ConfigRect ParseConfigRect(const std::string& text) {
  // Empty pieces count only in the last place: "1,,3" is top 1, right
  // margin 3; "1,2," is top 1, right margin 2, height 0.
  const std::vector<std::string> all = SplitAtCommas(text);
  std::vector<std::string> pieces;
  for (size_t i = 0; i < all.size(); ++i) {
    // Keeping the last piece even when empty means "" still yields one piece, which parses to 0.
    if (!all[i].empty() || i + 1 == all.size())
      pieces.push_back(all[i]);
  }
  int32_t numbers[4] = {0, 0, 0, 0};
  // A fifth number and beyond are ignored, and absent places stay 0.
  for (size_t i = 0; i < 4 && i < pieces.size(); ++i)
    numbers[i] = ParseConfigInt(pieces[i]);
  ConfigRect rect;
  rect.top = numbers[0];
  rect.rightMargin = numbers[1];
  rect.height = numbers[2];
  rect.left = numbers[3];
  return rect;
}

bool ParseConfigFlag(const std::string& text) {
  std::string lower;
  for (char c : text)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "true" || lower == "t" || lower == "1" || lower == "yes" ||
         lower == "y" || lower == "on";
}

InstallerConfig::InstallerConfig(StringSource source)
    : source_(std::move(source)) {
  // The order of these calls fixes the ids: UserAgent gets 1001 and each later key the next
  // number, up to MakerName at 1038, so moving or inserting a key shifts every id after it.
  Add(kConfigString, "UserAgent", "");
  Add(kConfigString, "InetHost", "");
  Add(kConfigString, "TopicName", "");
  Add(kConfigString, "CoreName", "");
  Add(kConfigString, "AppFilename", "Main.exe");
  Add(kConfigString, "Width", "");
  Add(kConfigString, "Height", "");
  Add(kConfigString, "WindowBG", "231,245,251");
  Add(kConfigString, "WindowBorder", "231,245,251");
  Add(kConfigString, "EmptyBG", "150,194,229");
  Add(kConfigString, "EmptyBorder", "0,47,103");
  Add(kConfigString, "FilledBG", "31,130,197");
  Add(kConfigString, "FilledBorder", "0,47,103");
  Add(kConfigString, "WindowBackground", "false");
  Add(kConfigString, "SupportLine", "");
  Add(kConfigString, "TitleText", "");
  Add(kConfigString, "ShortcutFolderName", "");
  Add(kConfigString, "ShortcutName", "");
  Add(kConfigString, "UninstallerShortcutName", "");
  Add(kConfigString, "Publisher", "Tarnwick Inc.");
  Add(kConfigString, "UninstallName", "");
  Add(kConfigString, "VersionMajor", "");
  Add(kConfigString, "VersionMinor", "");
  Add(kConfigString, "VersionBuild", "");
  Add(kConfigString, "EstimatedSize", "350");
  Add(kConfigString, "AboutURL", "");
  Add(kConfigString, "SupportURL", "");
  Add(kConfigString, "Contact", "");
  Add(kConfigString, "ProgBarY", "");
  Add(kConfigString, "StatusRect", "");
  Add(kConfigString, "StatusFontSize", "");
  Add(kConfigBitmap, "Image", "");
  Add(kConfigBitmap, "ProgBarBG", "");
  Add(kConfigBitmap, "ProgBarFill", "");
  Add(kConfigIcon, "Icon", "");
  Add(kConfigIcon, "UninstallerIcon", "");
  // The publisher's minisign public key (the base64 line of its ".pub"
  // file). Without it packages are installed unverified.
  Add(kConfigString, "PublicKey", "");
  // The maker's folder below the data folder, where every product of the
  // maker keeps its files and the log.
  Add(kConfigString, "MakerName", kDefaultMakerName);
}

void InstallerConfig::Add(int32_t kind,
                          const std::string& key,
                          const std::string& value) {
  ConfigEntry entry;
  // The counter starts at kFirstId - 1 and is bumped before use; a repeated key would replace the
  // earlier entry yet still use up an id.
  entry.id = ++counter_;
  entry.kind = kind;
  entry.key = key;
  entry.defaultValue = value;
  entries_[key] = entry;
}

std::string InstallerConfig::GetString(const std::string& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end())
    return std::string();
  // With no source, or empty text for the id, the default applies, so a resource cannot make a key
  // with a non-empty default read as empty.
  std::string text = source_ ? source_(it->second.id) : std::string();
  return text.empty() ? it->second.defaultValue : text;
}

int32_t InstallerConfig::GetInt(const std::string& key) const {
  return ParseConfigInt(GetString(key));
}

uint32_t InstallerConfig::GetColour(const std::string& key) const {
  return ParseConfigColour(GetString(key));
}

ConfigRect InstallerConfig::GetRect(const std::string& key) const {
  return ParseConfigRect(GetString(key));
}

bool InstallerConfig::GetFlag(const std::string& key) const {
  return ParseConfigFlag(GetString(key));
}

int32_t InstallerConfig::GetResourceId(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second.id;
}

bool InstallerConfig::IsSet(const std::string& key) const {
  auto it = entries_.find(key);
  // True only when the source itself gives non-empty text; a key left at its default, or a table
  // without a source, reports false.
  return it != entries_.end() && source_ && !source_(it->second.id).empty();
}
