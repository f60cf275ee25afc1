// The product's configuration: 38 keys naming resources of the program,
// each with a default for a missing or empty string. The ids follow from
// the order in which the constructor adds the keys (1001, 1002, ...), so
// that order is part of every product's resource script and never changes.
//
// Values are read from the string source on every call, nothing is cached.
// A table is immutable after construction and may be read from any thread
// that its string source allows. Nothing throws.
#ifndef ENGINE_INSTALLER_CONFIG_H_
#define ENGINE_INSTALLER_CONFIG_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// Gives the text of string resource `id`, empty when it is missing. The
// program uses LoadResourceString (engine/string_resource.h); tests pass
// their own.
using StringSource = std::function<std::string(int32_t id)>;

// MakerName's default; the Publisher's default is this maker's "Inc.".
inline constexpr char kDefaultMakerName[] = "Tarnwick";

enum ConfigKind : int32_t {
  kConfigString = 1,
  kConfigBitmap = 2,
  kConfigIcon = 3,
};

struct ConfigEntry {
  int32_t id = 0;
  int32_t kind = kConfigString;
  std::string key;
  std::string defaultValue;
};

// The four numbers of a rectangle value, in the order the settings keep
// them.
struct ConfigRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t rightMargin = 0;
  int32_t height = 0;
};

class InstallerConfig {
 public:
  static constexpr int32_t kFirstId = 1001;
  static constexpr int kEntryCount = 38;

  explicit InstallerConfig(StringSource source);

  std::string GetString(const std::string& key) const;
  int32_t GetInt(const std::string& key) const;
  uint32_t GetColour(const std::string& key) const;
  ConfigRect GetRect(const std::string& key) const;
  bool GetFlag(const std::string& key) const;
  // The entry's id, 0 for a key that is not in the table.
  int32_t GetResourceId(const std::string& key) const;
  // Whether the product gives the key a value of its own (its default is
  // not taken).
  bool IsSet(const std::string& key) const;

  const std::map<std::string, ConfigEntry>& entries() const { return entries_; }

 private:
  void Add(int32_t kind, const std::string& key, const std::string& value);

  std::map<std::string, ConfigEntry> entries_;
  int32_t counter_ = kFirstId - 1;
  StringSource source_;
};

// The value conversions, exposed for the tests of each format.
int32_t ParseConfigInt(const std::string& text);
// Red in the low byte, green in the second, blue in the third.
uint32_t ParseConfigColour(const std::string& text);
// Text order: top, right margin, height, left.
ConfigRect ParseConfigRect(const std::string& text);
// True for "true", "t", "1", "yes", "y", "on" in any case.
bool ParseConfigFlag(const std::string& text);

#endif  // ENGINE_INSTALLER_CONFIG_H_
